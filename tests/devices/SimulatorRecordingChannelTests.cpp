// The recording channel's records: command bytes, the node rule, and the acceptance of replies.

#include "devices/SimulatorRecordingChannel.hpp"

#include "model/SimulatorCaptureFailure.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace vantora;
using nlohmann::json;

namespace {

// Commands and replies are paired by this id, so a reply built with another one counts as not yet
// arrived.
constexpr const char* kID = "0F3E6C8A-1111-4222-8333-944455556666";

// Builds the command just for its checks and drops the bytes. An empty string means accepted; an
// exception of another type is not caught and fails the test.
std::string failureOf(const SimulatorRecordingAction& action) {
    try {
        action.command(kID);
        return "";
    } catch (const SimulatorCaptureFailure& error) {
        return error.description();
    }
}

// The defaults make a valid node: the right edge is 0.1 + 0.3 = 0.4 and the lower edge 0.2 + 0.1 =
// 0.3. Each test then spoils one thing, so a refusal has a single cause.
json node(double x = 0.1, double y = 0.2, double w = 0.3, double h = 0.1) {
    return {{"selector", "button:Sign in"}, {"label", "Sign in"}, {"x", x},       {"y", y},
            {"w", w},                      {"h", h},              {"editable", false}, {"secure", false}};
}

// Platform, device and app are filled in so that a recipe failure in the step test comes from the
// recorded step and not from the recipe around it.
SimulatorCaptureRecipe androidRecipe() {
    SimulatorCaptureRecipe recipe;
    recipe.platform = SimulatorCapturePlatform::android;
    recipe.deviceID = "emulator-5554";
    recipe.appBundleID = "com.example.app";
    return recipe;
}

} // namespace

TEST(RecordingChannel, CommandsCarryExactlyTheirMembers) {
    const auto tap = json::parse(SimulatorRecordingAction::tap(0.25, 1).command(kID));
    // Comparing parsed values ignores the order of members but fails on an extra or missing one.
    // nlohmann::json holds 1 and 1.0 equal, so either spelling of y passes.
    EXPECT_EQ(tap, (json{{"id", kID}, {"action", "tap"}, {"x", 0.25}, {"y", 1}}));
    EXPECT_EQ(json::parse(SimulatorRecordingAction::refresh().command(kID)), (json{{"id", kID}, {"action", "refresh"}}));
    EXPECT_EQ(json::parse(SimulatorRecordingAction::swipeUp().command(kID)), (json{{"id", kID}, {"action", "swipeUp"}}));
    EXPECT_EQ(json::parse(SimulatorRecordingAction::type(" a ").command(kID)),
              (json{{"id", kID}, {"action", "type"}, {"value", " a "}}))
        << "typed text is sent untrimmed";
    EXPECT_EQ(json::parse(simulatorRecordingStopCommand(kID)), (json{{"id", kID}, {"action", "stop"}}));
    // Compact: no white space outside texts; a solidus may be escaped.
    const std::string bytes = SimulatorRecordingAction::type("a/b").command(kID);
    EXPECT_EQ(bytes.find(' '), std::string::npos) << bytes;
    EXPECT_EQ(json::parse(bytes)["value"], "a/b");
    EXPECT_TRUE(SimulatorRecordingAction::tap(0.5, 0.5) == SimulatorRecordingAction::tap(0.5, 0.5));
    EXPECT_FALSE(SimulatorRecordingAction::tap(0.5, 0.5) == SimulatorRecordingAction::tap(0.5, 0.6));
}

