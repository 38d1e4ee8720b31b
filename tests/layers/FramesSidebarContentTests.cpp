// What the frames sidebar lists, without a window: entries, kinds and reference marks, section
// and source groups, the order of the rows, the source menu and texts, and the drop rules.

#include "layers/FramesSidebarContent.hpp"
#include "model/JSONValue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vantora;

namespace {

// Builds frames, sections and a project map in memory and checks the sidebar's content as plain
// values. Most tests pass them to FramesSidebarContent::build, which yields entries, section
// entries and an optional source entry; planRows then turns that content into the visible rows,
// which rowsText writes as short strings. The menu texts, the drop position and the reordering are
// functions tested on their own. Membership in a section follows from coordinates, so the
// positions given to the helpers decide which group a frame lands in.
FrameModel frame(std::string id, double x = 0, double y = 0, std::string url = "https://a.test") {
    FrameModel f;
    f.id = id;
    f.label = id;
    f.url = std::move(url);
    f.x = x;
    f.y = y;
    f.w = 100;
    f.h = 100;
    return f;
}

SectionModel section(std::string id, Rect rect, bool collapsed = false) {
    SectionModel s;
    s.id = id;
    s.name = "Section " + id;
    s.rect = rect;
    s.collapsed = collapsed;
    return s;
}

// The source's id is what ties frames to the group: a frame belongs when its webSourceID extra
// holds the same id, as sourceFrame sets it.
ProjectMapSnapshot mapWithSource(const std::string& sourceID) {
    ProjectMapSnapshot map;
    map.name = "Shop";
    map.webSource = ProjectWebSource{sourceID, "Shop", "http://localhost:3000"};
    return map;
}

// The default x of 5000 keeps the frame clear of the sections used here, because a frame inside a
// section is listed there and not in the source group.
FrameModel sourceFrame(std::string id, const std::string& sourceID, double x = 5000) {
    FrameModel f = frame(std::move(id), x);
    f.extras["webSourceID"] = JSONValue(sourceID);
    return f;
}

// The rows as text: "S:<id>", "source", "F:<id>" or "  F:<id>" (indented).
std::vector<std::string> rowsText(const FramesSidebarContent& content, bool expanded = true) {
    std::vector<std::string> out;
    // The expanded flag concerns only the source group; whether a section is collapsed is part of
    // the content itself.
    for (const auto& row : planRows(content, expanded)) {
        switch (row.kind) {
        // The row's index points into sectionEntries here but into entries for a frame row, so the
        // kind must be checked before the index is used.
        case FramesSidebarRowPlan::Kind::section: out.push_back("S:" + content.sectionEntries[row.index].id); break;
        case FramesSidebarRowPlan::Kind::source: out.push_back("source"); break;
        case FramesSidebarRowPlan::Kind::frame:
            out.push_back(std::string(row.indented ? "  " : "") + "F:" + content.entries[row.index].id);
            break;
        }
    }
    return out;
}

using Rows = std::vector<std::string>;

} // namespace

TEST(FramesSidebarContent, RowsShowTheFrameKindsIconAndText) {
    FrameModel image = frame("i", 0, 0, "vt-github://owner/repo/index.html");
    // The address alone would make this a GitHub frame, as it does for g below. The image flag
    // takes precedence over it.
    image.isImage = true;
    FrameModel pdf = frame("p", 0, 0, "image://Report");
    pdf.isImage = true;
    // A PDF page is still listed as a plain image, even with this extra set.
    pdf.extras["pdfPage"] = JSONValue::object({});
    const FrameModel github = frame("g", 0, 0, "vt-github://owner/repo/index.html");
    // The scheme is matched with its case, so the upper case form falls through to the web kind.
    const FrameModel upper = frame("u", 0, 0, "VT-GITHUB://owner/repo");
    const auto content = FramesSidebarContent::build({image, pdf, github, upper, frame("w")}, {}, std::nullopt);
    ASSERT_EQ(content.entries.size(), 5u);
    const std::pair<std::string_view, std::string_view> picture{"photo", "Image"}, web{"globe", "Web"},
        repository{"chevron.left.forwardslash.chevron.right", "GitHub"};
    // In the order the frames are passed to build, since entries keep that order: i, p, g, u, w.
    const std::vector<std::pair<std::string_view, std::string_view>> expected{picture, picture, repository, web, web};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FramesSidebarEntry& entry = content.entries[i];
        EXPECT_EQ(std::pair(entry.kindSymbol, entry.kindText), expected[i]) << entry.id;
    }
}

