// Links and sections on a real canvas, driven with real X input where a person would use the
// pointer: a link dragged out of a card's handle, selected, bent and deleted; sections created
// around the selection, renamed, moved with their frames, resized and collapsed. Each store
// change is checked with its undo step.

#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasTest.hpp"
#include "canvas/arrangement/ArrangementCommands.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "canvas/comments/CommentPressInteraction.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/links/LinkToolInteraction.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"
#include "frames/FrameCardView.hpp"
#include "layers/SectionLayerView.hpp"
#include "layers/LinkOrthogonalMath.hpp"
#include "layers/LinkRouteCache.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"

#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include <X11/keysym.h>

#include <cmath>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;
using test::PrivateDisplay;
using test::XInput;

namespace {

// A test puts cards and links in the store, clears the undo stack, calls show() to open the canvas
// in a window and then sends input. Input travels through the X server, so its effect is seen only
// after the main loop has run; hence the waits between an action and its check.
class LinksAndSectionsTest : public test::CanvasTest {
protected:
    void SetUp() override {
        // The private display has to be up before the base fixture and the input device are set
        // up, or they would have no server of their own to use.
        ASSERT_TRUE(PrivateDisplay::ensure()) << "cannot start a private X server";
        test::CanvasTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before going on.
        if (HasFatalFailure()) return;
        inputDevice = std::make_unique<XInput>();  // on the private display
    }
    UndoManager& undo() { return document->undoManager(); }

    // Three cards in a row at scale 1: a and b with c between them, lower than both.
    void threeCards(ViewportModel viewport = {1, 40, 100, {}}) {
        // The cards measure 202 × 185, 62 × 135 and 202 × 185. A straight line from the middle of
        // a's right side to the middle of b's left side would run at y = 92.5, and c covers y from
        // 30 to 165, so a link from a to b has to go round c.
        store().createFrame(webFrame("a", "https://a.test", 0, 0, 200, 150));
        store().createFrame(webFrame("c", "https://c.test", 300, 30, 60, 100));
        store().createFrame(webFrame("b", "https://b.test", 500, 0, 200, 150));
        store().setViewport(viewport);
        // Creating the cards records undo steps; clearing them lets a test count its own from
        // zero.
        undo().removeAllActions();
    }
    // Call this after the store holds its cards. It waits for a mapped window and a canvas with a
    // width, since pointer positions are meaningless before layout, and then gives the window the
    // keyboard focus.
    void show(int width = 900, int height = 700) {
        canvas = std::make_unique<CanvasHost>(document, *preferences);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(width, height);
        window->set_child(*canvas);
        window->present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return window->get_mapped() && canvas->get_width() > 0; }));
        inputDevice->focusWindow(*window);
    }
    // World to canvas coordinates: scale first, then pan. With the default viewport of threeCards,
    // world (0, 92.5) becomes (40, 192.5).
    Point screen(Point world) const {
        const auto& v = document->workspace().viewport();
        return {world.x * v.scale + v.panX, world.y * v.scale + v.panY};
    }
    FrameCardView* card(const std::string& id) { return canvas->bridge().frameManager().card(id); }
    // Drags with the primary button from one canvas point to another in a few steps.
    void drag(Gtk::Widget& on, Point from, Point to, int steps = 6) {
        inputDevice->moveTo(on, from.x, from.y);
        inputDevice->press();
        for (int i = 1; i <= steps; ++i) {
            inputDevice->moveTo(on, from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
        }
        inputDevice->release();
    }

    std::unique_ptr<XInput> inputDevice;
};

// Whether any segment of the polyline passes through the rectangle's inside.
bool crosses(const std::vector<Point>& route, const Rect& rect) {
    // Writing i + 1 < size keeps the unsigned arithmetic from wrapping for an empty route; a route
    // of no or one point has no segments and crosses nothing.
    for (std::size_t i = 0; i + 1 < route.size(); ++i) {
        if (LinkOrthogonalMath::segmentCrossesInterior(route[i], route[i + 1], rect)) return true;
    }
    return false;
}

