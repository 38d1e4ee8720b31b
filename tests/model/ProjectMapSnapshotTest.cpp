/*
 * Checks that a project map survives the trip to JSON and back unchanged, and that incomplete or
 * mistyped JSON is refused instead of being filled with defaults. Most tests start from the one
 * filled map that sampleMap builds, change a single thing in it or in its JSON, and look at the
 * result. The rest cover the values worked out from a map, namely its web source and the concrete
 * path of a route, and the map's place inside a document payload.
 */
#include <gtest/gtest.h>

#include <regex>

#include "model/DocumentPayload.hpp"
#include "model/ProjectMapSnapshot.hpp"

using namespace vantora;

namespace {

// The expected text in WritesExactlyItsKeysAndReadsBackEqual spells out these values, so a change
// here needs the same change there. The bookmark, web source and catalogue address stay unset, and
// only the first route has a frameID, which shows how absent optional values are written.
ProjectMapSnapshot sampleMap() {
    ProjectMapSnapshot map;
    map.id = "A1";
    map.name = "shop";
    map.rootPath = "/home/me/shop";
    map.baseURL = "http://localhost:5173";
    map.scannedAt = 787654321.125;
    map.framework = "Next.js routes";
    map.routes = {
        ProjectRoute{.path = "/", .source = "app/page.tsx", .dynamic = false, .selected = true, .frameID = "F1",
                     .links = {"/about", "/blog/[slug]"}},
        ProjectRoute{.path = "/blog/[slug]", .source = "app/blog/[slug]/page.tsx", .dynamic = true,
                     .examplePath = "/blog/hello", .missing = true},
    };
    map.components = {ProjectComponent{.name = "Button", .source = "components/Button.tsx", .line = 3, .pages = {"/"}}};
    map.tokens = {ProjectToken{.name = "--brand", .value = "#ff6600", .source = "app/globals.css", .line = 12}};
    map.warnings = {"Skipped node_modules."};
    return map;
}

JSONValue mapJSON(const ProjectMapSnapshot& map) { return map.jsonValue(); }

} // namespace

TEST(ProjectMapSnapshot, DefaultsOfARecordBuiltInTheProgram) {
    const ProjectMapSnapshot map;
    // This is the pattern of a random (version 4) UUID in capitals: the third group starts with 4
    // and the fourth with 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(map.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << map.id;
    EXPECT_NE(ProjectMapSnapshot().id, map.id);
    EXPECT_EQ(map.baseURL, "http://localhost:3000");
    EXPECT_GT(map.scannedAt, 700000000.0);  // after 2023, in seconds since 2001
    EXPECT_TRUE(map.routes.empty());
    EXPECT_EQ(ProjectRoute().examplePath, "");
}

TEST(ProjectMapSnapshot, EffectiveWebSourceIsTheStoredOneOrOneMadeFromTheMap) {
    ProjectMapSnapshot map = sampleMap();
    // An empty name falls back to "Web project", while the id is still made from the map's own:
    // "project-" and "A1" give "project-A1".
    map.name = "";
    EXPECT_EQ(map.effectiveWebSource(), (ProjectWebSource{"project-A1", "Web project", "http://localhost:5173"}));
    map.name = "shop";
    EXPECT_EQ(map.effectiveWebSource().name, "shop");
    // A stored source wins as a whole; nothing of the map's name or baseURL is mixed into it.
    map.webSource = ProjectWebSource{"ws-9", "Staging", "https://staging.test"};
    EXPECT_EQ(map.effectiveWebSource(), *map.webSource);
}

TEST(ProjectRoute, ConcretePathOfStaticAndDynamicPages) {
    // An empty examplePath counts as none, so a dynamic route without one has no concrete path. A
    // static route returns its own path even when an example is set.
    EXPECT_EQ((ProjectRoute{.path = "/blog/[slug]", .dynamic = true}).concretePath(), std::nullopt);
    EXPECT_EQ((ProjectRoute{.path = "/blog/[slug]", .dynamic = true, .examplePath = "/blog/hello"}).concretePath(),
              "/blog/hello");
    EXPECT_EQ((ProjectRoute{.path = "/about", .dynamic = false, .examplePath = "/x"}).concretePath(), "/about");
}