TEST(FramesSidebarContent, OnlyAReferenceFrameInsideItsSectionIsStarred) {
    FrameModel inside = frame("in", 10, 10);
    // With no label between them, the star and the dot are separated by two spaces in the expected
    // text.
    inside.label = "";
    const FrameModel outside = frame("out", 900, 900);
    SectionModel a = section("a", {0, 0, 400, 400});
    a.referenceFrameID = "in";
    SectionModel b = section("b", {2000, 2000, 400, 400});
    // The section names this frame, but the frame stands at 900 and the section begins at 2000, so
    // the reference gives no star.
    b.referenceFrameID = "out";
    const auto content = FramesSidebarContent::build({inside, outside}, {a, b}, std::nullopt);
    EXPECT_EQ(content.entries[0].label, "\u2605  \u00B7 Reference") << "even with an empty label";
    EXPECT_EQ(content.entries[1].label, "out");
}

TEST(FramesSidebarContent, RowsFollowTheStoreOrderWithSectionsAndTheSourceGroup) {
    struct Case {
        const char* name;
        std::vector<FrameModel> frames;
        std::vector<SectionModel> sections;
        bool withMap;
        bool expanded;
        Rows rows;
    };
    const std::string src = "SRC";
    // Covers 0 to 1000 both ways. Frames at 10 or 20 lie inside it, while those at 3000 or 5000
    // lie outside.
    const SectionModel s1 = section("s1", {0, 0, 1000, 1000});
    const SectionModel collapsed = section("s1", {0, 0, 1000, 1000}, true);
    // Lies far from every frame, so it has no first frame to stand at and its row moves to the
    // end.
    const SectionModel empty = section("e", {-9000, -9000, 10, 10});
    // Sections and the source group place their frames differently. A section gathers its frames
    // at the first one: with B and D inside, the order A, B, C, D is shown as A, section, B, D, C.
    // The source row also stands at its first frame, but its later frames keep their own places,
    // so A, B, C with A and C in the group stays in that order and only the indent marks
    // membership.
    const std::vector<Case> cases = {
        {"plain frames", {frame("A", 3000), frame("B", 3000), frame("C", 3000)}, {}, false, true, {"F:A", "F:B", "F:C"}},
        {"a section stands at its first frame",
         {frame("A", 3000), frame("B", 10, 10), frame("C", 3000), frame("D", 20, 20)},
         {s1}, false, true, {"F:A", "S:s1", "  F:B", "  F:D", "F:C"}},
        {"a collapsed section lists no frames",
         {frame("A", 10, 10), frame("B", 20, 20), frame("C", 3000), frame("D", 3000)},
         {collapsed}, false, true, {"S:s1", "F:C", "F:D"}},
        {"empty sections come last, after the source row",
         {frame("A", 3000)}, {empty}, true, true, {"F:A", "source", "S:e"}},
        {"group and ungrouped frames alternate",
         {sourceFrame("A", src), frame("B", 3000), sourceFrame("C", src)}, {}, true, true,
         {"source", "  F:A", "F:B", "  F:C"}},
        {"a collapsed group keeps the other frames",
         {sourceFrame("A", src), frame("B", 3000), sourceFrame("C", src)}, {}, true, false, {"source", "F:B"}},
        {"a frame in a section is never in the group",
         {sourceFrame("A", src, 10), sourceFrame("B", src)}, {s1}, true, true, {"S:s1", "  F:A", "source", "  F:B"}},
    };
    for (const auto& c : cases) {
        // Without a map there is no source group, so nullopt is passed and no source row can
        // appear.
        const auto content = FramesSidebarContent::build(
            c.frames, c.sections, c.withMap ? std::optional<ProjectMapSnapshot>(mapWithSource(src)) : std::nullopt);
        EXPECT_EQ(rowsText(content, c.expanded), c.rows) << c.name;
    }
}