// XTest input reaches GTK with the X server's own timestamps: on a busy machine the two clicks
// of a double click can land further apart than the desktop's double-click time. The tests that
// double-click give it a few seconds, and put the setting back after.
struct GenerousDoubleClickTime {
    // Holds the desktop's own value from construction to destruction.
    int previous = 0;
    // Reads the old value before replacing it. The settings object belongs to the default display,
    // so this is created inside a test body, after SetUp has run.
    GenerousDoubleClickTime() {
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &previous, nullptr);
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 5000, nullptr);
    }
    // Runs as well when a failed ASSERT leaves the test early, so the long time does not leak into
    // the following tests.
    ~GenerousDoubleClickTime() { g_object_set(gtk_settings_get_default(), "gtk-double-click-time", previous, nullptr); }
};

} // namespace

// The limit of eight is part of the hit area: 8 and −8 hit, 8.2 misses. Distances are in screen
// points from the drawn line.
TEST_F(LinksAndSectionsTest, ALinkIsHitWithinEightPointsOfItsRoute) {
    ASSERT_TRUE(inputDevice->ok());
    threeCards();
    LinkModel model = test::link("l1", "a", "b");
    store().createLink(model);
    show();
    LinkLayerView& layer = canvas->linkLayer();
    ASSERT_EQ(layer.links().size(), 1u);
    const auto route = layer.screenRoute(layer.links().front()).points;
    // Points 2 and 3 are used below, so the route needs at least four.
    ASSERT_GE(route.size(), 4u);
    // The middle of the segment that passes c, and points straight off it.
    const Point a = route[2], b = route[3];
    const Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const bool horizontal = std::abs(a.y - b.y) < 0.01;
    struct Case {
        double offset;
        bool hit;
    } cases[] = {{0, true}, {7.9, true}, {8, true}, {-8, true}, {8.2, false}, {-12, false}};
    for (const auto& c : cases) {
        // Moves the test point at right angles to the segment, whichever way that runs, so the
        // offset is its distance from the line.
        const Point p = horizontal ? Point{mid.x, mid.y + c.offset} : Point{mid.x + c.offset, mid.y};
        EXPECT_EQ(layer.linkId(p).has_value(), c.hit) << c.offset;
        // GTK must give the same answer as linkId, because GTK uses it to decide which widget gets
        // the press. If they differed, the layer could swallow presses meant for the cards or
        // sections below.
        EXPECT_EQ(gtk_widget_contains(GTK_WIDGET(layer.gobj()), p.x, p.y) != 0, c.hit) << c.offset;
    }
    // A press off the link reaches the layers below: empty canvas is not the link layer's.
    const Point off = horizontal ? Point{mid.x, mid.y + 30} : Point{mid.x + 30, mid.y};
    // Picking starts at the canvas, the way a real press is delivered, and shows that 30 points
    // off the line another widget is found, while on the line it is the link layer.
    GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(canvas->gobj()), off.x, off.y, GTK_PICK_DEFAULT);
    EXPECT_NE(picked, GTK_WIDGET(layer.gobj()));
    picked = gtk_widget_pick(GTK_WIDGET(canvas->gobj()), mid.x, mid.y, GTK_PICK_DEFAULT);
    EXPECT_EQ(picked, GTK_WIDGET(layer.gobj()));
}

