// The project map builder: page addresses, merging a rescan with the map shown before, and the
// page frames and flow links a build writes into the store.

#include "model/JSONValue.hpp"
#include "model/WorkspaceStore.hpp"
#include "project/ProjectMapBuilder.hpp"

#include <gtest/gtest.h>

namespace vantora {
namespace {

namespace B = ProjectMapBuilder;

// The source and the dynamic flag follow from the path: "/" gives app/page.tsx, "/about" gives
// app/about/page.tsx, and a "[" anywhere makes the page dynamic.
ProjectRoute page(const std::string& path, bool selected = false) {
    ProjectRoute route;
    route.path = path;
    route.source = "app" + (path == "/" ? std::string() : path) + "/page.tsx";
    route.dynamic = path.find('[') != std::string::npos;
    route.selected = selected;
    return route;
}

// The default root is shared on purpose: two maps with the same root count as scans of one folder
// when they are merged, and a different root starts afresh.
ProjectMapSnapshot mapWith(std::vector<ProjectRoute> routes, const std::string& root = "/work/site") {
    ProjectMapSnapshot map;
    map.name = "site";
    map.rootPath = root;
    map.framework = "Next.js routes";
    map.routes = std::move(routes);
    return map;
}

// Gives the code of a ProjectMapError, or 0 when the action goes through. Any other exception
// escapes and fails the test.
int errorCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProjectMapError& error) {
        return error.code();
    }
    return 0;
}

TEST(ProjectMapBuilderTest, PageAddressesJoinTheSiteAndThePath) {
    EXPECT_EQ(B::pageURL("http://localhost:3000", "/"), "http://localhost:3000/");
    // The slash that ends the base and the one that starts the path become one, the base's own
    // folder /app stays, and the query and fragment of the page path are kept.
    EXPECT_EQ(B::pageURL("http://localhost:3000/app/", "/about?x=1#top"), "http://localhost:3000/app/about?x=1#top");
    EXPECT_EQ(B::pageURL("HTTPS://example.test", "/docs/intro.html"), "https://example.test/docs/intro.html");
    EXPECT_EQ(B::pageURL("http://[::1]:8080", "/a%20b"), "http://[::1]:8080/a%20b");

    // The first nine pairs have a bad site address: no http(s) scheme, user details, a query or
    // fragment, no host, or a space. The others have a bad path. "//cdn/x" would name another
    // host, and ".." is refused in its percent-encoded form too.
    const std::pair<const char*, const char*> refused[] = {
        {"localhost:3000", "/"},          {"http://user@localhost:3000", "/"}, {"http://u:p@localhost", "/"},
        {"http://localhost:3000?q=1", "/"}, {"http://localhost:3000#top", "/"}, {"ftp://localhost", "/"},
        {"http://", "/"},                 {"", "/"},                           {"http://local host", "/"},
        {"http://localhost:3000", "about"}, {"http://localhost:3000", "//cdn/x"}, {"http://localhost:3000", "/a/../b"},
        {"http://localhost:3000", "/a/%2E%2E/b"}, {"http://localhost:3000", "/a\\b"},
        {"http://localhost:3000", "/blog/[slug]"}, {"http://localhost:3000", ""},
        {"http://localhost:3000", "/a b"},
    };
    for (const auto& [base, path] : refused) {
        EXPECT_EQ(errorCode([&] { (void)B::pageURL(base, path); }), 2) << base << " + " << path;
    }
    try {
        (void)B::pageURL("ftp://host", "/");
    } catch (const ProjectMapError& error) {
        EXPECT_STREQ(error.what(), "Use an http(s) site address and concrete page paths beginning with /.");
    }
}