TEST(RecordingChannel, TapsAndTypedTextAreCheckedAtTheirLimits) {
    const std::string tapText = "Tap inside the preview.";
    const std::string typeText = "Enter text up to 2000 characters (4 KiB).";
    // Every ordered comparison with NaN is false, so a check written as "below 0 or above 1" would
    // let it through. The "not a number" case guards against that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        SimulatorRecordingAction action;
        std::string expected;
    } cases[] = {
        {"top left corner", SimulatorRecordingAction::tap(0, 0), ""},
        {"bottom right corner", SimulatorRecordingAction::tap(1, 1), ""},
        {"just beyond the edge", SimulatorRecordingAction::tap(1.0000001, 0.5), tapText},
        {"not a number", SimulatorRecordingAction::tap(nan, 0.5), tapText},
        {"negative", SimulatorRecordingAction::tap(0.5, -0.01), tapText},
        {"2000 ASCII characters", SimulatorRecordingAction::type(std::string(2000, 'a')), ""},
        {"2001 characters", SimulatorRecordingAction::type(std::string(2001, 'a')), typeText},
        {"only spaces and line breaks", SimulatorRecordingAction::type(" \n\t\u2028 "), typeText},
        {"empty", SimulatorRecordingAction::type(""), typeText},
    };
    // Multi-byte characters: 1024 four-byte characters are 4096 bytes; one more byte is too many
    // even in far fewer than 2000 characters.
    std::string emoji;
    for (int i = 0; i < 1024; ++i) emoji += "\U0001F600";
    EXPECT_EQ(emoji.size(), 4096u);
    EXPECT_EQ(failureOf(SimulatorRecordingAction::type(emoji)), "");
    // This is 4097 bytes in 1025 characters, so the refusal can come from the byte limit alone.
    EXPECT_EQ(failureOf(SimulatorRecordingAction::type(emoji + "a")), typeText);
    // 2000 user-perceived characters, each a letter with a combining accent (3 bytes).
    std::string accented;
    // These are 2730 code points but 1365 characters as a reader sees them. A limit of 2000
    // counted in code points would refuse this text, so its acceptance fixes the unit of counting.
    for (int i = 0; i < 1365; ++i) accented += "e\u0301";
    EXPECT_EQ(failureOf(SimulatorRecordingAction::type(accented)), "") << "1365 characters in 4095 bytes";
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.action), c.expected) << c.name;
    }
}

TEST(RecordingChannel, TheNodeRuleAllowsAThousandthBeyondTheEdge) {
    // The node goes through JSON and decode, as in a real reply, before isValid judges it. The
    // test of reply before the arrow keeps a failed decode from being dereferenced.
    auto valid = [](json j) {
        auto reply = SimulatorRecordingReply::decode(json{{"id", kID}, {"nodes", {j}}}.dump());
        EXPECT_TRUE(reply.has_value());
        return reply && reply->nodes.front().isValid();
    };
    // 0.5 + 0.501 = 1.001 is just allowed; the next line's 0.5 + 0.5011 = 1.0011 is not.
    EXPECT_TRUE(valid(node(0.5, 0, 0.501, 0.1)));
    EXPECT_FALSE(valid(node(0.5, 0, 0.5011, 0.1)));
    EXPECT_FALSE(valid(node(0.1, 0.1, 0, 0.1)));
    // The right edge, -0.1 + 0.2 = 0.1, is in range, so it is the negative start that is refused.
    EXPECT_FALSE(valid(node(-0.1, 0.1, 0.2, 0.1)));
    json empty = node();
    empty["selector"] = "";
    EXPECT_FALSE(valid(empty));
    json longLabel = node();
    longLabel["label"] = std::string(8193, 'x');
    EXPECT_FALSE(valid(longLabel));
    longLabel["label"] = std::string(8192, 'x');
    EXPECT_TRUE(valid(longLabel));
}