TEST(FramesSidebarContent, TheSmallerOfTwoSectionsHoldsTheFrame) {
    // The frame lies inside both sections. The smaller one is listed second, so picking the first
    // section that contains the frame would fail.
    const auto content = FramesSidebarContent::build(
        {frame("A", 10, 10)}, {section("big", {0, 0, 2000, 2000}), section("small", {0, 0, 500, 500})}, std::nullopt);
    EXPECT_TRUE(content.sectionEntries[0].frameIDs.empty());
    EXPECT_EQ(content.sectionEntries[1].frameIDs, std::vector<std::string>{"A"});
}

TEST(FramesSidebarContent, RoutesAddTheirFramesToTheGroupEvenWhenNoSuchFrameExists) {
    ProjectMapSnapshot map = mapWithSource("SRC");
    ProjectRoute route;
    route.path = "/";
    // No frame has this id. The route alone puts it into the group's id set, while rows are
    // planned only for frames that exist.
    route.frameID = "ghost";
    map.routes.push_back(route);
    const auto content = FramesSidebarContent::build({frame("A")}, {}, map);
    ASSERT_TRUE(content.sourceEntry);
    EXPECT_TRUE(content.sourceEntry->frameIDs.contains("ghost"));
    // A carries no webSourceID, so it is a plain row, and the source row follows it because no
    // listed frame belongs to the group.
    EXPECT_EQ(rowsText(content), (Rows{"F:A", "source"})) << "nothing visible for the missing frame";
}

TEST(FramesSidebarContent, AMoveInsideASectionChangesNothingButLeavingItDoes) {
    const std::vector<SectionModel> sections{section("s1", {0, 0, 1000, 1000})};
    std::vector<FrameModel> frames{frame("A", 10, 10), frame("B", 3000)};
    const auto before = FramesSidebarContent::build(frames, sections, std::nullopt);
    // The frame now spans 200 to 300, still within the section's 1000. The content holds no
    // positions, so the two builds compare equal.
    frames[0].x = 200;
    EXPECT_EQ(FramesSidebarContent::build(frames, sections, std::nullopt), before);
    // At 5000 the frame is outside the section, which changes the section's frame list and with it
    // the content.
    frames[0].x = 5000;
    EXPECT_NE(FramesSidebarContent::build(frames, sections, std::nullopt), before);
}