TEST(ProjectMapSnapshot, WritesExactlyItsKeysAndReadsBackEqual) {
    const ProjectMapSnapshot map = sampleMap();
    const std::string text = *mapJSON(map).write(JSONWriteOptions::compact());
    // The comparison is exact, so an added, renamed or reordered key fails it. Keys are in
    // alphabetical order at each level. An unset frameID is left out, as in the second route,
    // whereas an empty examplePath or links list is still written.
    EXPECT_EQ(text,
              R"({"baseURL":"http://localhost:5173","components":[{"line":3,"name":"Button","pages":["/"],"source":"components/Button.tsx"}],)"
              R"("framework":"Next.js routes","id":"A1","name":"shop","rootPath":"/home/me/shop",)"
              R"("routes":[{"dynamic":false,"examplePath":"","frameID":"F1","links":["/about","/blog/[slug]"],"missing":false,"path":"/","selected":true,"source":"app/page.tsx"},)"
              R"({"dynamic":true,"examplePath":"/blog/hello","links":[],"missing":true,"path":"/blog/[slug]","selected":false,"source":"app/blog/[slug]/page.tsx"}],)"
              R"("scannedAt":787654321.125,"tokens":[{"line":12,"name":"--brand","source":"app/globals.css","value":"#ff6600"}],)"
              R"("warnings":["Skipped node_modules."]})");
    const auto read = ProjectMapSnapshot::fromJSON(*JSONValue::parse(text));
    ASSERT_TRUE(read.ok()) << read.error().description;
    EXPECT_EQ(read.value(), map);
}

TEST(ProjectMapSnapshot, BookmarkWebSourceAndCatalogueRoundTrip) {
    ProjectMapSnapshot map = sampleMap();
    // The length is passed because the text begins with a zero byte, and the constructor without a
    // length would stop there and give an empty string. The 20 bytes are 4 escaped ones, 15
    // characters and the literal's closing zero, so a larger number would read past its end.
    map.bookmark = std::string("\x00\x10\x80\xff bookmark bytes", 20);
    map.webSource = ProjectWebSource{"ws", "Dev", "http://127.0.0.1:3000"};
    map.catalogURL = "http://127.0.0.1:6006/catalog";
    // One third has no finite decimal form, so it reads back equal only if the writer puts out
    // enough digits to restore the same double.
    map.scannedAt = 1.0 / 3.0;
    const std::string text = *map.jsonValue().write(JSONWriteOptions::projectFile());
    const auto read = ProjectMapSnapshot::fromJSON(*JSONValue::parse(text));
    ASSERT_TRUE(read.ok()) << read.error().description;
    EXPECT_EQ(read.value(), map);
    EXPECT_EQ(read->bookmark, map.bookmark);
    EXPECT_EQ(read->scannedAt, 1.0 / 3.0);
}

TEST(ProjectMapSnapshot, EveryKeyButTheOptionalOnesIsRequired) {
    const JSONValue full = sampleMap().jsonValue();
    for (const char* key : {"id", "name", "rootPath", "baseURL", "scannedAt", "framework", "routes", "components",
                            "tokens", "warnings"}) {
        // A missing key and a null one are tried separately, each on a fresh copy, since a reader
        // could accept one and refuse the other.
        JSONValue missing = full;
        missing.erase(key);
        EXPECT_FALSE(ProjectMapSnapshot::fromJSON(missing).ok()) << key << " missing";
        JSONValue null = full;
        null.set(key, nullptr);
        EXPECT_FALSE(ProjectMapSnapshot::fromJSON(null).ok()) << key << " null";
    }
    // For these three, null means the same as not being there.
    for (const char* key : {"bookmark", "webSource", "catalogURL"}) {
        JSONValue null = full;
        null.set(key, nullptr);
        EXPECT_TRUE(ProjectMapSnapshot::fromJSON(null).ok()) << key << " null";
    }
}

