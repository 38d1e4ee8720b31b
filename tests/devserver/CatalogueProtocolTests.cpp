// The component catalogue's protocol: the helper's port and environment, the handshake's
// checks, typed addresses, and the rules for what the catalogue page posts and where it goes.

#include "devserver/CatalogueProtocol.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace P = vantora::CatalogueProtocol;

namespace {

// A parse failure is recorded but the test goes on with a default value, because the fatal ASSERT
// macros can't be used in a function that returns something.
JSONValue json(const std::string& text) {
    auto parsed = JSONValue::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed ? *parsed : JSONValue();
}

// The port is the one helperPort gives for "/tmp/site", the root used in the handshake test.
const std::string origin = "http://127.0.0.1:4998";
const std::string id1 = "0123456789abcdef";
// Upper-case digits here and lower-case ones in id1 cover both spellings of a hexadecimal id.
const std::string id2 = "FEDCBA9876543210";

} // namespace

// The port is worked out from the path alone, so the same root leads to the same port. The fixed
// values agree with 4400 plus a base-31 hash of the characters modulo 1800: an empty path adds 0,
// and "/" adds its character code 47, giving 4447. The highest possible port is then 6199.
TEST(CatalogueProtocolTest, HelperPortFollowsTheRootPathAsStored) {
    EXPECT_EQ(P::helperPort("/tmp/site"), 4998);
    EXPECT_EQ(P::helperPort("/"), 4447);
    EXPECT_EQ(P::helperPort(""), 4400);
    // The path is not normalized here, so a trailing slash changes the port. The root comparison
    // in the handshake does normalize it.
    EXPECT_NE(P::helperPort("/tmp/site/"), P::helperPort("/tmp/site"));
    // Long paths and non-ASCII bytes are the inputs where a hash can overflow or turn negative. A
    // negative remainder would put the port below 4400.
    for (const char* path : {"/home/a/very/long/path/to/some/project", "/x/it's", "/tmp/\xc3\xa9t\xc3\xa9"}) {
        const int port = P::helperPort(path);
        EXPECT_GE(port, 4400) << path;
        EXPECT_LE(port, 6199) << path;
    }
}

// An accepted address comes back without surrounding white space and without a trailing slash,
// ready to be compared as an origin. Anything beyond scheme, host and port is refused.
TEST(CatalogueProtocolTest, TypedAddressesOnlyAcceptALoopbackOrigin) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"http://localhost:4319", std::nullopt},
        {"https://127.0.0.1:4319", std::nullopt},
        {"http://127.0.0.1:80", std::nullopt},
        {"http://127.0.0.1:1023", std::nullopt},
        {"http://127.0.0.1:65536", std::nullopt},
        {"http://127.0.0.1", std::nullopt},
        {"http://127.0.0.1:4319/x", std::nullopt},
        {"http://127.0.0.1:4319?a=1", std::nullopt},
        {"http://127.0.0.1:4319#top", std::nullopt},
        {"http://user@127.0.0.1:4319", std::nullopt},
        {"http://u:p@127.0.0.1:4319", std::nullopt},
        {"HTTP://127.0.0.1:4319", std::nullopt},
        {"", std::nullopt},
        {" http://127.0.0.1:4319/ ", "http://127.0.0.1:4319"},
        {"\nhttp://127.0.0.1:4319\t", "http://127.0.0.1:4319"},
        {"http://127.0.0.1:1024", "http://127.0.0.1:1024"},
        {"http://127.0.0.1:65535/", "http://127.0.0.1:65535"},
    };
    for (const auto& [typed, expected] : cases) EXPECT_EQ(P::localOrigin(typed), expected) << "'" << typed << "'";
}

TEST(CatalogueProtocolTest, TheStartCommandQuotesEachPartAsAShellWord) {
    // A backslash has no effect inside single quotes. The quote in the path therefore closes the
    // word, adds an escaped quote and opens the word again.
    EXPECT_EQ(P::shellWord("/x/it's"), "'/x/it'\\''s'");
    // An empty part still needs its pair of quotes, or the shell would drop the argument.
    EXPECT_EQ(P::shellWord(""), "''");
    EXPECT_EQ(P::startCommand("/usr/bin/node", "/opt/v/Tools/component-catalog/server.mjs", "/x/it's"),
              "'/usr/bin/node' '/opt/v/Tools/component-catalog/server.mjs' '/x/it'\\''s'");
}

