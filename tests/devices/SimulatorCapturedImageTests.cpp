/*
 * Checks how bytes from a device become an accepted screenshot and how that screenshot reaches a
 * frame. The PNG files are assembled by hand, so their size in bytes and their claimed dimensions
 * can be set exactly at the limits. SimulatorCapturedImage first inspects the header and then
 * decodes, and a counting decoder shows how far a file got. The guard tests then compare a frame's
 * earlier copy with the store, which decides whether the new picture may be written.
 */
#include "devices/SimulatorCaptureGuard.hpp"
#include "devices/SimulatorCapturedImage.hpp"
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureFailure.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "support/PNGBytes.hpp"
#include "support/TestSupport.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace vantora;

namespace {

// The same text is used for a bad header and for a failed decode, so the tests need the decode
// count to tell the two apart. The name also exists in the batch tests; the unnamed namespace
// keeps them separate.
constexpr const char* refusal = "The simulator did not return a valid PNG (maximum 8 MiB / 32 million pixels).";

// PNG and zlib checksums store numbers with the highest byte first: 16384 is written as 00 00 40
// 00.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Appends one PNG chunk. The length counts the data alone, while the checksum covers the type and
// the data, which is why those two are joined first.
void chunk(std::string& png, std::string_view type, std::string_view data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    png.append(body);
    put32(png, test::pngCRC32(body));
}

// A zlib stream of stored (uncompressed) blocks: exact sizes, no compressor needed.
std::string storedZlib(std::string_view raw) {
    std::string out{"\x78\x01", 2};
    std::size_t at = 0;
    // The body runs at least once, so empty input still produces the final block that a valid
    // stream needs.
    do {
        // A stored block has a 16-bit length, so longer input is split: 70,000 bytes become blocks
        // of 65,535 and 4,465.
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        // The length is repeated with its bits inverted, as the format requires; a decoder rejects
        // the block if the two do not agree.
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out.append(raw.substr(at, n));
        at += n;
    } while (at < raw.size());
    // Adler-32 over the uncompressed bytes, which ends the zlib stream. For the zero bytes used
    // here `a` stays 1 and `b` counts the bytes modulo 65521.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(out, (b << 16) | a);
    return out;
}

// A black one-bit greyscale PNG; `padTo` adds a comment chunk so the file has exactly that size.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t padTo = 0, bool animated = false) {
    std::string header;
    put32(header, width);
    put32(header, height);
    header.append(std::string("\x01\x00\x00\x00\x00", 5));  // depth 1, greyscale, deflate, no filter, no interlace
    // A row is one filter byte plus its pixels packed eight to a byte, so width 100 takes 1 + 13 =
    // 14 bytes. At 16384 x 1954 that makes about 4 MB, well under 8 MiB, so that file can be
    // refused for its pixel count alone.
    const std::size_t row = 1 + (width + 7) / 8;
    const std::string pixels = storedZlib(std::string(row * height, '\0'));
    std::string out{"\x89PNG\r\n\x1a\n", 8};
    chunk(out, "IHDR", header);
    // The animation chunk has to come before the picture data to mark the file as animated.
    if (animated) chunk(out, "acTL", std::string("\x00\x00\x00\x02\x00\x00\x00\x00", 8));
    // The file's size without padding. A chunk costs 12 bytes besides its data: 4 each for length,
    // type and checksum.
    const std::size_t fixed = out.size() + 12 + pixels.size() + 12;
    if (padTo > fixed) {
        EXPECT_GE(padTo - fixed, 12u + 8u);
        // The padding chunk itself takes 12 bytes plus 8 for the keyword and its zero byte. A 64 x
        // 64 picture is 644 bytes, so reaching 8,388,608 needs 8,387,944 filler letters.
        chunk(out, "tEXt", "Comment" + std::string(1, '\0') + std::string(padTo - fixed - 12 - 8, 'p'));
    }
    chunk(out, "IDAT", pixels);
    chunk(out, "IEND", "");
    return out;
}

// Wraps the real decoder and counts its calls. The decoder holds a pointer to this object, which
// must therefore outlive it. The count is atomic because a decoder may be called on a worker
// thread.
struct Counted {
    std::atomic<int> decoded{0};
    SimulatorCapturedImage::Decoder decoder() {
        return [this](std::string_view data, SimulatorCapturedImage::Header header) {
            ++decoded;
            return SimulatorCapturedImage::decodes(data, header);
        };
    }
};

// Returns the failure's text, or an empty string when nothing was thrown. Other exception types
// pass through and fail the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SimulatorCaptureFailure& failure) {
        return failure.description();
    }
    return "";
}

} // namespace