TEST_F(LinksAndSectionsTest, ClickingALinkSelectsItDraggingABendMovesItAndDeletingRemovesItEachOneUndoStep) {
    ASSERT_TRUE(inputDevice->ok());
    threeCards();
    store().createLink(test::link("l1", "a", "b"));
    undo().removeAllActions();
    show();
    // A frame is selected first so that the click on the link has a selection to clear.
    canvas->selectFrame("a");
    LinkLayerView& layer = canvas->linkLayer();
    auto route = layer.screenRoute(layer.links().front());
    ASSERT_TRUE(route.bends);
    ASSERT_EQ(route.bends->size(), 3u) << "out, across past c, back in";
    const Point a = route.points[2], b = route.points[3];
    // The three bends belong to three segments that can slide, and this is the middle one. The x
    // is rounded down to put the pointer on a whole pixel.
    const Point mid{std::floor((a.x + b.x) / 2), a.y};
    ASSERT_LT(std::abs(a.y - b.y), 0.01) << "the segment past c is horizontal";

    // Hover shows the highlight; a click selects and clears the frame selection.
    inputDevice->moveTo(layer, mid.x, mid.y + 3);
    // The motion event arrives through the X server, so the hover is awaited and not read straight
    // away. The pointer is 3 points off the line, inside the 8 allowed.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->selection().hoveredLinkID() == std::optional<std::string>("l1"); }));
    EXPECT_TRUE(layer.links().front().hovered);
    inputDevice->press();
    inputDevice->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->selection().linkID() == std::optional<std::string>("l1"); }));
    EXPECT_TRUE(canvas->selection().frameIDs().empty());
    EXPECT_TRUE(layer.links().front().selected);
    EXPECT_FALSE(layer.links().front().hovered) << "a selected link never shows the hover look";
    EXPECT_EQ(undo().undoCount(), 0u) << "selecting records nothing: " << undo().undoActionName();

    // Drag that segment 40 points further out: one store change at release, whole points.
    const double before = (*route.bends)[1];
    // The row through the middle of the cards is world y 92.5, screen y 192.5. A segment above it
    // is pushed up and one below it is pushed down, so the drag leads away from c and not into it.
    const double outward = a.y < screen({0, 92.5}).y ? -40 : 40;
    test::runMainLoopFor(600ms);  // past the double-click time: the next press is a new click
    inputDevice->moveTo(layer, mid.x, mid.y);
    inputDevice->press();
    // The moves are given relative to the canvas, 10 points at a time, and lead 40 points away
    // from the stored route; the drag has to go on although the pointer has left the line that was
    // pressed.
    for (int i = 1; i <= 4; ++i) inputDevice->moveTo(*canvas, mid.x, mid.y + outward * i / 4);
    EXPECT_TRUE(layer.isDraggingBend());
    EXPECT_TRUE(store().links().front().extras.find("bends") == store().links().front().extras.end())
        << "nothing is written while dragging";
    inputDevice->release();
    // The release is what writes the bends, and it too arrives only once the main loop runs.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().links().front().bends().has_value(); }));
    const auto bends = *store().links().front().bends();
    ASSERT_EQ(bends.size(), 3u);
    // Bends alternate between axes: the first and last are x values, the middle one is a y value.
    // So the pan taken off is 100 here and 40 for the first bend. Dragging one bend stores all
    // three, since the link has no stored bends to keep until then.
    EXPECT_EQ(bends[1], std::round(before + outward) - 100) << "world y = screen y − pan y at scale 1";
    EXPECT_EQ(bends[0], (*route.bends)[0] - 40) << "the other bends are frozen where they were";
    EXPECT_EQ(undo().undoCount(), 1u);
    EXPECT_EQ(undo().undoActionName(), "Move Link Bend");
    route = layer.screenRoute(layer.links().front());
    EXPECT_DOUBLE_EQ(route.points[2].y, std::round(before + outward)) << "drawn through the new bend";

    // Delete removes the selected link and takes the key; with nothing selected it does not.
    EXPECT_TRUE(canvas->linkTool().deleteSelectedLink());
    EXPECT_TRUE(store().links().empty());
    EXPECT_FALSE(canvas->selection().linkID());
    EXPECT_FALSE(canvas->linkTool().deleteSelectedLink());
    EXPECT_EQ(undo().undoCount(), 2u);
    EXPECT_EQ(undo().undoActionName(), "Delete Link");
    // Steps are undone newest first: the first undo brings the link back as it was when deleted,
    // bends included, and the second takes back the bend and leaves the automatic route.
    undo().undo();
    ASSERT_EQ(store().links().size(), 1u);
    EXPECT_TRUE(store().links().front().bends().has_value()) << "the link comes back with its bends";
    undo().undo();
    EXPECT_FALSE(store().links().front().bends().has_value());
}