TEST(RecordingChannel, RepliesAreAcceptedOnlyForTheirCommandAndWithinTheirLimits) {
    using namespace SimulatorRecordingChannel;
    // Another id, a file that does not decode, a node missing a member: not there yet.
    EXPECT_FALSE(replyTo(json{{"id", "ready"}, {"nodes", json::array()}}.dump(), kID));
    // A text cut off in the middle gives an empty result, not an exception, so a caller can simply
    // look again later.
    EXPECT_FALSE(replyTo("{\"id\": ", kID));
    json partial = node();
    partial.erase("secure");
    EXPECT_FALSE(replyTo(json{{"id", kID}, {"nodes", {partial}}}.dump(), kID));
    // Exactly 4 MiB is read; one byte more is skipped as if absent.
    std::string padded = json{{"id", kID}, {"nodes", json::array()}, {"pad", ""}}.dump();
    // The text was first built with an empty pad, so what is missing up to the limit is exactly
    // the number of one-byte letters to put in.
    const std::size_t room = maxReplyBytes - padded.size();
    padded = json{{"id", kID}, {"nodes", json::array()}, {"pad", std::string(room, 'x')}}.dump();
    ASSERT_EQ(padded.size(), maxReplyBytes);
    EXPECT_TRUE(replyTo(padded, kID));
    // Members are written in key order, so pad is last and the text ends with a quote and a brace.
    // Inserting two places before the end lengthens pad and leaves the JSON valid, so size alone
    // causes the refusal.
    padded.insert(padded.size() - 2, "x");
    EXPECT_FALSE(replyTo(padded, kID));

    // A runner error wins over nodes.
    auto failing = replyTo(json{{"id", kID}, {"nodes", {node(0, 0, 0, 0)}}, {"error", "No element \"Pay\"."}}.dump(), kID);
    // replyTo accepts this reply although its node has no size; it is checkReply that judges the
    // content. The runner's error is raised as its own type, with the text unchanged.
    ASSERT_TRUE(failing);
    try {
        checkReply(*failing);
        ADD_FAILURE() << "accepted";
    } catch (const SimulatorRecordingActionError& error) {
        EXPECT_EQ(error.description(), "No element \"Pay\".");
        EXPECT_STREQ(SimulatorRecordingActionError::domain, "VantoraRecording.Action");
    }
    // 1000 nodes pass, 1001 do not; one invalid node spoils the reply.
    json thousand = json::array();
    for (int i = 0; i < 1000; ++i) thousand.push_back(node());
    auto full = replyTo(json{{"id", kID}, {"nodes", thousand}}.dump(), kID);
    ASSERT_TRUE(full);
    EXPECT_NO_THROW(checkReply(*full));
    thousand.push_back(node());
    auto over = replyTo(json{{"id", kID}, {"nodes", thousand}}.dump(), kID);
    // The count of nodes is no concern of replyTo, so 1001 still come through here and are refused
    // by checkReply.
    ASSERT_TRUE(over);
    EXPECT_THROW(checkReply(*over), SimulatorCaptureFailure);
    // The second node ends at 0.5 + 0.6 = 1.1, beyond the allowed edge. The valid first node does
    // not save the reply.
    auto bad = replyTo(json{{"id", kID}, {"nodes", {node(), node(0.5, 0, 0.6, 0.1)}}}.dump(), kID);
    ASSERT_TRUE(bad);
    try {
        checkReply(*bad);
        ADD_FAILURE() << "accepted";
    } catch (const SimulatorCaptureFailure& error) {
        EXPECT_EQ(error.description(), "Invalid recorder response.");
    }
}

TEST(RecordingChannel, RecordedStepsAreCheckedInTheirRecipe) {
    using namespace SimulatorRecordingChannel;
    // Adds the id and an empty node list, so a case needs to give just the action and value. The
    // outcome is flattened to "action:value", "none" or "failure: " with its text.
    auto step = [](json reply) {
        reply["id"] = kID;
        reply["nodes"] = json::array();
        try {
            auto got = recordedStep(*SimulatorRecordingReply::decode(reply.dump()), androidRecipe());
            return got ? std::string(SimulatorCaptureStep::rawValue(got->action)) + ":" + got->value : std::string("none");
        } catch (const SimulatorCaptureFailure& error) {
            return "failure: " + error.description();
        }
    };
    // A reply that names no action yields no step and is not an error.
    EXPECT_EQ(step(json::object()), "none");
    EXPECT_EQ(step({{"action", "tap"}, {"value", "button:Sign in"}}), "tap:button:Sign in");
    EXPECT_EQ(step({{"action", "swipeUp"}}), "swipeUp:");
    EXPECT_EQ(step({{"action", "pinch"}}), "failure: Unsupported recorded action.");
    // A wait without a value breaks the recipe rule that a wait needs one.
    EXPECT_EQ(step({{"action", "wait"}}),
              "failure: Enter a label or accessibility identifier for each Tap / Wait step, and text for Type text.");
}