TEST(ProjectMapSnapshot, MistypedOrMalformedContentFailsTheSnapshot) {
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"id", "1"},
        {"scannedAt", R"("2024-01-01")"},
        {"bookmark", R"("not base64")"},
        {"bookmark", "[1,2]"},
        {"webSource", R"({"id":"w","name":"n"})"},
        {"catalogURL", "false"},
        {"warnings", R"(["ok",3])"},
        {"routes", R"([{"path":"/","source":"a","dynamic":false,"examplePath":"","selected":false,"missing":false}])"},
        {"routes", R"([{"path":"/","source":"a","dynamic":0,"examplePath":"","selected":false,"missing":false,"links":[]}])"},
        {"routes", R"([{"path":"/","source":"a","dynamic":false,"examplePath":"","selected":false,"missing":false,"links":[],"frameID":4}])"},
        {"components", R"([{"name":"B","source":"b","line":2.5,"pages":[]}])"},
        {"components", R"([{"name":"B","source":"b","line":1e300,"pages":[]}])"},
        {"tokens", R"([{"name":"t","value":"v","source":"s"}])"},
        {"tokens", R"({"name":"t"})"},
    };
    for (const Case& c : cases) {
        // A fresh map for each case keeps one bad value from hiding whether the next is refused.
        JSONValue json = sampleMap().jsonValue();
        json.set(c.key, JSONValue::parse(c.value).value());
        EXPECT_FALSE(ProjectMapSnapshot::fromJSON(json).ok()) << c.key << " = " << c.value;
    }
}

TEST(ProjectRoute, FrameIDMayBeMissingOrNullAndUnknownKeysAreDropped) {
    // The closing brace is left off so that each case can append its extra key before adding it.
    const char* base = R"({"path":"/","source":"index.html","dynamic":false,"examplePath":"","selected":false,"missing":false,"links":[])";
    for (const char* extra : {"", R"(,"frameID":null)"}) {
        const auto route = ProjectRoute::fromJSON(*JSONValue::parse(std::string(base) + extra + "}"));
        ASSERT_TRUE(route.ok()) << extra;
        EXPECT_FALSE(route->frameID);
    }
    const auto route = ProjectRoute::fromJSON(*JSONValue::parse(std::string(base) + R"(,"future":1})"));
    ASSERT_TRUE(route.ok());
    // An unknown key does not fail the read, but it is lost when the route is written again.
    EXPECT_EQ(route->jsonValue().find("future"), nullptr);
}

TEST(ProjectMapSnapshot, EqualityComparesEveryFieldScanTimeIncluded) {
    const ProjectMapSnapshot map = sampleMap();
    ProjectMapSnapshot other = map;
    EXPECT_EQ(map, other);
    // Near 787654321 neighbouring doubles are about 0.0000001 apart, so adding 0.001 really
    // changes the value.
    other.scannedAt += 0.001;
    EXPECT_NE(map, other);
    other = map;
    other.routes[1].examplePath = "/blog/other";
    EXPECT_NE(map, other);
}

TEST(ProjectMapSnapshot, TravelsInsideThePayload) {
    DocumentPayload payload;
    payload.projectMap = sampleMap();
    const auto text = payload.encode();
    ASSERT_TRUE(text.ok());
    const auto read = DocumentPayload::decode(*text);
    ASSERT_TRUE(read.ok()) << read.error().description;
    EXPECT_EQ(read.value(), payload);
    // A snapshot lacking "warnings" fails the whole payload.
    JSONValue broken = payload.jsonValue();
    // The map is copied out, changed and set back, so the payload differs from a valid one by this
    // single key.
    JSONValue map = *broken.find("projectMap");
    map.erase("warnings");
    broken.set("projectMap", map);
    EXPECT_FALSE(DocumentPayload::fromJSON(broken).ok());
}
