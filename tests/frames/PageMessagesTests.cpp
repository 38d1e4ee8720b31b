/*
 * Checks how messages posted by a framed web page are judged and routed, and how scripts going
 * back to the page are built. Most tests pass a JSON body to `PageMessages::handle` with an
 * expected token and a frame id, then compare the calls noted by a recording target with the
 * expected list, where an empty list means the message was dropped. A log capture placed around
 * the call shows which refusals are reported and which stay silent. The later tests call the
 * helpers directly: the two size limits at their exact boundary, the parser, the event script with
 * its escaping, and the bridge token with the template it is put into.
 */
#include "frames/PageMessages.hpp"
#include "platform/Log.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace vantora {
namespace {

// Has the form `bridgeScriptSource` demands, 32 lowercase hex digits. It serves both as the token
// `handle` expects and as the one `message` puts into a body, so the two match unless a test
// breaks the match on purpose.
constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

// Collects log lines as "category: message" for as long as it lives. Keep only one alive at a
// time: the destructor clears the sink instead of restoring an earlier one, so an inner capture
// would leave an outer one deaf.
class LogCapture {
public:
    LogCapture() {
        // The sink holds `this`, so a capture must stay where it was built; a copy or a moved
        // object would not receive the lines.
        Log::setSink([this](const LogRecord& r) { lines.push_back(r.category + ": " + r.message); });
    }
    // Runs before `lines` is destroyed, so the sink cannot write to a vector that is gone.
    ~LogCapture() { Log::setSink(nullptr); }
    std::vector<std::string> lines;
};

// Records what the bridge would do with each message.
class RecordingTarget : public PageMessageTarget {
public:
    // The one comment id that counts as waiting for an answer. Cases that need an id that is not
    // pending use others, such as ann-2 or ann-9.
    std::set<std::string> pending{"ann-1"};
    // Returned for whatever frame id is asked. It differs from the url in the vt-nav case, so the
    // recorded call shows which of the two was used.
    std::optional<std::string> address = "http://localhost:3000/live";
    // One line per call in order of arrival, so comparing the whole vector also catches extra,
    // missing or reordered calls.
    std::vector<std::string> calls;