// Pairs lie on either side of each limit: 16384 and 16385 for a side, 1953 and 1954 rows for the
// pixel count, and one byte for the file size. The second flag of a case says whether the decoder
// may be reached.
TEST(SimulatorCapturedImage, SizeAndPixelLimitsHoldAtTheirBoundariesAndRefusedFilesAreNeverDecoded) {
    struct Case {
        const char* name;
        std::string data;
        bool accepted;
        bool decoded;
    };
    const std::size_t eightMiB = 8u << 20;
    const std::vector<Case> cases = {
        {"1 x 1", png(1, 1), true, true},
        {"16384 x 1953 (31,997,952 pixels)", png(16384, 1953), true, true},
        {"16384 x 1954 (32,014,336 pixels)", png(16384, 1954), false, false},
        {"16385 x 1", png(16385, 1), false, false},
        {"0 x 1", png(0, 1), false, false},
        {"exactly 8 MiB", png(64, 64, eightMiB), true, true},
        {"8 MiB and one byte", png(64, 64, eightMiB + 1), false, false},
        {"empty", "", false, false},
        {"a JPEG", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) + std::string(64, '\0'), false, false},
        {"a GIF", "GIF89a\x01\x00\x01\x00\x80\x00\x00" + std::string(40, '\0'), false, false},
        {"an animated PNG", png(4, 4, 0, true), false, false},
    };
    for (const auto& c : cases) {
        Counted counted;
        const std::string failure = failureOf([&] {
            auto image = SimulatorCapturedImage::make(c.data, counted.decoder());
            EXPECT_EQ(image.data(), c.data) << c.name;  // kept exactly as received
        });
        EXPECT_EQ(failure, c.accepted ? "" : refusal) << c.name;
        EXPECT_EQ(counted.decoded.load() > 0, c.decoded) << c.name;
    }
    // Confirms the padding arithmetic, since the size cases above mean nothing if the file misses
    // its target.
    EXPECT_EQ(png(64, 64, eightMiB).size(), eightMiB);
}

TEST(SimulatorCapturedImage, APictureTheDecoderRefusesIsRefusedAfterItsHeaderPasses) {
    std::string broken = png(8, 8);
    // The file ends with 12 bytes of IEND and 4 of the IDAT checksum, so the byte 20 from the end
    // is the first of the zlib checksum.
    broken[broken.size() - 20] ^= 0x55;  // inside the picture data: its checksum no longer matches
    Counted counted;
    EXPECT_EQ(failureOf([&] { (void)SimulatorCapturedImage::make(broken, counted.decoder()); }), refusal);
    EXPECT_EQ(counted.decoded.load(), 1);
}

TEST(SimulatorCapturedImage, AHeaderClaimingMoreThanTheDataHoldsIsRefused) {
    // Each lie decodes to a picture of the claimed size with blank rows; only the data shows it.
    const std::pair<std::uint32_t, std::uint32_t> claims[] = {{16000, 2000}, {100, 101}, {200, 100}, {16384, 1953}};
    // The real picture holds 100 rows of 14 bytes, 1,400 in all. Even 100 x 101 would need 1,414,
    // and 200 x 100 needs 26 bytes a row, or 2,600.
    for (const auto& [width, height] : claims) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::string lie = test::withClaimedSize(png(100, 100), width, height);
        ASSERT_TRUE(SimulatorCapturedImage::inspect(lie)) << "the header itself is within the limits";
        EXPECT_EQ(failureOf([&] { (void)SimulatorCapturedImage::make(lie); }), refusal);
        std::exception_ptr loadFailure;
        bool done = false;
        spawn(SimulatorCapturedImage::load(lie), [&](std::optional<SimulatorCapturedImage>, std::exception_ptr error) {
            loadFailure = error;
            done = true;
        });
        ASSERT_TRUE(test::runMainLoopUntil([&] { return done; }));
        // The worker's exception is kept as a pointer and thrown again here, so failureOf can read
        // its text. If there was none, the result is empty and the comparison fails.
        EXPECT_EQ(failureOf([&] { if (loadFailure) std::rethrow_exception(loadFailure); }), refusal) << "on a worker too";
    }
    std::string cut = png(100, 100);
    // Removes 424 bytes: IEND, both checksums and the last 404 bytes of the rows. That leaves 996
    // of 1,400, or 71 whole rows of 14.
    cut.resize(cut.size() - 12 - 12 - 400);  // the picture data ends early, and so does the file
    EXPECT_EQ(failureOf([&] { (void)SimulatorCapturedImage::make(cut); }), refusal);
    EXPECT_EQ(SimulatorCapturedImage::make(png(100, 100)).width(), 100) << "the whole picture passes";
}

TEST(SimulatorCapturedImage, LoadingDecodesOnAWorkerAndGivesTheDataAddress) {
    const std::string data = png(3, 2);
    std::thread::id decodedOn;
    auto decoder = [&](std::string_view bytes, SimulatorCapturedImage::Header header) {
        // Written on the worker and read after the main loop has seen `done`, so the two threads
        // do not touch it at once.
        decodedOn = std::this_thread::get_id();
        return SimulatorCapturedImage::decodes(bytes, header);
    };
    std::optional<SimulatorCapturedImage> image;
    bool done = false;
    spawn(SimulatorCapturedImage::load(data, decoder), [&](std::optional<SimulatorCapturedImage> value, std::exception_ptr) {
        image = std::move(value);
        done = true;
    });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return done; }));
    ASSERT_TRUE(image);
    EXPECT_NE(decodedOn, std::this_thread::get_id());
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->height(), 2);
    const std::string url = image->dataURL();
    EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(url.find('\n'), std::string::npos);
    gsize length = 0;
    // 22 is the length of "data:image/png;base64,". The decoded bytes must equal the input, so the
    // picture is passed on and not encoded again.
    guchar* decoded = g_base64_decode(url.c_str() + 22, &length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), data);
    g_free(decoded);

    // A refused header fails at once, before any worker is asked.
    bool refused = false;
    spawn(SimulatorCapturedImage::load(png(16385, 1), decoder), [&](std::optional<SimulatorCapturedImage>, std::exception_ptr error) {
        refused = error != nullptr;
    });
    // No main loop has run since spawn, so the refusal must already have arrived during that call.
    EXPECT_TRUE(refused);
}