TEST_F(LinksAndSectionsTest, DoubleClickingALinkWithBendsReturnsItToTheAutomaticRoute) {
    GenerousDoubleClickTime doubleClickTime;
    ASSERT_TRUE(inputDevice->ok());
    threeCards();
    LinkModel model = test::link("l1", "a", "b");
    store().createLink(model);
    show();
    LinkLayerView& layer = canvas->linkLayer();
    // Kept as the route to return to; it is taken before any bends are stored.
    const auto automatic = layer.screenRoute(layer.links().front()).points;
    // screenRoute gives bends in screen points, while the store keeps them in world units, so they
    // are converted before being changed and written.
    std::vector<double> world = layer.toWorld(*layer.screenRoute(layer.links().front()).bends, LinkSide::right);
    world[1] -= 60;
    store().setLinkBends("l1", world);
    // Storing the bends recorded steps of its own; they are cleared so that the count at the end
    // covers the double click only.
    undo().removeAllActions();
    auto bent = layer.screenRoute(layer.links().front()).points;
    // Without a visible change in the route the final comparison would pass even if the double
    // click did nothing.
    ASSERT_NE(bent, automatic);
    // The press has to land on the bent route, so the point is taken from the route as drawn now
    // and not from the automatic one.
    const Point mid{std::floor((bent[2].x + bent[3].x) / 2), bent[2].y};
    inputDevice->moveTo(layer, mid.x, mid.y);
    inputDevice->press();
    inputDevice->release();
    // Second click at the same place. The first one on its own selects the link, which records
    // nothing, so removing the bends is the single undo step.
    inputDevice->press();
    inputDevice->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store().links().front().bends(); }));
    EXPECT_EQ(layer.screenRoute(layer.links().front()).points, automatic);
    EXPECT_EQ(undo().undoCount(), 1u);
}

TEST_F(LinksAndSectionsTest, TitlesAndBorderBandsTakeThePointerTheInsideDoesNot) {
    GenerousDoubleClickTime doubleClickTime;
    threeCards();
    show();
    // The section is created after the window is shown, so the layer has to pick it up from the
    // store; the wait below lets its title be built and laid out.
    const auto section = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(section);
    SectionLayerView& layer = canvas->sectionLayer();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return layer.title(section->id) && layer.title(section->id)->get_width() > 0; }));
    const auto layout = *layer.layoutOf(section->id);
    // At scale 1 with pan (40, 100) the corner (−40, −40) becomes (0, 60) and the size stays the
    // same.
    EXPECT_EQ(layout.area, (Rect{0, 60, 582, 265}));
    // The border reaches 6 points beyond the area on each side: 582 + 12 = 594 and 265 + 12 = 277.
    // The title sits above it, 28 points over the area's top.
    EXPECT_EQ(layout.border, (Rect{-6, 54, 594, 277}));
    EXPECT_EQ(layout.title.y, 32);
    const Point title{layout.title.x + 10, layout.title.y + 11};
    EXPECT_TRUE(layer.isInteractive(title));
    {
        GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(canvas->gobj()), title.x, title.y, GTK_PICK_DEFAULT);
        ASSERT_NE(picked, nullptr);
        // The picked widget can be the title itself or a child inside it, such as its text, so
        // both count.
        EXPECT_TRUE(gtk_widget_is_ancestor(picked, GTK_WIDGET(layer.title(section->id)->gobj())) ||
                    picked == GTK_WIDGET(layer.title(section->id)->gobj()))
            << G_OBJECT_TYPE_NAME(picked) << " " << gtk_widget_get_name(picked);
    }
    // The bands lie on both sides of the edge: 2 points inside the right edge and 5 points outside
    // the bottom one take the pointer. The inside does not, so that cards and empty canvas within
    // a section can still be pressed.
    EXPECT_TRUE(layer.isInteractive({layout.area.maxX() - 2, layout.area.midY()})) << "the right band";
    EXPECT_TRUE(layer.isInteractive({layout.area.midX(), layout.area.maxY() + 5})) << "the bottom band, outside";
    EXPECT_FALSE(layer.isInteractive({layout.area.x + 30, layout.area.maxY() - 30})) << "the inside";
    EXPECT_FALSE(layer.isInteractive({layout.area.maxX() + 40, layout.area.midY()})) << "off the section";
    EXPECT_EQ(layer.title(section->id)->text(), "Flow");
    EXPECT_EQ(layer.title(section->id)->get_tooltip_text(), SectionTitleView::tooltip);

    // Double click renames in place; Escape keeps the name, Return commits a new one.
    inputDevice->moveTo(*layer.title(section->id), 10, 11);
    inputDevice->press();
    inputDevice->release();
    inputDevice->press();
    inputDevice->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return layer.title(section->id)->isEditing(); }));
    // Editing and having the focus are awaited separately: keys sent before the entry has the
    // focus would go to another widget.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return layer.title(section->id)->editorHasFocus(); }));
    // One letter is typed first so that Escape has a change to throw away.
    inputDevice->key(XK_x);
    inputDevice->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !layer.title(section->id)->isEditing(); }));
    EXPECT_EQ(store().section(section->id)->name, "Flow");
    layer.beginRenaming(section->id);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return layer.title(section->id)->editorHasFocus(); }));
    // The result is exactly what was typed, with nothing of Flow left, so the first key replaces
    // the old name.
    for (unsigned long key : {XK_s, XK_i, XK_g, XK_n, XK_space, XK_u, XK_p}) inputDevice->key(key);
    inputDevice->key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().section(section->id)->name == "sign up"; }));
    EXPECT_EQ(undo().undoActionName(), "Rename Section");
}