    void setPinScroll(const std::string& frameId, double x, double y) override {
        calls.push_back("scroll " + frameId + " " + number(x) + " " + number(y));
    }
    std::optional<std::string> currentAddress(const std::string&) override { return address; }
    void setFrameLiveURL(const std::string& frameId, const std::string& url) override {
        calls.push_back("url " + frameId + " " + url);
    }
    bool isPendingComment(const std::string& annId) override { return pending.contains(annId); }
    void handleInspectContext(const std::string& annId, const JSONValue& context) override {
        calls.push_back("context " + annId + " " + context.write().value());
    }
    void handleInspectScreenshot(const std::string& annId, const std::string& dataURL) override {
        // Notes the length rather than the data itself, which keeps the expected lines short.
        calls.push_back("screenshot " + annId + " " + std::to_string(dataURL.size()));
    }
    void handlePictureUnavailable(const std::string& annId) override { calls.push_back("no picture " + annId); }
    void captureElementPicture(const std::string& frameId, const PageDomPictureArea& area) override {
        // The area comes first as x, y, width, height, then the viewport size after "in". The
        // values are those after clipping, as the target receives them.
        calls.push_back("picture " + frameId + " " + area.annId + " " + number(area.area.x) + " " + number(area.area.y) +
                        " " + number(area.area.width) + " " + number(area.area.height) + " in " +
                        number(area.viewport.width) + " " + number(area.viewport.height));
    }

private:
    // Writes numbers in JSON form, so 300 gives "300" and 12.5 gives "12.5"; `std::to_string`
    // would pad both to six decimals.
    static std::string number(double v) {
        std::string out;
        appendJSONNumber(out, v);
        return out;
    }
};

// Builds a body from `members` and adds the matching token last. With `withToken` false the token
// key is absent altogether, which is a different case from a wrong or empty value.
JSONValue message(std::initializer_list<std::pair<const std::string, JSONValue>> members, bool withToken = true) {
    JSONValue body = JSONValue::object(members);
    if (withToken) body.set(std::string(PageMessages::tokenKey), std::string(token));
    return body;
}

struct HandleCase {
    const char* rule;
    JSONValue body;
    // The full list expected on the target; empty means the body must reach none of the recording
    // methods.
    std::vector<std::string> calls;
};

// For pictures, a null and an absent area differ: a null `rect` reports that there is no picture,
// while a body with neither `rect` nor `screenshot` is dropped without a call. An area that is
// present but unusable is treated like the null one.
TEST(PageMessages, EachMessageTypeIsValidatedAndRouted) {
    // 22 characters of prefix and 12 of base64, so the matching case expects "screenshot ann-1
    // 34".
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    // In the clipping case x runs from -10 to 1290 and is cut to 0 to 1200, giving width 1200; y
    // runs from 700 to 900 and is cut at 800, leaving height 100. The area starting at x 1250 has
    // nothing left inside a viewport 1200 wide.
    const HandleCase cases[] = {
        {"scroll offsets reach the pins", message({{"type", "vt-scroll"}, {"scrollX", 12.5}, {"scrollY", 300}}),
         {"scroll f1 12.5 300"}},
        {"a mistyped scroll value counts as 0", message({{"type", "vt-scroll"}, {"scrollX", "40"}, {"scrollY", 9}}),
         {"scroll f1 0 9"}},
        {"missing scroll values count as 0", message({{"type", "vt-scroll"}}), {"scroll f1 0 0"}},
        {"a navigation shows the web view's address, not the message's",
         message({{"type", "vt-nav"}, {"url", "http://evil.example/"}}), {"url f1 http://localhost:3000/live"}},
        {"a context for a pending comment is passed on",
         message({{"type", "vt-dom-context"}, {"annId", "ann-1"}, {"context", JSONValue::object({{"tagName", "h1"}})}}),
         {"context ann-1 {\"tagName\":\"h1\"}"}},
        {"a null context still ends the inspection",
         message({{"type", "vt-dom-context"}, {"annId", "ann-1"}, {"context", nullptr}}), {"context ann-1 null"}},
        {"a context that is not an object becomes null",
         message({{"type", "vt-dom-context"}, {"annId", "ann-1"}, {"context", JSONValue::array({1, 2})}}),
         {"context ann-1 null"}},
        {"a missing context becomes null", message({{"type", "vt-dom-context"}, {"annId", "ann-1"}}),
         {"context ann-1 null"}},
        {"a context for a comment that is not pending is dropped",
         message({{"type", "vt-dom-context"}, {"annId", "ann-9"}, {"context", JSONValue::object({{"a", 1}})}}), {}},
        {"a context without a string id is dropped",
         message({{"type", "vt-dom-context"}, {"annId", 1}, {"context", JSONValue::object()}}), {}},
        {"a PNG picture for a pending comment is passed on",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"}, {"screenshot", png}}),
         {"screenshot ann-1 " + std::to_string(png.size())}},
        {"a null picture says there is none",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"}, {"screenshot", nullptr}}), {"no picture ann-1"}},
        {"a JPEG picture is dropped",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"}, {"screenshot", "data:image/jpeg;base64,AA"}}),
         {}},
        {"a picture for a comment that is not pending is dropped",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-2"}, {"screenshot", png}}), {}},
        {"a picture area for a pending comment is cut from the web view",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"},
                  {"rect", JSONValue::object({{"x", 20.5}, {"y", 40}, {"width", 300}, {"height", 60}})},
                  {"viewport", JSONValue::object({{"width", 1200}, {"height", 800}})}}),
         {"picture f1 ann-1 20.5 40 300 60 in 1200 800"}},
        {"a picture area is clipped to the viewport",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"},
                  {"rect", JSONValue::object({{"x", -10}, {"y", 700}, {"width", 1300}, {"height", 200}})},
                  {"viewport", JSONValue::object({{"width", 1200}, {"height", 800}})}}),
         {"picture f1 ann-1 0 700 1200 100 in 1200 800"}},
        {"a null area (nothing on screen) says there is no picture",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"}, {"rect", nullptr}, {"viewport", nullptr}}),
         {"no picture ann-1"}},
        {"no picture for a comment that is not pending is dropped",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-2"}, {"rect", nullptr}, {"viewport", nullptr}}), {}},
        {"a body with neither a picture nor an area is dropped", message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"}}),
         {}},
        {"an area outside the viewport says there is no picture",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"},
                  {"rect", JSONValue::object({{"x", 1250}, {"y", 0}, {"width", 100}, {"height", 100}})},
                  {"viewport", JSONValue::object({{"width", 1200}, {"height", 800}})}}),
         {"no picture ann-1"}},
        {"an area under one pixel says there is no picture",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"},
                  {"rect", JSONValue::object({{"x", 10}, {"y", 10}, {"width", 0.5}, {"height", 100}})},
                  {"viewport", JSONValue::object({{"width", 1200}, {"height", 800}})}}),
         {"no picture ann-1"}},
        {"an area with a mistyped number says there is no picture",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"},
                  {"rect", JSONValue::object({{"x", "10"}, {"y", 10}, {"width", 50}, {"height", 100}})},
                  {"viewport", JSONValue::object({{"width", 1200}, {"height", 800}})}}),
         {"no picture ann-1"}},
        {"an area in an empty viewport says there is no picture",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"},
                  {"rect", JSONValue::object({{"x", 0}, {"y", 0}, {"width", 50}, {"height", 100}})},
                  {"viewport", JSONValue::object({{"width", 0}, {"height", 800}})}}),
         {"no picture ann-1"}},
        {"an area for a comment that is not pending is dropped",
         message({{"type", "vt-dom-screenshot"}, {"annId", "ann-2"},
                  {"rect", JSONValue::object({{"x", 0}, {"y", 0}, {"width", 50}, {"height", 100}})},
                  {"viewport", JSONValue::object({{"width", 1200}, {"height", 800}})}}),
         {}},
        {"a body without a type is dropped", message({{"scrollX", 1}}), {}},
        {"a type that is not a string is dropped", message({{"type", 3}}), {}},
        {"a body that is not an object is dropped", JSONValue("vt-scroll"), {}},
        {"a message without the token is dropped", message({{"type", "vt-scroll"}}, false), {}},
        {"a message with another page's token is dropped",
         JSONValue::object({{"type", "vt-scroll"}, {"bridgeToken", "fedcba9876543210fedcba9876543210"}}), {}},
    };
    for (const HandleCase& c : cases) {
        // A fresh target per case, since calls left from an earlier case would fail the
        // comparison.
        RecordingTarget target;
        LogCapture log;
        PageMessages::handle(c.body, token, "f1", target);
        EXPECT_EQ(target.calls, c.calls) << c.rule;
    }
}

