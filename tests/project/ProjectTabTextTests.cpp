// The Project tab's texts and rules that need no window.

#include "project/ProjectTabText.hpp"

#include <gtest/gtest.h>

namespace vantora {
namespace {

namespace T = ProjectTabText;

ProjectRoute route(const std::string& path, const std::string& source, bool selected = false, bool missing = false) {
    ProjectRoute r;
    r.path = path;
    r.source = source;
    r.selected = selected;
    r.missing = missing;
    return r;
}

TEST(ProjectTabTextTest, SuggestedPathsFillDynamicSegments) {
    // A catch-all segment becomes two parts, example/page, while a single one gets a value that
    // depends on its name: slug gives example, userId gives 42 and category gives sample. Doubled
    // slashes become one.
    const std::pair<const char*, const char*> cases[] = {
        {"/blog/[slug]", "/blog/example"},   {"/docs/[...slug]", "/docs/example/page"},
        {"/users/[userId]", "/users/42"},    {"/", "/"},
        {"/shop/[category]/x", "/shop/sample/x"}, {"/[[...slug]]", "/example/page"},
        {"/a//b", "/a/b"},
    };
    for (const auto& [path, suggested] : cases) EXPECT_EQ(T::suggestedPath(path), suggested) << path;
}

TEST(ProjectTabTextTest, StatusLinesCountSelectedPresentPages) {
    ProjectMapSnapshot map;
    map.name = "shop";
    map.routes = {route("/", "app/page.tsx", true), route("/a", "app/a/page.tsx", true, true),
                  route("/b", "app/b/page.tsx")};
    // Only the number of records shows in the status, so empty ones will do.
    map.components.resize(4);
    map.tokens.resize(7);
    // "/a" is selected but missing, so it counts neither as selected nor among the 2 pages of the
    // status line.
    EXPECT_EQ(T::selectedCount(map), 1);
    EXPECT_EQ(T::status(map), "1 of 10 pages selected\nshop · 2 pages · 4 component candidates · 7 CSS variables");

    // An eleventh selected page shows as such (the tab then refuses to confirm).
    ProjectMapSnapshot eleven = map;
    eleven.routes.clear();
    for (int i = 0; i < 11; ++i) eleven.routes.push_back(route("/p" + std::to_string(i), "x", true));
    EXPECT_EQ(T::status(eleven).substr(0, T::status(eleven).find('\n')), "11 of 10 pages selected");

    // Copied from the map so that the scan keeps the 4 components and 7 variables, and only the
    // routes differ.
    ProjectMapSnapshot scan = map;
    scan.routes = {route("/", "x"), route("/a", "x"), route("/c", "x")};
    // "/a" was missing before, so it counts as new again, like "/c".
    EXPECT_EQ(T::scanSummary(map, scan), "Scan complete · 2 new pages · 4 components · 7 CSS variables");
}

TEST(ProjectTabTextTest, SearchLooksAtPathAndSourceInAnyCase) {
    const ProjectRoute blog = route("/blog/[slug]", "app/blog/[slug]/page.tsx");
    EXPECT_TRUE(T::matchesSearch(blog, "BLOG"));
    // The text searched is "/blog/[slug]app/blog/[slug]/page.tsx", so this query matches across
    // the join.
    EXPECT_TRUE(T::matchesSearch(blog, "]app/"));  // path followed directly by source
    EXPECT_TRUE(T::matchesSearch(blog, ""));
    EXPECT_FALSE(T::matchesSearch(blog, "about"));
    EXPECT_EQ(T::routeTitle(route("/old", "x", false, true)), "/old · missing");
}

} // namespace
} // namespace vantora