// Draws links and sections in several states into one picture: a selected link, ordinary links, a
// map edge, a section with a reference and a task, and a section with neither. Only one pixel and
// one title are checked; the file is there for looking at the rest.
TEST_F(LinksAndSectionsTest, ACanvasWithLinksAndSectionsRendersToAPicture) {
    store().createFrame(webFrame("home", "https://a.test", 0, 0, 240, 160));
    store().createFrame(webFrame("cart", "https://b.test", 420, 40, 240, 160));
    store().createFrame(webFrame("promo", "https://c.test", 300, 250, 80, 60));
    store().createFrame(webFrame("pay", "https://d.test", 780, 260, 240, 160));
    LinkModel toCart = test::link("l1", "home", "cart");
    store().createLink(toCart);
    LinkModel toPay = test::link("l2", "home", "pay");
    toPay.fromSide = LinkSide::bottom;
    toPay.toSide = LinkSide::left;
    store().createLink(toPay);
    LinkModel mapEdge = test::link("map-edge-1", "cart", "pay");
    store().createLink(mapEdge);
    const auto checkout = store().createSection("Checkout", {380, 0, 700, 460});
    store().createSection("Landing", {-40, -40, 320, 275});
    store().setSectionReference(checkout->id, "cart");
    store().setSectionTask(checkout->id, "Unify the buttons");
    // The view is set before the window is shown, so the first layout already uses scale 0.8.
    store().setViewport({0.8, 60, 120, {}});
    show(1000, 560);
    // The selection is made through the calls the layers use, without the pointer, since this test
    // is about drawing.
    canvas->linkTool().linkLayerDidClickLink(canvas->linkLayer(), "l2");
    canvas->setSelectedSectionID(checkout->id);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        auto* title = canvas->sectionLayer().title(checkout->id);
        // The picture must wait for exact routes as well as for the title: the point sampled below
        // is taken from the route and has to match what was painted.
        return title && title->get_width() > 0 && canvas->linkLayer().routesAreExact();
    }));
    // The parts are joined in a fixed order: the name, the reference label behind a star, then the
    // task mark.
    EXPECT_EQ(canvas->sectionLayer().title(checkout->id)->text(), "Checkout · ★ cart · Task");
    const auto file = test::renderOutputDir() / "links-and-sections.png";
    ASSERT_TRUE(test::waitForRepaint(*window));
    ASSERT_TRUE(test::renderWidgetToPng(*window, file));
    // The selected link is drawn in its blue, the others in the accent orange.
    const auto route = canvas->linkLayer().screenRoute(canvas->linkLayer().links()[1]).points;
    // Index 1 is l2, the selected link, as the layer lists links in store order. The sample is
    // taken at the middle of its second segment, away from the ends.
    const Point a = route[1], b = route[2];
    // The layer's point is used directly as a pixel of the window's picture, which relies on the
    // canvas filling the window from its top left corner at one pixel per point.
    const auto pixel = test::pixelAt(file, static_cast<int>(std::round((a.x + b.x) / 2)), static_cast<int>(std::round((a.y + b.y) / 2)));
    // Much blue together with little red tells the selection colour from the orange of the other
    // links.
    EXPECT_GT(pixel.b, 200) << "blue at the selected link";
    EXPECT_LT(pixel.r, 120);
}