TEST(ProjectMapBuilderTest, AFirstScanSelectsTheFirstTenStaticPages) {
    std::vector<ProjectRoute> routes;
    // A dynamic page comes first, so the twelve static pages sit at indexes 1 to 12 and the ten
    // chosen ones at 1 to 10, that is /p0 to /p9. Dynamic pages neither get selected nor use up a
    // place.
    routes.push_back(page("/blog/[slug]"));
    for (int i = 0; i < 12; ++i) routes.push_back(page("/p" + std::to_string(i)));
    routes.push_back(page("/docs/[...slug]"));
    const ProjectMapSnapshot result = B::merged(mapWith(routes), std::nullopt);
    int selected = 0;
    for (std::size_t i = 0; i < result.routes.size(); ++i) {
        const bool expected = !result.routes[i].dynamic && i >= 1 && i <= 10;
        EXPECT_EQ(result.routes[i].selected, expected) << result.routes[i].path;
        selected += result.routes[i].selected;
    }
    EXPECT_EQ(selected, 10);
}

TEST(ProjectMapBuilderTest, ARescanOfTheSameFolderKeepsChoicesAndListsVanishedPagesLast) {
    // The map shown before carries every kind of choice a rescan has to keep: selection, frame id,
    // example path, site address, bookmark, catalog address and web source.
    ProjectMapSnapshot before = mapWith({page("/", true), page("/about", true), page("/blog/[slug]", true)});
    before.routes[1].frameID = "map-ABOUT";
    before.routes[2].examplePath = "/blog/hello";
    before.baseURL = "http://localhost:5173";
    before.bookmark = std::string("bm");
    before.catalogURL = "http://127.0.0.1:6006";
    before.webSource = ProjectWebSource{"S1", "site", "http://localhost:5173"};

    ProjectMapSnapshot scan = mapWith({page("/"), page("/blog/[slug]"), page("/new")});
    const ProjectMapSnapshot result = B::merged(scan, before);
    // A build makes the web source id from the map id, as "project-" plus the id, so frames built
    // earlier still match only if the id survives the rescan.
    EXPECT_EQ(result.id, before.id);
    EXPECT_EQ(result.baseURL, "http://localhost:5173");
    EXPECT_EQ(result.bookmark, before.bookmark);
    EXPECT_EQ(result.catalogURL, before.catalogURL);
    EXPECT_EQ(result.webSource, before.webSource);
    // Three scanned pages come in scan order, then /about, which the scan no longer found.
    ASSERT_EQ(result.routes.size(), 4u);
    EXPECT_EQ(result.routes[0].path, "/");
    EXPECT_TRUE(result.routes[0].selected);
    EXPECT_EQ(result.routes[1].examplePath, "/blog/hello");
    EXPECT_FALSE(result.routes[2].selected);  // /new: not chosen on a rescan
    EXPECT_EQ(result.routes[3].path, "/about");
    EXPECT_TRUE(result.routes[3].missing);
    EXPECT_FALSE(result.routes[3].selected);
    // The vanished page keeps its frame id, so that it gets the same frame back when a later scan
    // finds it again.
    EXPECT_EQ(result.routes[3].frameID, "map-ABOUT");

    // Found again: no longer missing.
    const ProjectMapSnapshot again = B::merged(mapWith({page("/"), page("/about")}), result);
    EXPECT_FALSE(again.routes[1].missing);
    EXPECT_EQ(again.routes[1].frameID, "map-ABOUT");

    // Another folder: every choice of the previous map goes.
    const ProjectMapSnapshot other = B::merged(mapWith({page("/"), page("/about")}, "/work/other"), before);
    EXPECT_NE(other.id, before.id);
    EXPECT_EQ(other.baseURL, "http://localhost:3000");
    EXPECT_FALSE(other.webSource);
    EXPECT_FALSE(other.bookmark);
    EXPECT_FALSE(other.routes[1].frameID);
    // This selection comes from the first-scan rule for static pages, not from the earlier map, in
    // which /about was selected as well.
    EXPECT_TRUE(other.routes[1].selected);
}