TEST(PageMessages, ANavigationWithoutALiveAddressChangesNothing) {
    for (const std::optional<std::string>& address : {std::optional<std::string>(), std::optional<std::string>("")}) {
        RecordingTarget target;
        target.address = address;
        // The token is right and the type is known, so the missing call can only come from the
        // address.
        PageMessages::handle(message({{"type", "vt-nav"}}), token, "f1", target);
        EXPECT_TRUE(target.calls.empty());
    }
}

TEST(PageMessages, MessagesWithoutTheBridgeTokenAreLoggedAsChildFrameMessages) {
    LogCapture log;
    RecordingTarget target;
    // ann-1 is pending and a missing context would normally arrive as null, so without the token
    // check this body would produce a call.
    PageMessages::handle(message({{"type", "vt-dom-context"}, {"annId", "ann-1"}}, false), token, "f1", target);
    PageMessages::handle(JSONValue::object({{"type", "vt-nav"}, {"bridgeToken", ""}}), token, "f1", target);
    // An empty expected token (a web view the bridge has no token for) never matches.
    PageMessages::handle(JSONValue::object({{"type", "vt-nav"}, {"bridgeToken", ""}}), "", "f1", target);
    EXPECT_TRUE(target.calls.empty());
    // One identical line per dropped message, without the frame id that the unknown-type line
    // carries.
    EXPECT_EQ(log.lines, (std::vector<std::string>(3, "bridge: frame message from a child frame dropped")));
}

// Only a well-formed message of an unknown type is logged here; the other two bodies leave no
// line.
TEST(PageMessages, UnknownTypesAreLoggedWithTheFrameIdAndMalformedBodiesSilently) {
    LogCapture log;
    RecordingTarget target;
    PageMessages::handle(message({{"type", "vt-resize"}}), token, "frame-7", target);
    PageMessages::handle(message({{"type", "vt-dom-screenshot"}, {"annId", "ann-1"}}), token, "frame-7", target);
    // An array cannot carry a token, yet no child-frame line appears: a body that is not an object
    // has to be turned away before the token is missed.
    PageMessages::handle(JSONValue::array({1}), token, "frame-7", target);
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"bridge: frame(frame-7): unknown type vt-resize"}));
}

TEST(PageMessages, OnlyTheVtFrameHandlerIsAccepted) {
    LogCapture log;
    EXPECT_TRUE(PageMessages::acceptsHandlerName("vtFrame"));
    // The name is compared with its case, and only the refused name leaves a log line.
    EXPECT_FALSE(PageMessages::acceptsHandlerName("vtframe"));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"bridge: unknown script channel: vtframe"}));
}