TEST_F(LinksAndSectionsTest, ASecondaryClickOnATitleShowsTheSectionMenu) {
    threeCards();
    const auto section = store().createSection("Flow", {-40, -40, 582, 265});
    store().setSectionReference(section->id, "a");
    show();
    SectionLayerView& layer = canvas->sectionLayer();
    // The title is what the menu is opened from, so it has to exist and have a size first.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return layer.title(section->id) && layer.title(section->id)->get_width() > 0; }));
    // Through the layer's own entry point, as its secondary-click gesture calls it (a real
    // right-click and an item are driven in a project window).
    ASSERT_TRUE(layer.showMenu(section->id, {10, 11}));
    Gtk::Widget* popover = nullptr;
    // The popover is a child of the layer and is found by a name that ends in the section's id.
    // Being a child is not enough, since it may not be on screen yet; it must be mapped before it
    // can be rendered.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        for (auto* child = layer.get_first_child(); child; child = child->get_next_sibling()) {
            if (child->get_name().raw() == "vantora.section.menu." + section->id && child->get_mapped()) popover = child;
        }
        return popover != nullptr;
    }));
    ASSERT_TRUE(test::waitForRepaint(*popover));
    ASSERT_TRUE(test::renderWidgetToPng(*popover, test::renderOutputDir() / "section-menu.png"));
    // An id that no section has opens nothing and is reported as false.
    EXPECT_FALSE(layer.showMenu("missing", {0, 0}));
}

// The link's drawn route is the one routed afresh for the cards as they stand, and it passes
// through no card, the link's own included.
static void expectExactRouteAroundEveryCard(LinkLayerView& layer, const WorkspaceStore& store, const char* when) {
    // Routes may be worked out after a change to the cards, so the check waits until the layer
    // says they are exact. A failed ASSERT here ends this helper but not the test that called it,
    // which is why each message carries the name of the step.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return layer.routesAreExact(); })) << when;
    ASSERT_EQ(layer.links().size(), 1u);
    const NativeLink& link = layer.links().front();
    // Built from what the layer holds now, with its own copy of the obstacles, so the result
    // cannot come from a route kept from an earlier arrangement.
    LinkRouteCache::RouteKey key{link.from, link.to, link.fromSide, link.toSide, layer.scale(),
                                 std::make_shared<const std::vector<Rect>>(layer.obstacles())};
    std::vector<Point> expected = LinkRouteCache::routeExactly(key);
    // routeExactly works in scaled coordinates without the pan, while screenRoute includes it, so
    // the pan is added before comparing.
    for (Point& p : expected) p = {p.x + layer.px(), p.y + layer.py()};
    EXPECT_EQ(layer.screenRoute(link).points, expected) << when;
    std::vector<Point> world;
    for (const Point& p : layer.screenRoute(link).points) {
        // Turns the drawn points back into world units, because the card rectangles are in them.
        // At scale 0.7 and pan 40, screen x 530 is (530 − 40) / 0.7 = 700.
        world.push_back({(p.x - layer.px()) / layer.scale(), (p.y - layer.py()) / layer.scale()});
    }
    // The cards at the two ends are included: the link may touch their edges, where it attaches,
    // but must not run through them.
    for (const auto& frame : store.frames()) {
        EXPECT_FALSE(crosses(world, frame.cardRect())) << when << ": through " << frame.id;
    }
}