TEST(ProjectMapBuilderTest, BuildRefusesBadSelectionsBeforeWritingAnything) {
    // All the refused builds share this store, so the two checks after them show that none left a
    // frame or a map behind.
    WorkspaceStore store;
    std::vector<ProjectRoute> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back(page("/p" + std::to_string(i), true));
    // Code 3 covers both ends of the allowed range: no selected page here, and eleven in the next
    // line.
    EXPECT_EQ(errorCode([&] { (void)B::build(mapWith({page("/")}), store); }), 3);
    EXPECT_EQ(errorCode([&] { (void)B::build(mapWith(eleven), store); }), 3);
    try {
        (void)B::build(mapWith({page("/", true), page("/blog/[slug]", true)}), store);
        FAIL();
    } catch (const ProjectMapError& error) {
        EXPECT_EQ(error.code(), 4);
        EXPECT_STREQ(error.what(), "Enter the page URL to open for /blog/[slug].");
    }
    ProjectMapSnapshot badBase = mapWith({page("/", true)});
    badBase.baseURL = "ftp://x";
    EXPECT_EQ(errorCode([&] { (void)B::build(badBase, store); }), 2);
    EXPECT_TRUE(store.frames().empty());
    EXPECT_FALSE(store.projectMap());

    // With one page taken away the selection is exactly ten, which is still accepted.
    eleven.pop_back();
    EXPECT_EQ(B::build(mapWith(eleven), store).routes.size(), 10u);
    EXPECT_EQ(store.frames().size(), 10u);
}

TEST(ProjectMapBuilderTest, PageFramesFillAGridBelowTheLowestFrame) {
    WorkspaceStore store;
    std::vector<ProjectRoute> routes;
    for (int i = 0; i < 4; ++i) routes.push_back(page("/p" + std::to_string(i), true));
    const ProjectMapSnapshot built = B::build(mapWith(routes), store);
    ASSERT_EQ(store.frames().size(), 4u);
    // Three columns are filled before a new row starts. Columns are 1440 apart, a width of 1280
    // and a gap of 160. The second row starts at 80 + 800 + 220 = 1100.
    const std::pair<double, double> expected[] = {{80, 80}, {1520, 80}, {2960, 80}, {80, 1100}};
    for (int i = 0; i < 4; ++i) {
        const FrameModel& frame = store.frames()[i];
        EXPECT_EQ(frame.x, expected[i].first);
        EXPECT_EQ(frame.y, expected[i].second);
        EXPECT_EQ(frame.w, 1280);
        EXPECT_EQ(frame.h, 800);
        EXPECT_EQ(frame.label, "/p" + std::to_string(i));
        EXPECT_EQ(frame.url, "http://localhost:3000/p" + std::to_string(i));
        EXPECT_EQ(frame.num, i + 1);
        EXPECT_EQ(frame.id, built.routes[i].frameID);
        // An rfind that may only match at position 0 is a test for the prefix. The 36 characters
        // after it are the length of a UUID written with hyphens.
        EXPECT_EQ(frame.id.rfind("map-", 0), 0u);
        EXPECT_EQ(frame.id.size(), 4u + 36u);
        ASSERT_TRUE(frame.extras.count("webSourceID"));
        EXPECT_EQ(*frame.extras.at("webSourceID").asString(), "project-" + built.id);
    }
    EXPECT_EQ(built.webSource, (ProjectWebSource{"project-" + built.id, "site", "http://localhost:3000"}));
    EXPECT_EQ(store.projectMap(), built);

    // On a canvas whose lowest frame ends at y = 900, row 0 starts at 1060.
    WorkspaceStore other;
    FrameModel existing;
    existing.id = "f1";
    existing.url = "https://example.test";
    existing.y = 100;
    existing.h = 800;
    existing.w = 100;
    existing.num = 1;
    other.createFrame(existing);
    (void)B::build(mapWith({page("/", true)}), other);
    EXPECT_EQ(other.frames().front().y, 1060);  // the new page frame lies on top
    EXPECT_EQ(other.frames().front().x, 80);
}