TEST(CatalogueProtocolTest, TheHelperEnvironmentLeadsPathWithNodesFolderAndDropsNodeSettings) {
    // The two Node variables would change how the helper's Node process starts or finds modules,
    // so they are removed. Unrelated variables such as HOME pass through.
    auto env = P::helperEnvironment({{"PATH", "/a:/b"}, {"NODE_OPTIONS", "--inspect"}, {"NODE_PATH", "/m"}, {"HOME", "/h"}},
                                    "/opt/node/bin/node", "abc");
    // The folder of the chosen Node comes first, then the fixed folders, then the inherited PATH.
    // Programs started by name inside the helper thus find that same Node before another one.
    EXPECT_EQ(env["PATH"], "/opt/node/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/a:/b");
    EXPECT_FALSE(env.contains("NODE_OPTIONS"));
    EXPECT_FALSE(env.contains("NODE_PATH"));
    EXPECT_EQ(env["HOME"], "/h");
    // The helper receives the nonce through its environment, and the handshake can then ask for it
    // back.
    EXPECT_EQ(env[P::nonceVariable], "abc");
    // No inherited PATH leaves a trailing colon.
    EXPECT_EQ(P::helperEnvironment({}, "/usr/bin/node", "n")["PATH"], "/usr/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:");
    const std::string a = P::newNonce(), b = P::newNonce();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

// A response becomes a catalogue only if status, size, protocol, root, project and component list
// all fit. Wrong content gives one shared text, while content that isn't JSON keeps the parser's
// explanation.
TEST(CatalogueProtocolTest, TheHandshakeChecksEveryField) {
    const std::string root = "/tmp/site";
    // The list holds one usable id, one entry without an id and one with a numeric id. The extra
    // text goes in before the closing brace, so it has to begin with a comma.
    auto body = [](const std::string& rootText, const std::string& extra = "") {
        return R"({"protocol":"vantora-catalog-v1","root":")" + rootText + R"(","projectId":"p1","components":[{"id":")" +
               id1 + R"("},{"name":"NoID"},{"id":7}])" + extra + "}";
    };
    auto ok = P::readCatalogue(200, body(root), false, root);
    ASSERT_TRUE(std::holds_alternative<P::Catalogue>(ok));
    const auto& catalogue = std::get<P::Catalogue>(ok);
    EXPECT_EQ(catalogue.projectID, "p1");
    EXPECT_EQ(catalogue.componentIDs, std::set<std::string>{id1});
    EXPECT_EQ(catalogue.componentCount, 3u);  // entries without a string id still count
    // "." and ".." segments and a trailing slash standardize away.
    EXPECT_TRUE(std::holds_alternative<P::Catalogue>(P::readCatalogue(200, body("/tmp/./x/../site/"), false, root)));

    // The content cases each spoil one thing. The empty text beside "status" is only a marker: the
    // loop sends a good body with code 404 instead, so that the status alone is wrong.
    const std::vector<std::pair<std::string, std::string>> mismatches = {
        {"status", ""},
        {"root", body("/tmp/other")},
        {"array", "[]"},
        {"protocol", R"({"protocol":"v2","root":"/tmp/site","projectId":"p","components":[]})"},
        {"projectId", R"({"protocol":"vantora-catalog-v1","root":"/tmp/site","projectId":1,"components":[]})"},
        {"components", R"({"protocol":"vantora-catalog-v1","root":"/tmp/site","projectId":"p","components":{}})"},
        {"component", R"({"protocol":"vantora-catalog-v1","root":"/tmp/site","projectId":"p","components":[1]})"},
    };
    for (const auto& [what, text] : mismatches) {
        auto read = P::readCatalogue(what == "status" ? 404 : 200, what == "status" ? body(root) : text, false, root);
        ASSERT_TRUE(std::holds_alternative<P::HandshakeFailure>(read)) << what;
        EXPECT_EQ(std::get<P::HandshakeFailure>(read).description, P::mismatchText) << what;
    }
    // The third argument reports an oversized response. It leads to refusal even though this body
    // is valid.
    auto tooLarge = P::readCatalogue(200, body(root), true, root);
    EXPECT_EQ(std::get<P::HandshakeFailure>(tooLarge).description, P::mismatchText);
    // Not JSON: the parser's own description.
    auto notJSON = P::readCatalogue(200, "<html>", false, root);
    ASSERT_TRUE(std::holds_alternative<P::HandshakeFailure>(notJSON));
    EXPECT_NE(std::get<P::HandshakeFailure>(notJSON).description, P::mismatchText);
    EXPECT_FALSE(std::get<P::HandshakeFailure>(notJSON).description.empty());

    // The own helper must repeat this launch's nonce; another process on the port does not.
    EXPECT_TRUE(std::holds_alternative<P::Catalogue>(P::readCatalogue(200, body(root, R"(,"nonce":"n1")"), false, root, "n1")));
    EXPECT_TRUE(std::holds_alternative<P::HandshakeFailure>(P::readCatalogue(200, body(root, R"(,"nonce":"n2")"), false, root, "n1")));
    // A missing nonce is as wrong as a different one when one is expected. The earlier calls pass
    // no expected nonce, and their bodies without one are accepted.
    EXPECT_TRUE(std::holds_alternative<P::HandshakeFailure>(P::readCatalogue(200, body(root), false, root, "n1")));
}