TEST_F(LinksAndSectionsTest, RoutesStayExactAndAroundTheCardsAfterArrangingUndoAndRedo) {
    // A link from a picture's left side to a page's bottom, and three other cards that Tidy Up
    // gathers next to them.
    store().createFrame(webFrame("o1", "https://o1.test", 0, 0, 240, 160));
    store().createFrame(webFrame("pic", "https://pic.test", 700, 40, 220, 160));
    store().createFrame(webFrame("o2", "https://o2.test", 420, 320, 240, 160));
    store().createFrame(webFrame("page", "https://page.test", 60, 420, 260, 180));
    store().createFrame(webFrame("o3", "https://o3.test", 980, 520, 240, 160));
    LinkModel flow = test::link("l1", "pic", "page");
    flow.fromSide = LinkSide::left;
    flow.toSide = LinkSide::bottom;
    store().createLink(flow);
    store().setViewport({0.7, 40, 40, {}});
    undo().removeAllActions();
    show(1100, 800);
    LinkLayerView& layer = canvas->linkLayer();

    // The first check gives the starting point: without it, a failure after arranging could not be
    // told from one that was there before.
    expectExactRouteAroundEveryCard(layer, store(), "before");
    // Neither end of the link is in the selection, so what changes for the route is the obstacles
    // around it.
    canvas->setFrameSelection({"o1", "o2", "o3"});
    canvas->arrangement().arrange(FrameArrangement::tidyUp);
    // The name of the newest undo step shows that the command really changed something; otherwise
    // the route check after it would only repeat the first one.
    ASSERT_EQ(undo().undoActionName(), "Tidy Up");
    expectExactRouteAroundEveryCard(layer, store(), "after Tidy Up");
    // Undo and redo move the cards by way of the store and not through the command, and the routes
    // must follow there as well.
    undo().undo();
    expectExactRouteAroundEveryCard(layer, store(), "after undo");
    undo().redo();
    expectExactRouteAroundEveryCard(layer, store(), "after redo");
    // This time the picture at the link's start is arranged too, so an end of the link can move
    // together with the obstacles.
    canvas->setFrameSelection({"o1", "o2", "o3", "pic"});
    canvas->arrangement().arrange(FrameArrangement::left);
    expectExactRouteAroundEveryCard(layer, store(), "after Align Left");
    undo().undo();
    expectExactRouteAroundEveryCard(layer, store(), "after undoing Align Left");
}

TEST_F(LinksAndSectionsTest, ALinkIsRoutedAroundCardsThatTidyUpPacksAgainstItsEnds) {
    // Tidy Up packs the three other cards into a block whose last column ends 36 units left of
    // the picture: at 70 % that is 25 points, inside the stub and clearance of the link's start.
    store().createFrame(webFrame("pic", "https://pic.test", 539, 42, 289, 280));
    store().createFrame(webFrame("page", "https://page.test", 453, 757, 362, 372));
    store().createFrame(webFrame("o1", "https://o1.test", 46, 20, 182, 301));
    store().createFrame(webFrame("o2", "https://o2.test", 46, 410, 275, 371));
    store().createFrame(webFrame("o3", "https://o3.test", 343, 300, 158, 368));
    LinkModel flow = test::link("l1", "pic", "page");
    flow.fromSide = LinkSide::left;
    flow.toSide = LinkSide::bottom;
    store().createLink(flow);
    store().setViewport({0.7, 20, 20, {}});
    undo().removeAllActions();
    // The window is high enough for the whole scene: the page card ends at world y 757 + 372 + 35
    // = 1164, which is 834.8 on screen at scale 0.7 and pan 20.
    show(1100, 1000);
    LinkLayerView& layer = canvas->linkLayer();

    expectExactRouteAroundEveryCard(layer, store(), "before");
    canvas->setFrameSelection({"o1", "o2", "o3"});
    canvas->arrangement().arrange(FrameArrangement::tidyUp);
    ASSERT_EQ(undo().undoActionName(), "Tidy Up");
    const auto o3 = store().frame("o3");
    ASSERT_TRUE(o3);
    // Guards the situation the test is built for. The picture's left edge is at 539 and the block
    // should end at 503, so the gap is 36 × 0.7 = 25.2 points. If Tidy Up spaced the cards more
    // widely, the route checks would still pass but no longer cover a start with too little room.
    ASSERT_LT((539 - o3->cardRect().maxX()) * 0.7, LinkRouteCache::stub + LinkRouteCache::clearance)
        << "the block ends next to the picture";
    expectExactRouteAroundEveryCard(layer, store(), "after Tidy Up");
    undo().undo();
    expectExactRouteAroundEveryCard(layer, store(), "after undo");
    undo().redo();
    expectExactRouteAroundEveryCard(layer, store(), "after redo");
}