TEST(ProjectMapBuilderTest, LinksFollowPagesAndStaleOnesGo) {
    WorkspaceStore store;
    ProjectRoute home = page("/", true);
    // Of these four only "/about#team" makes a link, as its fragment is ignored. "/" points to the
    // page itself, "/blog/hello" differs from the example path /blog/other, and "/nowhere" has no
    // page.
    home.links = {"/", "/about#team", "/blog/hello", "/nowhere"};
    ProjectRoute about = page("/about", true);
    // The query is ignored as well, so this reaches the home page.
    about.links = {"/?ref=about"};
    ProjectRoute post = page("/blog/[slug]", true);
    post.examplePath = "/blog/other";
    ProjectMapSnapshot built = B::build(mapWith({home, about, post}), store);
    const std::string prefix = B::linkPrefix(built);
    // The frame ids are read from the map the build returns, because the build is what fills them
    // in for the selected pages.
    const std::string h = *built.routes[0].frameID;
    const std::string a = *built.routes[1].frameID;
    // Reads the store anew on each call, so the checks below see the links in their present order.
    auto linkIDs = [&] {
        std::vector<std::string> ids;
        for (const auto& link : store.links()) ids.push_back(link.id);
        return ids;
    };
    // A link made by a build is named by the map's prefix, the frame it leaves and the frame it
    // reaches, so the same pair of pages gets the same id in each build.
    EXPECT_EQ(linkIDs(), (std::vector<std::string>{prefix + h + "-" + a, prefix + a + "-" + h}));
    EXPECT_EQ(store.links()[0].fromSide, LinkSide::right);
    EXPECT_EQ(store.links()[0].toSide, LinkSide::left);

    // The example path makes /blog/hello reach the dynamic page.
    built.routes[2].examplePath = "/blog/hello";
    built.baseURL = "http://localhost:4000";
    // A link the user drew survives.
    LinkModel user;
    // This id lacks the map's prefix, unlike those of the links a build makes.
    user.id = "user-link";
    user.fromId = a;
    user.toId = *built.routes[2].frameID;
    user.fromSide = LinkSide::bottom;
    user.toSide = LinkSide::top;
    store.createLink(user);
    const std::size_t framesBefore = store.frames().size();
    // The returned map goes back in with its frame ids, so the existing frames are updated in
    // place.
    built = B::build(built, store);
    EXPECT_EQ(store.frames().size(), framesBefore);  // building again makes no new frame
    EXPECT_EQ(store.frame(h)->url, "http://localhost:4000/");  // addresses follow the base
    const std::string p = *built.routes[2].frameID;
    // The links that still hold keep their places, the user's link follows, and the new one to the
    // blog page comes last.
    EXPECT_EQ(linkIDs(), (std::vector<std::string>{prefix + h + "-" + a, prefix + a + "-" + h, "user-link",
                                                   prefix + h + "-" + p}));

    // /about vanishes in a rescan: its links go, its frame stays, the user's link stays.
    ProjectMapSnapshot rescan = mapWith({page("/"), page("/blog/[slug]")});
    // The helper makes pages without links, so the home page gets its old ones again. They still
    // name /about, which shows that a link to a missing page is dropped.
    rescan.routes[0].links = home.links;
    ProjectMapSnapshot merged = B::merged(rescan, built);
    EXPECT_TRUE(merged.routes.back().missing);
    built = B::build(merged, store);
    EXPECT_EQ(linkIDs(), (std::vector<std::string>{"user-link", prefix + h + "-" + p}));
    EXPECT_TRUE(store.frame(a));
}

TEST(ProjectMapBuilderTest, AFrameTheUserDeletedIsMadeAgainUnderItsId) {
    WorkspaceStore store;
    ProjectMapSnapshot built = B::build(mapWith({page("/", true), page("/about", true)}), store);
    const std::string about = *built.routes[1].frameID;
    store.deleteFrame(about);
    // The route still holds the id of the deleted frame, and the build makes a frame under that
    // id.
    built = B::build(built, store);
    ASSERT_TRUE(store.frame(about));
    // Only new frames take grid places. Home still has its frame, so /about goes to the first
    // column at 80 and not to the second at 1520.
    EXPECT_EQ(store.frame(about)->x, 80);  // the first frame this build made
}

} // namespace
} // namespace vantora