// The result is optional, so an accepted empty list differs from a refused message. Length is
// counted in characters: two full-width characters take six bytes but fill only two of the sixteen
// places.
TEST(CatalogueProtocolTest, CatalogLoadedAcceptsOnlyListsOfSixteenHexDigits) {
    EXPECT_EQ(P::reportedIDs(json(R"({"ids":[")" + id1 + R"(",")" + id2 + R"("]})")), (std::set<std::string>{id1, id2}));
    EXPECT_EQ(P::reportedIDs(json(R"({"ids":[]})")), std::set<std::string>{});
    // Full-width digits count as hexadecimal digits.
    EXPECT_TRUE(P::reportedIDs(json("{\"ids\":[\"\xef\xbc\x90\xef\xbc\xa1" + id1.substr(2) + "\"]}")));
    // One bad entry refuses the whole list, as the last case shows with a good id beside a short
    // one. The first three cases miss by a single character: 15 digits, a "g" at the end and 17
    // digits.
    for (const std::string bad : {R"({"ids":["0123456789abcde"]})", R"({"ids":["0123456789abcdeg"]})",
                                  R"({"ids":["0123456789abcdef0"]})", R"({"ids":[1]})", R"({"ids":"x"})", R"({})",
                                  R"({"ids":["0123456789abcdef","short"]})"})
        EXPECT_FALSE(P::reportedIDs(json(bad))) << bad;
    // The same id is repeated 10001 times. As a set this would be a single id, so the refusal
    // shows that list entries are counted before duplicates fall away.
    std::string many = R"({"ids":[)";
    for (int i = 0; i < 10001; ++i) many += std::string(i ? "," : "") + "\"" + id1 + "\"";
    EXPECT_FALSE(P::reportedIDs(json(many + "]}")));
}

// A message counts only if it comes from the connected origin, names the connected project and
// asks for a known action. Everything else becomes none rather than an error.
TEST(CatalogueProtocolTest, TheGateWantsTheConnectionsOriginAndProject) {
    const auto body = json(R"({"projectId":"p1","action":"catalogLoaded","ids":[]})");
    using A = P::CatalogueAction;
    EXPECT_EQ(P::gate(origin + "/", origin, "p1", body), A::catalogLoaded);
    EXPECT_EQ(P::gate(origin + "/", origin, "p1", json(R"({"projectId":"p1","action":"addComponent"})")), A::addComponent);
    // Without a connection there is nothing to compare with, so even a well-formed message is
    // ignored.
    EXPECT_EQ(P::gate(origin + "/", std::nullopt, std::nullopt, body), A::none);
    EXPECT_EQ(P::gate("http://127.0.0.1:4999/", origin, "p1", body), A::none);
    EXPECT_EQ(P::gate("https://127.0.0.1:4998/", origin, "p1", body), A::none);
    EXPECT_EQ(P::gate("", origin, "p1", body), A::none);
    EXPECT_EQ(P::gate(origin + "/", origin, "p2", body), A::none);
    EXPECT_EQ(P::gate(origin + "/", origin, "p1", json(R"({"projectId":"p1","action":"remove"})")), A::none);
    EXPECT_EQ(P::gate(origin + "/", origin, "p1", json(R"({"projectId":"p1"})")), A::none);
    EXPECT_EQ(P::gate(origin + "/", origin, "p1", json(R"(["p1"])")), A::none);
    // The previews' reports do not come this way (they have a channel of their own).
    EXPECT_EQ(P::gate(origin + "/", origin, "p1", json(R"({"projectId":"p1","action":"previewStarted"})")), A::none);

    // Paths and queries inside the origin are free. Another port or scheme, or no connection at
    // all, stops the navigation.
    EXPECT_TRUE(P::allowsMainFrameNavigation(origin + "/preview.html?id=1", origin));
    EXPECT_FALSE(P::allowsMainFrameNavigation("http://127.0.0.1:4999/", origin));
    EXPECT_FALSE(P::allowsMainFrameNavigation("file:///etc/passwd", origin));
    EXPECT_FALSE(P::allowsMainFrameNavigation(origin + "/", std::nullopt));
}