// An object whose compact JSON is exactly `bytes` long: {"k":"aaa…"}.
JSONValue contextOfSize(std::size_t bytes) {
    // The wrapper `{"k":""}` takes 8 bytes, so 65536 asks for 65528 letters. `bytes` must be at
    // least 8, or the unsigned subtraction wraps round.
    const std::size_t overhead = std::string("{\"k\":\"\"}").size();
    return JSONValue::object({{"k", std::string(bytes - overhead, 'a')}});
}

TEST(PageMessages, AContextOfExactlyTheLimitIsPassedOnAndOneByteMoreBecomesNull) {
    EXPECT_TRUE(PageMessages::contextFitsLimit(contextOfSize(65536)));
    EXPECT_FALSE(PageMessages::contextFitsLimit(contextOfSize(65537)));
    // Measured as the platform's plain writer writes it: a slash takes two bytes ("\/").
    JSONValue slashes = JSONValue::object({{"k", std::string(65536 - 8 - 1, 'a') + "/"}});
    // With a bare slash this text would be exactly 65536 bytes; the escaped slash makes it 65537.
    EXPECT_FALSE(PageMessages::contextFitsLimit(slashes));
    // NaN has no JSON form, so there is no text to measure and the context does not fit.
    EXPECT_FALSE(PageMessages::contextFitsLimit(JSONValue::object({{"n", std::nan("")}})));
    // Far below the limit, but a context has to be an object.
    EXPECT_FALSE(PageMessages::contextFitsLimit(JSONValue("x")));

    for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
        RecordingTarget target;
        // The limit applies to the context alone: the whole body, with its type, id and token, is
        // over 65536 bytes in both rounds.
        PageMessages::handle(message({{"type", "vt-dom-context"}, {"annId", "ann-1"}, {"context", contextOfSize(size)}}),
                             token, "f1", target);
        // Stops the test before `calls[0]` is read from an empty vector.
        ASSERT_EQ(target.calls.size(), 1u);
        // Compares two truths: the call must carry null exactly when the size is over the limit,
        // so 65536 must not give null and 65537 must.
        EXPECT_EQ(target.calls[0] == "context ann-1 null", size > 65536) << size;
    }
}

TEST(PageMessages, APictureOfExactlyTheLimitIsPassedOnAndOneByteMoreIsDropped) {
    const std::string prefix = "data:image/png;base64,";
    // The limit of 2097152 counts the whole data address, prefix included, which leaves 2097130
    // characters for the base64 part.
    const std::string atLimit = prefix + std::string(2097152 - prefix.size(), 'A');
    EXPECT_TRUE(PageMessages::acceptsScreenshot(atLimit));
    EXPECT_FALSE(PageMessages::acceptsScreenshot(atLimit + "A"));
    EXPECT_FALSE(PageMessages::acceptsScreenshot("data:image/jpeg;base64,AAAA"));
    // The prefix is matched with its case.
    EXPECT_FALSE(PageMessages::acceptsScreenshot("DATA:image/png;base64,AAAA"));
    // The bare prefix passes, so the check covers the start and the length, not whether a picture
    // follows.
    EXPECT_TRUE(PageMessages::acceptsScreenshot(prefix));
}