TEST(FramesSidebarContent, TheSourceMenuAndTextsFollowTheStatus) {
    using S = FramesSidebarSourceStatus;
    // An empty item in the menu list stands for a separator and is written as a dash.
    auto titles = [](S status) {
        std::vector<std::string> out;
        for (const auto& item : FramesSidebarText::menuItems(status))
            out.push_back(item ? std::string(FramesSidebarText::menuTitle(*item)) : "-");
        return out;
    };
    EXPECT_EQ(titles(S::checking), (Rows{"Start Server", "Retry Connection", "-", "Change Address\u2026", "Open in Browser"}));
    // Checking and offline share one menu; only their tooltips differ.
    EXPECT_EQ(titles(S::offline), titles(S::checking));
    EXPECT_EQ(titles(S::starting), (Rows{"Stop Server", "-", "Change Address\u2026", "Open in Browser"}));
    EXPECT_EQ(titles(S::online), (Rows{"Reload All Frames", "-", "Change Address\u2026", "Open in Browser"}));
    // Only a managed server that is online offers both restart and stop; the plain online menu has
    // neither.
    EXPECT_EQ(titles(S::managedOnline), (Rows{"Restart Server", "Stop Server", "-", "Reload All Frames", "-",
                                              "Change Address\u2026", "Open in Browser"}));
    const std::string address = "http://localhost:3000";
    EXPECT_EQ(FramesSidebarText::statusTooltip(S::checking, address), "Checking http://localhost:3000");
    EXPECT_EQ(FramesSidebarText::statusTooltip(S::starting, address), "Starting server\u2026");
    EXPECT_EQ(FramesSidebarText::statusTooltip(S::online, address), "Online");
    EXPECT_EQ(FramesSidebarText::statusTooltip(S::managedOnline, address), "Online \u00B7 managed by Vantora Studio");
    EXPECT_EQ(FramesSidebarText::statusTooltip(S::offline, address), "No server is responding at http://localhost:3000");
    EXPECT_EQ(FramesSidebarText::sectionAccessibilityLabel("Checkout", 1), "Section Checkout, 1 frames");
}

TEST(FramesSidebarContent, ADropGoesBeforeTheFirstRowWhoseMiddleIsBelowThePointer) {
    // Each pair is a row's top and bottom, so the middles are 14, 44 and 74. A pointer at 5 is
    // above 14 and gives index 0. One at 20 has passed 14 but not 44 and gives index 1, with the
    // line at that row's top, 30.
    const std::vector<std::pair<double, double>> rows{{0, 28}, {30, 58}, {60, 88}};
    EXPECT_EQ(proposeDrop(rows, 5).index, 0u);
    EXPECT_EQ(proposeDrop(rows, 5).lineY, 0);
    EXPECT_EQ(proposeDrop(rows, 20).index, 1u);
    EXPECT_EQ(proposeDrop(rows, 20).lineY, 30);
    // The pointer is past every middle, so the index equals the number of rows, one beyond the
    // last. Code using it must not read a row there.
    EXPECT_EQ(proposeDrop(rows, 200).index, 3u);
    EXPECT_EQ(proposeDrop(rows, 200).lineY, 88) << "below the last row: at its bottom edge";
    EXPECT_EQ(proposeDrop({}, 42).index, 0u);
    // With no rows there is no edge to draw at, so the line stays at the pointer's own position.
    EXPECT_EQ(proposeDrop({}, 42).lineY, 42);
}

TEST(FramesSidebarContent, ReorderingPutsTheDraggedFrameBeforeTheTarget) {
    struct Case {
        // entries is the full stored order and shown the part that has rows. The index counts
        // positions in shown with the dragged frame still in it, and the result always covers all
        // entries.
        Rows entries, shown;
        std::string dragged;
        std::size_t index;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {{"A", "B", "C"}, {"A", "B", "C"}, "C", 0, {"C", "A", "B"}},
        {{"A", "B", "C"}, {"A", "B", "C"}, "A", 3, {"B", "C", "A"}},
        {{"A", "B", "C"}, {"A", "B", "C"}, "A", 0, {"A", "B", "C"}},
        {{"A", "B", "C", "D"}, {"A", "B", "C", "D"}, "D", 2, {"A", "B", "D", "C"}},
        // A, B in a collapsed section: only C and D are shown.
        {{"A", "B", "C", "D"}, {"C", "D"}, "D", 0, {"A", "B", "D", "C"}},
    };
    for (const auto& c : cases) {
        // The index is first resolved to a frame, then applied to the full order. In the last case
        // index 0 of C, D means C, so D goes before C and the hidden A and B keep their places.
        // Index 3 of three rows means the end, and A dropped at its own index 0 changes nothing.
        EXPECT_EQ(reorderedFrameIDs(c.entries, c.shown, c.dragged, c.index), c.expected) << c.dragged << " at " << c.index;
    }
}