// The window losing the focus (cancelCardGestures) drops every running gesture: a section move
// with its frames, a link drag and a comment press each leave the store, the undo stack and the
// layers as they were.
TEST_F(LinksAndSectionsTest, LosingTheFocusDropsASectionMoveALinkDragAndACommentPressWritingNothing) {
    threeCards();
    const auto section = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(section);
    undo().removeAllActions();
    show();
    // A copy, not a reference, so it keeps the positions from before the gestures.
    const auto framesBefore = store().frames();
    // Compares the number of cards and their positions, which is what a section move could have
    // changed.
    const auto sameFrames = [&] {
        const auto& now = store().frames();
        if (now.size() != framesBefore.size()) return false;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i].x != framesBefore[i].x || now[i].y != framesBefore[i].y) return false;
        }
        return true;
    };

    // A section move carries its frames in a live preview.
    const Point press = screen({100, 100});
    // No edge means a move, as opposed to a resize. The press is at world (100, 100), inside the
    // section.
    canvas->sectionTool().begin(section->id, std::nullopt, press);
    ASSERT_TRUE(canvas->sectionTool().gesture().has_value());
    // The section spans x from −40 to 542 and y from −40 to 225, so the cards of a and c lie
    // wholly inside it and there are frames to carry.
    ASSERT_TRUE(canvas->sectionTool().gesture()->movesFrames);
    canvas->sectionTool().update({press.x + 120, press.y + 60});
    // The section tool moves the cards through the frame drag, so two gestures are running and the
    // cancel has to end both. These checks come first so that the ones after the cancel cannot
    // pass merely because nothing had started.
    ASSERT_TRUE(canvas->frameDrag().dragState().has_value());
    ASSERT_NE(canvas->sectionLayer().sections().front().worldRect, standardized(section->rect));
    canvas->cancelCardGestures();
    EXPECT_FALSE(canvas->sectionTool().gesture());
    EXPECT_FALSE(canvas->frameDrag().dragState());
    // The layer has to go back to the stored rectangle by itself, since the store was not changed
    // and gives it no reason to update.
    EXPECT_EQ(canvas->sectionLayer().sections().front().worldRect, standardized(section->rect));
    EXPECT_EQ(store().section(section->id)->rect, section->rect);
    EXPECT_TRUE(sameFrames());
    canvas->sectionTool().commit();  // the release after the focus came back writes nothing either
    EXPECT_EQ(undo().undoCount(), 0u);

    // A link drag with a target.
    const Point from = screen({202, 75});
    // World (600, 75) is within card b, which covers x from 500 to 702, so the drag has a target
    // and a release here would otherwise create a link.
    const Point over = screen({600, 75});
    canvas->linkTool().begin("a", "right", from);
    canvas->linkTool().update(over);
    ASSERT_EQ(canvas->linkDragTargetId(), std::optional<std::string>("b"));
    ASSERT_TRUE(canvas->linkLayer().preview().has_value());
    canvas->cancelCardGestures();
    EXPECT_FALSE(canvas->linkTool().state());
    EXPECT_FALSE(canvas->linkLayer().preview());
    // Ending after the cancel finds no drag to finish, although the pointer is still over b.
    canvas->linkTool().end(over);
    EXPECT_TRUE(store().links().empty());

    // A comment press on a page, dragged into an area.
    canvas->setAnnotationMode(true);
    // World (50, 80) is on card a, at canvas point (90, 180).
    const Point onCanvas = screen({50, 80});
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(onCanvas.x), static_cast<float>(onCanvas.y));
    graphene_point_t out;
    // The press is handed over in window coordinates, so the canvas point is converted first; the
    // call fails if the two widgets share no common ancestor.
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(canvas->gobj()), GTK_WIDGET(window->gobj()), &in, &out));
    const Point onPage{out.x, out.y};
    ASSERT_TRUE(canvas->commentPress().begin(onPage));
    // The drag turns the press into an area, so the cancel has more to drop than a plain click.
    EXPECT_TRUE(canvas->commentPress().drag({onPage.x + 60, onPage.y + 40}));
    canvas->cancelCardGestures();
    EXPECT_FALSE(canvas->commentPress().press());
    EXPECT_FALSE(canvas->commentPress().end({onPage.x + 60, onPage.y + 40})) << "the release belongs to no press";
    // Neither an unsaved pin nor a stored comment may remain, and the count below covers all three
    // gestures, as the stack was cleared before the first.
    EXPECT_TRUE(canvas->commentEditing().pinDrafts().empty());
    EXPECT_TRUE(store().annotations().empty());
    EXPECT_EQ(undo().undoCount(), 0u);
}