namespace {

// Holds a store with one image frame and the copy taken before a capture. Tests change the store
// and ask guard() whether that copy still permits a commit.
class SimulatorCaptureGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        FrameModel frame;
        frame.id = "shot";
        frame.isImage = true;
        frame.url = "image://shot";
        frame.label = "Home";
        frame.extras["imgUrl"] = JSONValue("data:image/png;base64,AAAA");
        SimulatorCaptureRecipe recipe;
        recipe.deviceID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
        frame.extras["simulatorCapture"] = *recipe.jsonValue();
        ASSERT_TRUE(store.createFrame(frame));
        // Taken from the store after creation, as a capture would do, and not from the local
        // frame.
        snapshot = store.frames()[0];
    }
    std::string guard() {
        return failureOf([&] { SimulatorCaptureGuard::validate(store, "shot", snapshot); });
    }
    WorkspaceStore store;
    FrameModel snapshot;
    const std::string changed = "The frame changed during capture. The new screenshot was not applied; refresh again.";
};

} // namespace

// Position, size and label may change during a capture, because the new picture does not depend on
// them. A different picture or recipe, or a deleted frame, must block the commit.
TEST_F(SimulatorCaptureGuardTest, MovingOrRenamingIsFineAPictureOrRecipeChangeOrADeletionIsNot) {
    EXPECT_EQ(guard(), "");
    store.moveFrame("shot", {400, 300});
    store.renameFrame("shot", "Renamed");
    store.resizeFrame("shot", {10, 10});
    EXPECT_EQ(guard(), "");

    SimulatorCaptureRecipe other = *snapshot.simulatorCapture();
    other.restartApp = true;
    other.appBundleID = "com.example";
    store.setSimulatorCapture("shot", other);
    EXPECT_EQ(guard(), changed);
    // Putting the old recipe back makes the guard pass again, so it compares values and does not
    // remember that a change took place.
    store.setSimulatorCapture("shot", snapshot.simulatorCapture());
    EXPECT_EQ(guard(), "");

    store.updateFrameImage("shot", "data:image/png;base64,BBBB", {1, 1}, std::chrono::system_clock::now(), "User");
    EXPECT_EQ(guard(), changed);
    // A fresh copy accepts the new picture, which shows that the refusal came from the outdated
    // copy and not from the update itself.
    snapshot = store.frames()[0];
    EXPECT_EQ(guard(), "");
    store.deleteFrame("shot");
    EXPECT_EQ(guard(), changed);
}

TEST_F(SimulatorCaptureGuardTest, FramesWithoutAPictureCompareEqualAndApplyingWritesAsTheSimulator) {
    FrameModel bare;
    bare.id = "bare";
    bare.isImage = true;
    bare.url = "image://bare";
    ASSERT_TRUE(store.createFrame(bare));
    const FrameModel bareSnapshot = *std::find_if(store.frames().begin(), store.frames().end(),
                                                  [](const FrameModel& f) { return f.id == "bare"; });
    EXPECT_EQ(failureOf([&] { SimulatorCaptureGuard::validate(store, "bare", bareSnapshot); }), "");
    // The copy of "shot" has a picture and a recipe while "bare" has neither, so a missing value
    // does not match a present one.
    EXPECT_EQ(failureOf([&] { SimulatorCaptureGuard::validate(store, "bare", snapshot); }), changed);

    const auto image = SimulatorCapturedImage::make(png(5, 7));
    // apply() makes the same comparison before it writes. The 5 x 7 picture has unequal sides, so
    // swapped width and height would show below.
    SimulatorCaptureGuard::apply(store, image, "shot", snapshot);
    const FrameModel& after = *std::find_if(store.frames().begin(), store.frames().end(),
                                            [](const FrameModel& f) { return f.id == "shot"; });
    EXPECT_EQ(after.extras.at("imgUrl"), JSONValue(image.dataURL()));
    EXPECT_EQ(after.extras.at("natW"), JSONValue(5));
    EXPECT_EQ(after.extras.at("natH"), JSONValue(7));
    EXPECT_EQ(after.extras.at("imageUpdatedBy"), JSONValue("Simulator"));
    // The same snapshot no longer matches: a second commit of an old capture is refused.
    EXPECT_EQ(failureOf([&] { SimulatorCaptureGuard::apply(store, image, "shot", snapshot); }), changed);
}