TEST(PageMessages, BodiesAreReadFromTheirJsonText) {
    const auto body = PageMessages::bodyFromJSON(R"({"type":"vt-scroll","scrollX":1,"scrollY":2})");
    ASSERT_TRUE(body);
    EXPECT_EQ(*body->find("type"), JSONValue("vt-scroll"));
    EXPECT_FALSE(PageMessages::bodyFromJSON("{\"type\":"));
    // The byte 0xff cannot occur in UTF-8, so the text is refused although its quotes are
    // balanced.
    EXPECT_FALSE(PageMessages::bodyFromJSON("\"\xff\""));
    // The brackets balance, but they nest 100000 deep; the parser has to return nothing here
    // rather than recurse until the stack runs out.
    EXPECT_FALSE(PageMessages::bodyFromJSON(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(PageMessages, TheEventScriptCarriesThePayloadThroughATemplateLiteral) {
    LogCapture log;
    const auto script = PageMessages::buildEventScript(
        JSONValue::object({{"type", "vt-highlight"}, {"xPct", 12.5}, {"path", "a/b"}}), WebChannel::fromCanvas, "test");
    ASSERT_TRUE(script);
    // Members come out sorted by key, not in the order given, and the slash stays a single byte
    // here, unlike in the size measure for contexts.
    EXPECT_EQ(*script, "window.dispatchEvent(new CustomEvent('vt-from-canvas',{detail:JSON.parse(`"
                       "{\"path\":\"a/b\",\"type\":\"vt-highlight\",\"xPct\":12.5}`)}));");

    // The value ends in one backslash, which JSON writes as two and the template literal needs as
    // four. Doubling has to come before the backtick and dollar are escaped; the other way round,
    // the added backslashes would be doubled too and the backtick would end the literal.
    const auto escaped = PageMessages::buildEventScript(JSONValue::object({{"t", "`${x}\\"}}), WebChannel::fromCanvas,
                                                        "test");
    ASSERT_TRUE(escaped);
    // JSON "`${x}\\" → backslashes doubled, then backtick and dollar escaped.
    EXPECT_NE(escaped->find("{\"t\":\"\\`\\${x}\\\\\\\\\"}"), std::string::npos) << *escaped;
    EXPECT_TRUE(log.lines.empty());
}

TEST(PageMessages, PayloadsThatCannotBeWrittenAreNeverSent) {
    struct Case {
        JSONValue payload;
        const char* logged;
    };
    // The payload must be an object, and infinity has no JSON form; both give the first message.
    // In the last case 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, which only
    // shows up in the encoding step and so has its own message.
    const Case cases[] = {
        {JSONValue::array({1}), "bridge: dispatch[postToFrame(id:payload:)] skipped: payload is not JSON-serializable"},
        {JSONValue("text"), "bridge: dispatch[postToFrame(id:payload:)] skipped: payload is not JSON-serializable"},
        {JSONValue::object({{"x", std::numeric_limits<double>::infinity()}}),
         "bridge: dispatch[postToFrame(id:payload:)] skipped: payload is not JSON-serializable"},
        {JSONValue::object({{"s", std::string("\xC3\x28")}}),
         "bridge: dispatch[postToFrame(id:payload:)] skipped: JSON encoding failed"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The last argument is the caller's label, and it appears between the brackets of the log
        // line.
        EXPECT_FALSE(PageMessages::buildEventScript(c.payload, WebChannel::fromCanvas, "postToFrame(id:payload:)"));
        EXPECT_EQ(log.lines, (std::vector<std::string>{c.logged}));
    }
}

TEST(PageMessages, TokensAreFreshHexAndGoIntoTheScriptExactlyOnce) {
    const auto a = PageMessages::newBridgeToken();
    const auto b = PageMessages::newBridgeToken();
    // Both must exist before they are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);

    EXPECT_EQ(PageMessages::bridgeScriptSource("var t = \"__VT_BRIDGE_TOKEN__\";", token),
              "var t = \"" + std::string(token) + "\";");
    // Zero placeholders and two are both refused: the script is produced only when the token has
    // exactly one place to go.
    EXPECT_FALSE(PageMessages::bridgeScriptSource("no placeholder", token));
    EXPECT_FALSE(PageMessages::bridgeScriptSource("__VT_BRIDGE_TOKEN__ __VT_BRIDGE_TOKEN__", token));
    EXPECT_FALSE(PageMessages::bridgeScriptSource("__VT_BRIDGE_TOKEN__", "abc"));
    // Has the right length of 32, so it is refused for its capitals alone.
    EXPECT_FALSE(PageMessages::bridgeScriptSource("__VT_BRIDGE_TOKEN__", "0123456789ABCDEF0123456789ABCDEF"));
    // The token is pasted between quotes in the script, so a value containing a quote could end
    // the string and run as code.
    EXPECT_FALSE(PageMessages::bridgeScriptSource("__VT_BRIDGE_TOKEN__", "\"+alert(1)+\"0123456789abcdef0123456789"));
}

TEST(PageMessages, TheShippedScriptHasOnePlaceholderAndStaysSmall) {
    const auto text = PageMessages::readBridgeScriptTemplate(test::fixturesDir().parent_path().parent_path() / "resources");
    ASSERT_TRUE(text) << "resources/bridge/page-bridge.js (run with VANTORA_SOURCE_DIR set)";
    const auto source = PageMessages::bridgeScriptSource(*text, token);
    // Succeeds only if the shipped template holds exactly one placeholder, by the rule tested
    // above.
    ASSERT_TRUE(source);
    EXPECT_NE(source->find(token), std::string::npos);
    // Measures the template before the token is put in; the bound is 65536 bytes, exclusive.
    EXPECT_LT(text->size(), 64u * 1024);
}

} // namespace
} // namespace vantora
