// The request protocol of the agent inbox, without a folder: decoding, the image address and
// hash, and how each kind of request is judged against the permissions and the store.

#include "InboxTestSupport.hpp"
#include "model/DocumentPayload.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "support/PNGBytes.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using namespace vantora::test;
using Inbox = CommentsMCPInbox;
using namespace std::chrono_literals;

namespace {

// Taken once at program start and passed to the calls that judge, so deadlines are measured
// against a fixed moment and a slow run cannot make a request expire.
const auto now = std::chrono::system_clock::now();
// Inside the thirty seconds allowed to a comment request, so cases using it are refused for their
// own reason and not for the deadline.
const double soon = epochSeconds(now) + 10;

// Judges requests against a bare store, with no document or running inbox. The permissions and the
// time are arguments of each judging call, so a test sets them there and not through the defaults.
class JudgingTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& frame : inboxFrames()) ASSERT_TRUE(store.createFrame(frame));
        for (const auto& c : inboxComments()) ASSERT_TRUE(store.createAnnotation(c));
    }
    // Worked out from the starting picture of `img` and not from the store, so it is the old hash
    // once a test has replaced the image.
    std::string currentHash() const { return Inbox::imageHash(heroPicture()); }

    WorkspaceStore store;
};

// Gives the error text when decoding failed and nothing when it produced a request, so an
// `EXPECT_FALSE` on it means the text was accepted.
std::optional<std::string> decodeError(const std::string& text) {
    auto decoded = Inbox::decode(text);
    if (auto* error = std::get_if<std::string>(&decoded)) return *error;
    return std::nullopt;
}

} // namespace

TEST(RequestDecoding, RequiredKeysMustBePresentWithTheirTypesAndUnknownKeysAreIgnored) {
    EXPECT_FALSE(decodeError(R"({"id":"x","deadline":1.5,"resolved":false,"comments":[],"other":{"a":1}})"));
    EXPECT_FALSE(decodeError(R"({"id":"x","deadline":1,"resolved":false,"comments":[],"frameImage":null})"));
    // Each text has one thing wrong, and `says` is the part of the message that names it. In the
    // fourth case the request has its own `resolved` and the comment entry lacks one, so the error
    // has to come from checking inside the list.
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {R"({"id":"x","deadline":1,"resolved":false})", "\"comments\" is missing"},
        {R"({"id":"x","deadline":"1","resolved":false,"comments":[]})", "\"deadline\" must be a number"},
        {R"({"id":"x","deadline":1,"resolved":0,"comments":[]})", "\"resolved\" must be true or false"},
        {R"({"id":"x","deadline":1,"resolved":false,"comments":[{"id":"c","comment":"t"}]})", "\"resolved\" is missing"},
        {R"({"id":"x","deadline":1,"resolved":false,"comments":[],"frameImage":{"frameID":"f"}})", "\"beforeHash\" is missing"},
        {R"({"id":"x","deadline":1,"resolved":false,"comments":[],"simulatorCapture":{"frameID":"f","beforeHash":"h","recipe":[]}})",
         "\"recipe\" must be an object"},
        {R"([1,2])", "not a JSON object"},
        {R"({"id":)", "not valid JSON"},
    };
    for (const auto& c : cases) {
        auto error = decodeError(c.text);
        ASSERT_TRUE(error) << c.text;
        EXPECT_NE(error->find(c.says), std::string::npos) << *error;
        EXPECT_EQ(error->rfind("The request could not be read: ", 0), 0u) << *error;
    }
}