TEST(CatalogueProtocolTest, AddComponentChecksTheAddressAndShapesTheFrame) {
    // Only ids in this set may be added. id2 is well formed but absent, which makes it the unknown
    // component in the cases below.
    const std::set<std::string> ids{id1};
    const std::string good = origin + "/preview.html?id=" + id1 + "&project=p1";
    // The address is set on the parsed value instead of being pasted into the JSON text, so a test
    // address needs no escaping.
    auto add = [&](const std::string& url, const std::string& extra = "") {
        JSONValue body = json(R"({"projectId":"p1","action":"addComponent")" + extra + "}");
        body.set("url", url);
        return P::componentToAdd(body, origin, "p1", ids);
    };
    auto component = add(good);
    ASSERT_TRUE(component);
    EXPECT_EQ(component->url, good);
    // No name or width was posted, so these are the defaults.
    EXPECT_EQ(component->name, "Component");
    EXPECT_EQ(component->width, 640);

    std::string longURL = good + "&pad=";
    // Pads the address to exactly 64000 bytes, the shortest length that is refused. The variable
    // named exact, one byte shorter, is accepted.
    longURL += std::string(64000 - longURL.size(), 'a');
    for (const std::string& bad :
         {longURL, origin + "/preview.html/?id=" + id1 + "&project=p1", origin + "/Preview.html?id=" + id1 + "&project=p1",
          "http://127.0.0.1:4999/preview.html?id=" + id1 + "&project=p1",
          "http://u@127.0.0.1:4998/preview.html?id=" + id1 + "&project=p1", origin + "/preview.html?id=" + id2 + "&project=p1",
          origin + "/preview.html?id=" + id1 + "&project=p2", origin + "/preview.html?id=" + id1, origin + "/preview.html?id&project=p1",
          origin + "/preview.html?id=" + id2 + "&id=" + id1 + "&project=p1", std::string("not a url")})
        EXPECT_FALSE(add(bad)) << bad.substr(0, 120);
    // The first "id" decides; values are percent-decoded.
    EXPECT_TRUE(add(origin + "/preview.html?id=" + id1 + "&id=" + id2 + "&project=p%31"));
    std::string exact = good + "&pad=";
    exact += std::string(63999 - exact.size(), 'a');
    EXPECT_TRUE(add(exact));

    // A width given as text is not converted but replaced by the default 640. Numbers are clamped
    // to the range 320 to 1280.
    EXPECT_EQ(add(good, R"(,"width":"800")")->width, 640);
    EXPECT_EQ(add(good, R"(,"width":100)")->width, 320);
    EXPECT_EQ(add(good, R"(,"width":5000)")->width, 1280);
    EXPECT_EQ(add(good, R"(,"width":900)")->width, 900);
    EXPECT_EQ(add(good, R"(,"name":")" + std::string(200, 'n') + "\"")->name, std::string(120, 'n'));
    // Characters, not bytes: an accented letter of two code points is one character.
    std::string accented;
    // The letter e takes one byte and the combining accent two, so 130 characters make 390 bytes.
    // Cutting at 120 characters keeps 360 bytes and never separates a letter from its accent.
    for (int i = 0; i < 130; ++i) accented += "e\xcc\x81";
    EXPECT_EQ(add(good, R"(,"name":")" + accented + "\"")->name, accented.substr(0, 120 * 3));

    // With no frames on the canvas, the new one starts at 80, 80. Its width comes from the
    // component, while the message has no say in the height of 480.
    FrameModel first = P::componentFrame(*component, {}, 4, "ID");
    EXPECT_EQ(first.x, 80);
    EXPECT_EQ(first.y, 80);
    EXPECT_EQ(first.w, 640);
    EXPECT_EQ(first.h, 480);
    EXPECT_EQ(first.num, 4);
    EXPECT_EQ(first.label, "Component");
    EXPECT_EQ(first.url, good);
    EXPECT_FALSE(first.isImage);
    FrameModel a, b;
    a.y = 100, a.h = 800;  // bottom 900
    b.y = 20, b.h = 300;
    // The lowest bottom edge decides, not the last frame in the list: a ends at 900 and b at 320,
    // so the new frame starts 160 below a, at 1060.
    EXPECT_EQ(P::componentFrame(*component, {a, b}, 5, "ID").y, 1060);
}