TEST(RequestDecoding, ImageAddressesDecodeOnlyAsStrictBase64AndHashTheirBytes) {
    // Four characters carry three bytes, so `AAEC` gives 0, 1 and 2. The expected string is built
    // with its length because its first byte is zero and would otherwise end it at once.
    EXPECT_EQ(Inbox::imageBytes("data:image/png;base64,AAEC"), std::string("\x00\x01\x02", 3));
    EXPECT_FALSE(Inbox::imageBytes("data:image/png;base64,AAE"));
    EXPECT_FALSE(Inbox::imageBytes("data:image/png;base64,AA EC"));
    EXPECT_FALSE(Inbox::imageBytes("data:image/png,AAEC"));
    EXPECT_FALSE(Inbox::imageBytes("data:text/plain;base64,AAEC"));
    // The hash is text, 64 lower-case hexadecimal digits with nothing before them; an upper-case
    // copy is refused further down.
    EXPECT_EQ(Inbox::imageHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(JudgingTest, CommentDeadlinesAreCurrentFromJustAfterNowToThirtySecondsAhead) {
    const double t = epochSeconds(now);
    const Inbox::ExpectedComment c1{"c1", "Bigger title", false};
    // A deadline equal to `now` has already passed and 31 seconds ahead is too far, while 30 is
    // accepted below. The two refusals come first because the accepted call changes `c1`.
    EXPECT_EQ(Inbox::apply(commentRequest({c1}, true, t), store, true, true, now),
              "Request expired. Read the comments again and retry.");
    EXPECT_EQ(Inbox::apply(commentRequest({c1}, true, t + 31), store, true, true, now),
              "Request expired. Read the comments again and retry.");
    EXPECT_FALSE(store.annotation("c1")->resolved);
    EXPECT_EQ(Inbox::apply(commentRequest({c1}, true, t + 30), store, true, true, now), std::nullopt);
    EXPECT_TRUE(store.annotation("c1")->resolved);
    EXPECT_EQ(store.annotation("c1")->extras.at("resolvedBy"), JSONValue("MCP agent"));
}

TEST_F(JudgingTest, CommentRequestsAreRefusedWithTheirTextsAndChangeNothing) {
    std::vector<Inbox::ExpectedComment> hundredAndOne;
    // The ids all differ, so the count is what is wrong. `c1` is also listed with a text that does
    // not match, yet the answer is about the count, so the list is checked before the comments are
    // compared.
    for (int i = 0; i < 101; ++i) hundredAndOne.push_back({"c" + std::to_string(i), "x", false});
    // `allowed` is the comment switch, the third argument of `apply`; the image switch stays on.
    // The last case read `c3` as open and wants it open, but the store has it resolved, so the
    // request rests on a state that is gone.
    struct Case {
        const char* name;
        Inbox::Request request;
        bool allowed;
        const char* refusal;
    } cases[] = {
        {"switch off", commentRequest({{"c1", "Bigger title", false}}, true, soon), false,
         "Comment changes are disabled. Enable Allow agents to resolve comments in Vantora Studio Settings."},
        {"no ids", commentRequest({}, true, soon), true, "Provide 1–100 unique comment ids."},
        {"repeated id", commentRequest({{"c1", "Bigger title", false}, {"c1", "Bigger title", false}}, true, soon), true,
         "Provide 1–100 unique comment ids."},
        {"101 ids", commentRequest(hundredAndOne, true, soon), true, "Provide 1–100 unique comment ids."},
        {"unknown comment", commentRequest({{"zz", "x", false}}, true, soon), true,
         "A comment changed or was deleted. Read the latest saved comments and retry."},
        {"text changed", commentRequest({{"c1", "Smaller title", false}}, true, soon), true,
         "A comment changed or was deleted. Read the latest saved comments and retry."},
        {"resolved meanwhile, reopen asked", commentRequest({{"c3", "Align the logo", false}}, false, soon), true,
         "A comment changed or was deleted. Read the latest saved comments and retry."},
    };
    const auto before = store.serialize();
    for (const auto& c : cases) {
        EXPECT_EQ(Inbox::apply(c.request, store, c.allowed, true, now), c.refusal) << c.name;
    }
    EXPECT_EQ(store.serialize(), before);
}

TEST_F(JudgingTest, ResolvingThreeOfWhichOneIsResolvedChangesTwo) {
    // `c3` is listed as open although the store has it resolved. That is accepted because resolved
    // is also what the request asks for; asking to reopen it from the same stale reading is
    // refused in the test above.
    auto request = commentRequest({{"c1", "Bigger title", false}, {"c2", "Fix the footer", false},
                                   {"c3", "Align the logo", false}},
                                  true, soon);
    int reports = 0;
    auto subscription = store.observe([&] { ++reports; });
    // Drops whatever was reported while subscribing, so the count below belongs to `apply` alone.
    reports = 0;
    EXPECT_EQ(Inbox::apply(request, store, true, false, now), std::nullopt);
    EXPECT_EQ(reports, 1);  // one change for all
    for (const char* id : {"c1", "c2", "c3"}) EXPECT_TRUE(store.annotation(id)->resolved) << id;
    EXPECT_FALSE(store.annotation("c3")->extras.count("resolvedBy"));
}

TEST_F(JudgingTest, FrameImageRequestsAreRefusedWithTheirTextsAndChangeNothing) {
    const std::string fresh = dataURLOf(pictureBytes(8, 6));
    const std::string hash = currentHash();
    // The same digest in capitals. It gets the frame text, a different answer from the one for a
    // well-formed hash that does not match the picture.
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto withComments = imageRequest("img", hash, fresh, soon);
    withComments.comments = {{"c1", "Bigger title", false}};
    // A PNG header claiming 8,000 × 4,001 pixels, and one 16,385 pixels wide.
    auto headerOnly = [](std::uint32_t w, std::uint32_t h) {
        std::string bytes = pictureBytes(1, 1);
        // A PNG keeps its width in bytes 16 to 19 and its height in bytes 20 to 23, highest byte
        // first. For a width of 16385 the shifts are 24, 16, 8 and 0, and the bytes written are 0,
        // 0, 64 and 1.
        for (int i = 0; i < 4; ++i) {
            bytes[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xff);
            bytes[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xff);
        }
        return dataURLOf(bytes);
    };
    const std::string frameText = "The image frame changed or was deleted. Read the latest frames and retry.";
    const std::string pictureText = "Provide a valid PNG or JPEG screenshot up to 8 MiB and 32 million pixels.";
    // `allowed` is the image switch this time. The sizes keep the reasons apart: 16385 × 10 is
    // 163,850 pixels, so the width alone is too large, while 8000 × 4001 is 32,008,000, just over
    // the pixel limit. A claim of 16000 × 2000 is exactly 32,000,000, which the limit allows, so
    // there the mismatch with the data counts.
    struct Case {
        const char* name;
        Inbox::Request request;
        bool allowed;
        std::string refusal;
    } cases[] = {
        {"expired", imageRequest("img", hash, fresh, epochSeconds(now)), true,
         "Request expired. Read the comments again and retry."},
        {"switch off", imageRequest("img", hash, fresh, soon), false,
         "Frame image changes are disabled. Enable Allow agents to update frame images in Vantora Studio Settings."},
        {"comments listed", withComments, true, frameText},
        {"upper-case hash", imageRequest("img", upper, fresh, soon), true, frameText},
        {"live frame", imageRequest("web", hash, fresh, soon), true, frameText},
        {"no such frame", imageRequest("gone", hash, fresh, soon), true, frameText},
        {"id of 201 characters", imageRequest(std::string(201, 'f'), hash, fresh, soon), true, frameText},
        {"JPEG bytes called PNG", imageRequest("img", hash, dataURLOf(pictureBytes(8, 6, 0xff, "jpeg")), soon), true,
         pictureText},
        {"GIF", imageRequest("img", hash, "data:image/gif;base64,R0lGODlhAQABAAAAACw=", soon), true, pictureText},
        {"not an image", imageRequest("img", hash, dataURLOf("not a picture at all"), soon), true, pictureText},
        {"16,385 pixels wide", imageRequest("img", hash, headerOnly(16385, 10), soon), true, pictureText},
        {"over 32 million pixels", imageRequest("img", hash, headerOnly(8000, 4001), soon), true, pictureText},
        {"16000 x 2000 claimed, data for 100 x 100",
         imageRequest("img", hash, dataURLOf(test::withClaimedSize(pictureBytes(100, 100), 16000, 2000)), soon), true,
         pictureText},
        {"stale before hash", imageRequest("img", std::string(64, '0'), fresh, soon), true,
         "The frame image changed since it was read. Read the latest frames and retry."},
    };
    const auto before = store.serialize();
    for (const auto& c : cases) {
        EXPECT_EQ(Inbox::apply(c.request, store, true, c.allowed, now), c.refusal) << c.name;
    }
    EXPECT_EQ(store.serialize(), before);
}

TEST_F(JudgingTest, ANewPictureReplacesTheFrameImageAndTheSamePictureAgainChangesNothing) {
    const std::string bytes = pictureBytes(8, 6, 0x00ff00ff, "jpeg");
    const std::string fresh = dataURLOf(bytes, "image/jpeg");
    // The comment switch is off: replacing a picture needs the image switch and not that one.
    EXPECT_EQ(Inbox::apply(imageRequest("img", currentHash(), fresh, soon), store, false, true, now), std::nullopt);
    auto frame = *store.frame("img");
    EXPECT_EQ(frame.extras.at("imgUrl"), JSONValue(fresh));
    EXPECT_EQ(frame.extras.at("natW"), JSONValue(8));
    EXPECT_EQ(frame.extras.at("natH"), JSONValue(6));
    EXPECT_EQ(frame.extras.at("imageUpdatedBy"), JSONValue("MCP agent"));

    // Sent again with the old hash: the new picture is already there, so it is accepted as is.
    const auto before = store.serialize();
    // `currentHash()` is stale by now, and with a different picture that would be refused. An
    // agent that missed the first answer can therefore repeat its request.
    EXPECT_EQ(Inbox::apply(imageRequest("img", currentHash(), fresh, soon), store, false, true, now), std::nullopt);
    EXPECT_EQ(store.serialize(), before);
}

TEST_F(JudgingTest, CaptureRequestsAreJudgedByTheirOwnRules) {
    auto recipeNamed = [](const char* deviceName) {
        return JSONValue::object({{"deviceID", "7F3C2A10-0000-4000-8000-000000000001"}, {"deviceName", deviceName},
                                  {"appBundleID", ""}, {"restartApp", false}, {"steps", JSONValue::array()}});
    };
    const JSONValue recipe = recipeNamed("iPhone 15");
    // The recipe has to be saved on the frame first, because a capture request must repeat the
    // saved one to be accepted.
    store.setSimulatorCapture("img", SimulatorCaptureRecipe::fromJSON(recipe));
    const Inbox::SimulatorRequest good{"img", currentHash(), recipe};
    // Captures may look much further ahead than comment requests: the 900 seconds used here are
    // accepted, and 902 are refused below.
    auto single = [&](Inbox::SimulatorRequest capture) {
        Inbox::Request request;
        request.id = "x";
        request.deadline = epochSeconds(now) + 900;
        request.simulatorCapture = std::move(capture);
        return request;
    };
    const std::string stale = "The saved frame or simulator recipe changed, or the request expired. Read the frame and retry.";
    // The validator returns either a refusal text or the frame. `std::get` throws if the other one
    // is held, so a wrong outcome fails the test.
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorRequest(single(good), store, false, now)),
              "Simulator capture is disabled. Enable Allow agents to capture simulator screens in Settings.");
    EXPECT_EQ(std::get<FrameModel>(Inbox::validateSimulatorRequest(single(good), store, true, now)).id, "img");
    auto late = single(good);
    late.deadline = epochSeconds(now) + 902;
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorRequest(late, store, true, now)), stale);
    auto otherRecipe = good;
    otherRecipe.recipe = recipeNamed("iPad");
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorRequest(single(otherRecipe), store, true, now)), stale);
    auto withImage = single(good);
    withImage.frameImage = Inbox::FrameImageUpdate{"img", currentHash(), dataURLOf(pictureBytes(2, 2))};
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorRequest(withImage, store, true, now)), stale);
    // `apply` turns a capture away even when it is valid and both switches are on; the validators
    // above are what judge it.
    EXPECT_EQ(Inbox::apply(single(good), store, true, true, now), "Use the native capture request handler.");

    // Starts from the single request to keep its id and deadline, then clears the single capture,
    // since a request holding both forms is refused.
    auto batch = [&](std::vector<Inbox::SimulatorRequest> entries) {
        Inbox::Request request = single(good);
        request.simulatorCapture.reset();
        request.simulatorCaptures = std::move(entries);
        return request;
    };
    const std::string batchText = "Provide 1–20 unique saved capture frames.";
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorBatchRequest(batch({}), store, true, now)), batchText);
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorBatchRequest(batch({good, good}), store, true, now)), batchText);
    std::vector<Inbox::SimulatorRequest> many;
    for (int i = 0; i < 21; ++i) many.push_back({"f" + std::to_string(i), currentHash(), recipe});
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorBatchRequest(batch(many), store, true, now)), batchText);
    auto both = batch({good});
    both.simulatorCapture = good;
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorBatchRequest(both, store, true, now)), batchText);
    // The first entry is good, the second is for a frame this test saved no recipe on. One bad
    // entry refuses the whole batch, so a caller does not get part of the frames.
    auto staleSecond = batch({good, {"web", currentHash(), recipe}});
    EXPECT_EQ(std::get<std::string>(Inbox::validateSimulatorBatchRequest(staleSecond, store, true, now)), stale);
    EXPECT_EQ(std::get<std::vector<FrameModel>>(Inbox::validateSimulatorBatchRequest(batch({good}), store, true, now)).size(), 1u);
}
