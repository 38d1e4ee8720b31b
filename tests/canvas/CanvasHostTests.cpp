// The canvas host: its layer stack, the projection of the store into cards after every change
// (with the viewport fast path), selection, hit testing through the layers and tear-down.

#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasProjection.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "canvas/devices/DeviceCommands.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/selection/MarqueeInteraction.hpp"
#include "canvas/viewport/PanInteraction.hpp"
#include "layers/ArrangementBar.hpp"
#include "platform/NotificationCenter.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasTest.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/FrameURLPolicy.hpp"
#include "devserver/WebSourceController.hpp"
#include "model/ProjectStorage.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace vantora;
namespace fs = std::filesystem;
using test::imageFrame;
using test::webFrame;

namespace {

// Most tests follow one order: fill the store, call makeCanvas(), then showInWindow() when sizes,
// mapping or picking matter. Projection results can be checked straight after a store call, while
// widget sizes and mapping come with the main loop, which is why those checks sit inside
// runMainLoopUntil.
class CanvasHostTest : public test::CanvasTest {
protected:
    // Gives nullptr for an id without a card. Asking through card() yields a card placed for the
    // current viewport even when it is off screen; tests that must see a card as it was left read
    // the manager's cards() instead.
    FrameCardView* card(const std::string& id) { return canvas->bridge().frameManager().card(id); }

    const test::TemporaryFolder& tmp = env.projects();
};

// Walks the GTK sibling chain, which runs from the first child to the last. Siblings are drawn in
// that order, so the list reads from the bottom layer to the top one.
std::vector<Gtk::Widget*> overlayChildren(Gtk::Widget& host) {
    std::vector<Gtk::Widget*> children;
    for (auto* child = host.get_first_child(); child; child = child->get_next_sibling()) children.push_back(child);
    return children;
}

} // namespace

// The provider is set to codex before the observer is registered, so the recorded statuses come
// from the panel's choice alone. Each notification appends the store's status at that moment;
// choosing claude a second time must add no entry.
TEST_F(CanvasHostTest, ChoosingAnotherAgentInTheCommentsPanelTellsTheConnectionStore) {
    makeCanvas();
    AgentProvider::setCurrent(AgentProvider::codex);
    std::vector<std::string> statuses;
    auto subscription = NotificationCenter::defaultCenter().observe(
        CodexConnectionStore::changed, [&] { statuses.push_back(CodexConnectionStore::shared().status()); });
    canvas->annotationPanel().onChooseAgent("claude");
    EXPECT_EQ(AgentProvider::current(), AgentProvider::claude);
    EXPECT_EQ(statuses, std::vector<std::string>{"Not connected"}) << "the store dropped the old agent's connection";
    canvas->annotationPanel().onChooseAgent("claude");
    EXPECT_EQ(statuses.size(), 1u) << "the current agent again changes nothing";
}

// The comparison is exact, so a child added, removed or moved anywhere in the host fails here. The
// title layer is reached through the section layer, yet it is a child of the host in its own
// right: section titles lie above frames and links while the sections themselves lie below them.
TEST_F(CanvasHostTest, TheLayersStackBottomToTop) {
    auto& host = makeCanvas();
    const std::vector<Gtk::Widget*> expected{&host.canvasBackdrop(),     &host.sectionLayer(),  &host.frameLayer(),
                                             &host.linkLayer(),          &host.sectionLayer().titleLayer(),
                                             &host.frameSnapGuideView(),
                                             &host.marqueeView(),
                                             &host.annotationCursorShield(), &host.panCursorShield(),
                                             &host.arrangementBar(),     &host.emptyState()};
    EXPECT_EQ(overlayChildren(host), expected);
    EXPECT_FALSE(host.annotationCursorShield().get_visible());
    EXPECT_FALSE(host.panCursorShield().get_visible());
    EXPECT_EQ(host.emptyStateButton().get_name(), "canvas.empty.addFrame");
    ASSERT_TRUE(host.dropTarget());
    EXPECT_EQ(host.dropTarget()->get_gtypes(), (std::vector<GType>{GDK_TYPE_FILE_LIST, GDK_TYPE_TEXTURE}))
        << "file URLs, then pictures";
    EXPECT_TRUE(host.isObservingWorkspace());
}

// GTK gives no size to a hidden widget, so each layer in the list has to be showing before its
// size can be compared with the canvas.
TEST_F(CanvasHostTest, EveryLayerCoversTheWholeCanvasAsItResizes) {
    makeCanvas();
    showInWindow(900, 700);
    // The hand tool cannot latch in comment mode: the pan shield is shown by holding the space
    // bar and the comment shield by comment mode, one after the other.
    canvas->setPanLocked(true);
    // A started sweep makes the marquee view visible, which lets it take part in the size check;
    // it stays active through both widths.
    canvas->marquee().begin({0, 0}, false);
    canvas->marquee().update({10, 10});
    std::vector<Gtk::Widget*> layers{&canvas->canvasBackdrop(), &canvas->sectionLayer(), &canvas->frameLayer(),
                                     &canvas->linkLayer(), &canvas->frameSnapGuideView(), &canvas->marqueeView(),
                                     &canvas->panCursorShield()};
    for (int width : {900, 1200}) {
        // Comment mode releases the hand tool and with it the pan shield, so the last entry is
        // swapped for the comment shield before the second width is tried.
        if (width == 1200) {
            canvas->setAnnotationMode(true);
            layers.back() = &canvas->annotationCursorShield();
        }
        window->set_default_size(width, 700);
        // A new default size is just a request: the allocation arrives in a later turn of the main
        // loop. The condition therefore waits for the canvas to reach the width and for the layers
        // to match it, and a layer that lags for good ends in a timeout.
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            return canvas->get_width() == width && std::all_of(layers.begin(), layers.end(), [&](Gtk::Widget* layer) {
                       return layer->get_width() == canvas->get_width() && layer->get_height() == canvas->get_height();
                   });
        })) << width;
    }
}

// No main loop runs between creating the frame and the checks, so the empty state must go and the
// card must appear within the store call itself.
TEST_F(CanvasHostTest, AnEmptyStoreShowsTheEmptyStateUntilTheFirstFrame) {
    auto& host = makeCanvas();
    EXPECT_TRUE(host.emptyState().get_visible());
    EXPECT_EQ(host.bridge().frameManager().cardCount(), 0u);
    store().createFrame(webFrame("a", "https://a.test", 10, 20));
    EXPECT_FALSE(host.emptyState().get_visible());
    ASSERT_NE(card("a"), nullptr);
}

// The box's middle is worked out in canvas coordinates from its translated top-left corner plus
// half its size. On a canvas 700 high it belongs at 350 - 40 = 310. The tolerance of one point
// covers odd sizes, whose half is no whole number.
TEST_F(CanvasHostTest, TheEmptyStateSitsFortyPointsAboveTheMiddle) {
    makeCanvas();
    showInWindow(900, 700);
    Gtk::Box& empty = canvas->emptyState();
    // Before its first allocation the box has height 0, and the middle computed from it would be
    // meaningless.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return empty.get_height() > 0; }));
    double x = 0, y = 0;
    empty.translate_coordinates(*canvas, 0, 0, x, y);
    const double middle = y + empty.get_height() / 2.0;
    EXPECT_NEAR(middle, canvas->get_height() / 2.0 - 40, 1.0);
    EXPECT_NEAR(x + empty.get_width() / 2.0, canvas->get_width() / 2.0, 1.0);
}

// The store is filled first, so the cards come from the projection that runs while the canvas is
// made, not from a later change. Having no root shows that neither the cards nor their first loads
// wait for a window.
TEST_F(CanvasHostTest, ANewCanvasCreatesEveryCardBeforeItIsInAWindow) {
    store().apply(test::payload({webFrame("a", "https://a.test"), webFrame("b", "http://localhost:3000"),
                                 imageFrame("i", test::pngDataURL())}));
    auto& host = makeCanvas();
    EXPECT_EQ(host.get_root(), nullptr);
    EXPECT_EQ(host.bridge().frameManager().cardCount(), 3u);
    EXPECT_EQ(card("a")->loadedURL(), "https://a.test");
    // A localhost address is shown in the chrome in a short form that keeps the port.
    EXPECT_EQ(card("b")->chrome().sourceLabel, "local:3000");
    EXPECT_EQ(card("i")->loadedHTML(), FrameURLPolicy::imageHTML(test::pngDataURL()));
}

// A card is 2 units wider and 35 taller than its page, and that whole rectangle is scaled and then
// moved by the pan. At scale 0.37 and pan (-120.5, 33), frame a at (100, 50) stands at (-83.5,
// 51.5) and measures 0.37 * 1282 = 474.34 by 0.37 * 835 = 308.95. Frame b has a negative x, so the
// rule is also tried left of the origin.
TEST_F(CanvasHostTest, CardsStandAtPanPlusScaleTimesTheCardRectangle) {
    store().apply(test::payload({webFrame("a", "https://a.test", 100, 50, 1280, 800), webFrame("b", "https://b.test", -300, 900, 390, 844)}));
    makeCanvas();
    // The viewport is passed in instead of read from the store, so the second round compares the
    // cards with the values that were set. The frame is copied out of the store on each call.
    auto expectAt = [&](const std::string& id, const ViewportModel& v) {
        const FrameModel frame = *store().frame(id);
        const Rect rect = card(id)->visualRect();
        EXPECT_DOUBLE_EQ(rect.x, v.panX + v.scale * frame.x) << id;
        EXPECT_DOUBLE_EQ(rect.y, v.panY + v.scale * frame.y) << id;
        EXPECT_DOUBLE_EQ(rect.width, v.scale * (frame.w + 2)) << id;
        EXPECT_DOUBLE_EQ(rect.height, v.scale * (frame.h + 35)) << id;
        EXPECT_EQ(card(id)->logicalSize(), (Size{frame.w, frame.h})) << "the page keeps its logical size";
    };
    expectAt("a", store().viewport());
    expectAt("b", store().viewport());

    ViewportModel zoomed;
    zoomed.scale = 0.37;
    zoomed.panX = -120.5;
    zoomed.panY = 33;
    store().setViewport(zoomed);
    expectAt("a", zoomed);
    expectAt("b", zoomed);
}

// A change of the viewport alone must move and scale what is drawn without running the full
// projection. The counters are read before and after, and the difference is what counts, since
// making the canvas has already raised them.
TEST_F(CanvasHostTest, AViewportChangeTakesTheFastPathAndLeavesChromeAlone) {
    store().apply(test::payload({webFrame("a", "https://a.test")}, {test::comment("c1", "a", "Hello")}));
    auto& host = makeCanvas();
    // Taken by value: a reference would follow the host's live counters, and the comparisons below
    // would hold whatever happened.
    const auto counts = host.refreshCounts();
    const int panelUpdates = host.annotationPanel().setAnnotationsCount();
    // The pointer is kept to prove identity: a card rebuilt with the same contents would have the
    // same chrome, but would have lost the state of its page.
    FrameCardView* before = card("a");
    const int loads = before->loadCount();
    const FrameCardState chrome = before->chrome();

    ViewportModel moved = store().viewport();
    moved.scale = 2;
    moved.panX = -40;
    store().setViewport(moved);

    EXPECT_EQ(host.refreshCounts().viewportOnly, counts.viewportOnly + 1);
    EXPECT_EQ(host.refreshCounts().full, counts.full);
    EXPECT_EQ(host.annotationPanel().setAnnotationsCount(), panelUpdates) << "the comments list is left alone";
    EXPECT_EQ(card("a"), before) << "the card is kept";
    EXPECT_EQ(before->loadCount(), loads) << "nothing reloads";
    EXPECT_EQ(before->chrome(), chrome);
    EXPECT_EQ(std::string(host.dock().zoomLabel().get_text()), "200%");
    // The backdrop, links and sections draw themselves from their own copy of scale and pan, so
    // each must be handed the new values on the fast path too. One missed here would drift away
    // from the cards.
    EXPECT_EQ(host.canvasBackdrop().canvasScale(), 2);
    EXPECT_EQ(host.canvasBackdrop().canvasPX(), -40);
    EXPECT_EQ(host.linkLayer().scale(), 2);
    EXPECT_EQ(host.sectionLayer().px(), -40);
}

// The load count starts at 1 from the card's creation, so 2 means exactly one reload for the new
// address. Card b guards against a refresh that reloads whatever it visits.
TEST_F(CanvasHostTest, AnAddressChangeReloadsTheExistingCard) {
    store().apply(test::payload({webFrame("a", "https://a.test"), webFrame("b", "https://b.test")}));
    makeCanvas();
    FrameCardView* a = card("a");
    FrameCardView* b = card("b");
    store().setFrameSource("a", "https://a.test/next");
    EXPECT_EQ(card("a"), a) << "the card (and its web view) stays";
    EXPECT_EQ(a->loadedURL(), "https://a.test/next");
    EXPECT_EQ(a->loadCount(), 2);
    EXPECT_EQ(b->loadCount(), 1) << "other cards do not reload";
}

// A web page card cannot be turned into a picture card in place: the old widget goes and another
// is made under the same id, all inside the store call. The load count of 1 shows the newcomer
// starts afresh.
TEST_F(CanvasHostTest, ConvertingAWebFrameToAPictureReplacesItsCard) {
    store().apply(test::payload({webFrame("a", "https://a.test")}));
    makeCanvas();
    // The raw GObject is taken without a reference, so the test itself does not keep the card
    // alive.
    gpointer web = card("a")->gobj();
    // GLib sets web to null when the object goes away. Comparing card pointers would prove less,
    // since a new card could be allocated at the old address.
    g_object_add_weak_pointer(G_OBJECT(web), &web);
    store().convertFrameToSnapshot("a", test::pngDataURL(), "https://a.test", Size{1280, 800});
    FrameCardView* picture = card("a");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(web, nullptr) << "the web card is destroyed";
    // If the card is still alive, GLib holds the address of this local variable and would write to
    // it after the function has returned, so the registration has to be taken back.
    if (web) g_object_remove_weak_pointer(G_OBJECT(web), &web);
    EXPECT_EQ(picture->loadCount(), 1) << "and a new one created in the same refresh";
    EXPECT_TRUE(picture->loadedURL().empty());
    EXPECT_EQ(picture->loadedHTML(), FrameURLPolicy::imageHTML(test::pngDataURL()));
    EXPECT_TRUE(picture->chrome().canRestoreLive);
    EXPECT_EQ(picture->chrome().kind, FrameKind::snapshot);
}

// A frame can change in ways that leave its picture alone, and decoding a picture again is wasted
// work. Moving p must keep its count at 1, and new data for q must raise q's count without
// touching p's.
TEST_F(CanvasHostTest, PicturesReloadOnlyWhenTheirDataChanges) {
    store().apply(test::payload({imageFrame("p", test::dataURLOfSize(40, 1)), imageFrame("q", test::dataURLOfSize(40, 2))}));
    makeCanvas();
    store().moveFrame("p", Point{300, 300});
    EXPECT_EQ(card("p")->loadCount(), 1);
    // Both addresses for q are made with the same first argument, 40, so the reload has to follow
    // from the contents and not from a difference in that size.
    store().updateFrameImage("q", test::dataURLOfSize(40, 3), Size{400, 300}, std::chrono::system_clock::now(), "test");
    EXPECT_EQ(card("p")->loadCount(), 1);
    EXPECT_EQ(card("q")->loadCount(), 2);
}

// The address holds a quote and tags, which would end the attribute it is written into and become
// markup of the page. Escaped, the part after AAAA reads &quot;&gt;&lt;script&gt;, which both
// searches below find pieces of, and it stays one attribute value.
TEST_F(CanvasHostTest, TheImagePageEscapesAHostileDataAddress) {
    const std::string hostile = "data:image/png;base64,AAAA\"><script>alert(1)</script><img src=\"x";
    store().apply(test::payload({imageFrame("p", hostile)}));
    makeCanvas();
    const std::string& html = card("p")->loadedHTML();
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&quot;&gt;"), std::string::npos);
}

// A frame with empty data still needs its card, so that it can be seen, selected and moved; there
// is just nothing to load, so the count stays at 0.
TEST_F(CanvasHostTest, AnImageFrameWithoutAPictureGetsAnEmptyCard) {
    store().apply(test::payload({imageFrame("p", "")}));
    makeCanvas();
    ASSERT_NE(card("p"), nullptr);
    EXPECT_EQ(card("p")->loadCount(), 0);
}

// Store order and stacking order are opposites: the store lists the topmost frame first, the layer
// lists its children from the bottom up. The order {low, top, mid} therefore has to appear as mid,
// top, low.
TEST_F(CanvasHostTest, TheFirstFrameOfTheStoreIsTheTopmostCard) {
    store().apply(test::payload({webFrame("top", "https://t.test"), webFrame("mid", "https://m.test"),
                                 webFrame("low", "https://l.test")}));
    auto& host = makeCanvas();
    // The frame layer holds other children besides cards, namely their chrome hosts, so the cast
    // picks out the cards and leaves their relative order intact.
    auto cardOrder = [&] {
        std::vector<std::string> ids;
        for (auto* child : host.frameLayer().subviews()) {
            if (auto* view = dynamic_cast<FrameCardView*>(child)) ids.push_back(view->id());
        }
        return ids;
    };
    EXPECT_EQ(cardOrder(), (std::vector<std::string>{"low", "mid", "top"}));
    store().reorderFrames({"low", "top", "mid"});
    EXPECT_EQ(cardOrder(), (std::vector<std::string>{"mid", "top", "low"}));
}

// The baseline belongs to the card's id and must go with the card; left behind, it would describe
// a card that no longer exists to a later frame with the same id. Frame b shows that the clean-up
// is limited to the deleted id.
TEST_F(CanvasHostTest, DeletedFramesLoseTheirCardAndBaseline) {
    store().apply(test::payload({webFrame("a", "https://a.test"), webFrame("b", "https://b.test")}));
    auto& host = makeCanvas();
    store().deleteFrame("a");
    EXPECT_EQ(card("a"), nullptr);
    EXPECT_EQ(host.bridge().lastFrameCardState().baseline("a"), nullptr);
    EXPECT_NE(host.bridge().lastFrameCardState().baseline("b"), nullptr);
}

// The requested ids are cleaned before they become the selection: unknown ids are dropped and a
// repeated id keeps its first place. {A, B, A, nope} becomes {A, B}, and the primary frame is B,
// the last one left, although A was named after it in the request.
TEST_F(CanvasHostTest, SelectionKeepsStoreFramesOnceInOrder) {
    store().apply(test::payload({webFrame("A", "https://a.test"), webFrame("B", "https://b.test"), webFrame("C", "https://c.test")}));
    auto& host = makeCanvas();
    int changes = 0;
    host.onFrameSelectionChanged = [&] { ++changes; };
    host.setFrameSelection({"A", "B", "A", "nope"});
    EXPECT_EQ(host.selection().frameIDs(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(host.selection().primaryFrameID(), "B");
    // One call makes one report, however many ids were kept, dropped or repeated.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(card("A")->chrome().selected);
    EXPECT_TRUE(card("B")->chrome().selected);
    EXPECT_FALSE(card("C")->chrome().selected);
    host.setFrameSelection({"C"});
    EXPECT_FALSE(card("A")->chrome().selected) << "the previous selection is repainted";
    EXPECT_TRUE(card("C")->chrome().selected);
}

// The live preview is kept just when the selection consists of its frame and nothing else. {A}
// passes; {A, B} still contains A but stops the preview.
TEST_F(CanvasHostTest, SelectingAnotherFrameStopsTheLivePreview) {
    store().apply(test::payload({webFrame("A", "https://a.test"), webFrame("B", "https://b.test")}));
    auto& host = makeCanvas();
    // The two fields are set by hand to put the commands in the state of a running preview, with
    // no simulator needed.
    host.deviceCommands().simulatorLiveFrameID = "A";
    host.deviceCommands().simulatorLiveToken = "41";
    host.setFrameSelection({"A"});
    EXPECT_EQ(host.deviceCommands().simulatorLiveToken, std::optional<std::string>("41"))
        << "re-selecting the live frame alone keeps it";
    // The list of stopped tokens belongs to a shared object and may hold entries from earlier
    // tests, so the check counts one more than before rather than exactly one.
    const auto stopsBefore = SimulatorLivePreview::shared().stoppedTokens().size();
    host.setFrameSelection({"A", "B"});
    EXPECT_FALSE(host.deviceCommands().simulatorLiveToken);
    EXPECT_FALSE(host.deviceCommands().simulatorLiveFrameID);
    // Asserted, because the next line reads the last entry and calling back() on an empty list is
    // undefined.
    ASSERT_EQ(SimulatorLivePreview::shared().stoppedTokens().size(), stopsBefore + 1);
    EXPECT_EQ(SimulatorLivePreview::shared().stoppedTokens().back(), "41");
}

// Frame c is an end of both bc and map-edge-1, so deleting it has to take two of the three links
// and leave ab. The check looks at what the layer draws, whichever of the store or the projection
// leaves the links out.
TEST_F(CanvasHostTest, LinksToADeletedFrameAreNotDrawn) {
    store().apply(test::payload({webFrame("a", "https://a.test"), webFrame("b", "https://b.test", 1500),
                                 webFrame("c", "https://c.test", 3000)},
                                {}, {test::link("ab", "a", "b"), test::link("bc", "b", "c"), test::link("map-edge-1", "a", "c")}));
    auto& host = makeCanvas();
    ASSERT_EQ(host.linkLayer().links().size(), 3u);
    EXPECT_EQ(host.linkLayer().links()[2].fromSide, LinkSide::bottom) << "map edges attach at the bottom";
    // There is one obstacle for each frame, not for each link; the two counts happen to agree
    // here.
    EXPECT_EQ(host.linkLayer().obstacles().size(), 3u);
    store().deleteFrame("c");
    ASSERT_EQ(host.linkLayer().links().size(), 1u);
    EXPECT_EQ(host.linkLayer().links()[0].id, "ab");
}

// The section spans (-50, -50) to (550, 450), so frame a, 400 by 300 at the origin, is a member
// and the distant frame is not. Membership follows from where frames stand, so moving a frame can
// change both the label and the selected state of a section.
TEST_F(CanvasHostTest, SectionsShowTheirReferenceAndSelection) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 400, 300), webFrame("far", "https://f.test", 5000, 5000)}));
    auto& host = makeCanvas();
    auto section = store().createSection("Checkout", Rect{-50, -50, 600, 500});
    ASSERT_TRUE(section);
    store().setSectionReference(section->id, std::string("a"));
    ASSERT_EQ(host.sectionLayer().sections().size(), 1u);
    EXPECT_EQ(host.sectionLayer().sections()[0].referenceLabel, "a");
    host.setFrameSelection({"a"});
    EXPECT_TRUE(host.sectionLayer().sections()[0].selected) << "every member selected selects the section";
    // Leaving the section costs it its reference and its last member at once. "Every member is
    // selected" is trivially true for an empty set, so a section without members needs a case of
    // its own, or it would light up here.
    store().moveFrame("a", Point{9000, 9000});
    EXPECT_EQ(host.sectionLayer().sections()[0].referenceLabel, "Reference unavailable");
    EXPECT_FALSE(host.sectionLayer().sections()[0].selected) << "a section without members is never selected by frames";
}

// Building a row means decoding its screenshot, so rows are kept from one full refresh to the
// next. The counter is cumulative and can be followed through the test: 5 at first, still 5 after
// changes to b, 6 after one comment's text changed, 11 after their frame was renamed.
TEST_F(CanvasHostTest, CommentRowsAreBuiltOnceAndReusedWhileTheyDoNotChange) {
    std::vector<AnnotationModel> comments;
    for (int i = 0; i < 5; ++i) comments.push_back(test::comment("c" + std::to_string(i), "a", "note", test::pngDataURL()));
    store().apply(test::payload({webFrame("a", "https://a.test"), webFrame("b", "https://b.test")}, comments));
    auto& host = makeCanvas();
    EXPECT_EQ(host.refreshCounts().annotationRowsBuilt, 5);
    const auto& rows = host.annotationPanel().annotations();
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_TRUE(rows[0]->screenshot);
    // The raw address identifies the row object itself; finding it again after the refreshes shows
    // that the list was handed the same row and not an equal copy.
    const AnnotationInfo* first = rows[0].get();

    // Both changes run the full projection, but no comment sits on frame b, so none of what the
    // rows show has changed.
    store().moveFrame("b", Point{400, 400});
    store().renameFrame("b", "Other");
    EXPECT_EQ(host.refreshCounts().annotationRowsBuilt, 5) << "screenshots are not decoded again";
    EXPECT_EQ(host.annotationPanel().annotations()[0].get(), first);

    store().updateAnnotation("c3", std::string("changed"), std::nullopt, std::nullopt);
    EXPECT_EQ(host.refreshCounts().annotationRowsBuilt, 6) << "only the changed comment is made again";
    EXPECT_EQ(host.annotationPanel().annotations()[3]->comment, "changed");

    // All five comments are on frame a and each row carries that frame's label, so one rename
    // makes five rows stale: 6 + 5 = 11.
    store().renameFrame("a", "Renamed");
    EXPECT_EQ(host.refreshCounts().annotationRowsBuilt, 11) << "rows show their frame's label";
    EXPECT_EQ(host.annotationPanel().annotations()[0]->frameLabel, "Renamed");
}

// The frame layer covers the whole canvas, so it would swallow clicks, sweeps and drops meant for
// the canvas if it could be hit itself. Its cards must still be hit where they stand.
TEST_F(CanvasHostTest, ClicksOnEmptyCanvasPassThroughTheFrameLayer) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200)}));
    makeCanvas();
    showInWindow();
    // pick() works on allocated widgets, so the card needs a size before the points mean anything.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card("a")->get_width() > 0; }));
    const Rect rect = card("a")->visualRect();
    Gtk::Widget* onCard = canvas->pick(rect.x + rect.width / 2, rect.y + rect.height / 2);
    ASSERT_NE(onCard, nullptr);
    // pick() returns the deepest widget under the point, which may be a part inside the card,
    // hence the test for an ancestor as well.
    EXPECT_TRUE(onCard == card("a") || onCard->is_ancestor(*card("a"))) << "a card is hit where it stands";
    // A hundred points beyond the card's lower right corner, far enough to miss the card and its
    // chrome.
    Gtk::Widget* empty = canvas->pick(rect.x + rect.width + 100, rect.y + rect.height + 100);
    EXPECT_NE(empty, &canvas->frameLayer()) << "the frame layer itself is never hit";
    EXPECT_EQ(empty, canvas.get()) << "empty canvas reaches the canvas itself";
}

// In comment mode a press has to reach the canvas even over a page, which would otherwise handle
// the pointer itself. One point lies on the card and one on empty canvas, and both are tried with
// the shield up and again with it down.
TEST_F(CanvasHostTest, TheCommentShieldTakesEveryPointWhileShownAndNoneWhileHidden) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200)}));
    makeCanvas();
    showInWindow();
    const Rect rect = card("a")->visualRect();
    canvas->setAnnotationMode(true);
    EXPECT_TRUE(canvas->annotationCursorShield().get_visible());
    // The shield was hidden until now and has no size, and a widget without a size cannot be
    // picked.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->annotationCursorShield().get_width() > 0; }));
    EXPECT_TRUE(canvas->dock().annotationMode());
    EXPECT_EQ(canvas->pick(rect.x + 20, rect.y + 50), &canvas->annotationCursorShield());
    EXPECT_EQ(canvas->pick(700, 600), &canvas->annotationCursorShield());
    std::vector<Point> moves;
    canvas->annotationCursorShield().onPointerMove = [&](Point p) { moves.push_back(p); };
    canvas->setAnnotationMode(false);
    test::drainMainLoop();
    EXPECT_NE(canvas->pick(700, 600), &canvas->annotationCursorShield());
    Gtk::Widget* hit = canvas->pick(rect.x + 20, rect.y + 50);
    EXPECT_TRUE(hit && (hit == card("a") || hit->is_ancestor(*card("a"))));
}

// Setting the cursor name it already has must be a cheap no-op, since a drag can ask for the same
// cursor at each step. The count rises on a real change and stays at 1 for the repeat.
TEST_F(CanvasHostTest, ThePanShieldChangesItsCursorOnlyWhenItDiffers) {
    auto& host = makeCanvas();
    PanCursorShield& shield = host.panCursorShield();
    shield.setCursorName(PanCursorShield::closedHand);
    EXPECT_EQ(shield.cursorChangeCount(), 1);
    shield.setCursorName(PanCursorShield::closedHand);
    EXPECT_EQ(shield.cursorChangeCount(), 1);
    host.setPanLocked(true);
    EXPECT_TRUE(shield.get_visible());
    EXPECT_TRUE(host.dock().panMode());
    // The two tools exclude each other: entering comment mode unlatches the hand, and the dock's
    // button has to follow along with the shield.
    host.setAnnotationMode(true);
    EXPECT_FALSE(shield.get_visible()) << "comment mode releases the hand tool";
    EXPECT_FALSE(host.dock().panMode());
}

TEST_F(CanvasHostTest, TheDockZoomKeepsTheViewsCentreAndFitPutsTheBoxEightyPointsInside) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200)}));
    makeCanvas();
    showInWindow(800, 600);
    // Taken from the allocated size and not from the 800 by 600 asked for, which the canvas need
    // not get exactly.
    const Point centre{canvas->get_width() / 2.0, canvas->get_height() / 2.0};
    const Point world = CanvasGestures::worldPoint(centre, store().viewport());
    canvas->actions().activate("zoomInCanvas");
    EXPECT_DOUBLE_EQ(store().viewport().scale, 1.2);
    const Point after = CanvasGestures::worldPoint(centre, store().viewport());
    EXPECT_NEAR(after.x, world.x, 1e-9) << "the point at the view's centre stays there";
    EXPECT_NEAR(after.y, world.y, 1e-9);
    EXPECT_EQ(std::string(canvas->dock().zoomLabel().get_text()), "120%");
    // With a single frame the fitted box is that card's own rectangle, so its corner shows the
    // margin directly, whatever scale the fit has chosen.
    canvas->actions().activate("zoomCanvasToFit");
    const Rect rect = card("a")->visualRect();
    EXPECT_NEAR(rect.x, 80, 0.5) << "the fitted box's top-left corner lands 80 points inside";
    EXPECT_NEAR(rect.y, 80, 0.5);
}

// The backdrop is one small tile repeated over the canvas. A pan shifts the repeat and must reuse
// the tile, while a change of scale that alters the step needs a new one.
TEST_F(CanvasHostTest, TheBackdropDrawsANewTileOnlyWhenTheStepChanges) {
    makeCanvas();
    showInWindow();
    CanvasBackdropView& backdrop = canvas->canvasBackdrop();
    // The first tile is made when the backdrop is first drawn, so the count is taken as a starting
    // value after that.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return backdrop.tileRenderCount() >= 1; }));
    const int tiles = backdrop.tileRenderCount();
    ViewportModel panned = store().viewport();
    panned.panX += 300;
    panned.panY -= 77;
    store().setViewport(panned);
    // There is no condition to wait for when nothing should happen, so the loop is simply run long
    // enough for the redraw to take place before the count is compared.
    test::runMainLoopFor(std::chrono::milliseconds(150));
    EXPECT_EQ(backdrop.tileRenderCount(), tiles) << "panning only moves the repeat";
    panned.scale = 0.5;
    store().setViewport(panned);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return backdrop.tileRenderCount() == tiles + 1; }));
    // Reaching tiles + 1 does not rule out a second tile a frame later; the extra time would let
    // it show up.
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(backdrop.tileRenderCount(), tiles + 1);
}

// Tear-down ends the parts at different speeds. The subscription's effect, the cards and the live
// preview end within the call, while the development server is merely asked to stop and goes away
// later, with the main loop running.
TEST_F(CanvasHostTest, TearDownEndsEverythingAndLaterChangesLeaveTheCanvasAlone) {
    store().apply(test::payload({webFrame("a", "https://a.test"), imageFrame("p", test::pngDataURL())}));
    auto& host = makeCanvas();
    WebSourceController& server = host.webSource().controller();
    // The process would sleep for 30 seconds and the wait further down gives up after 20, so if it
    // is gone by then it was stopped and did not simply finish.
    server.launchManagedServer(DevServerLaunch{.executable = "/bin/sleep", .arguments = {"30"}, .displayCommand = "sleep 30"},
                               fs::temp_directory_path(), ProjectMapSnapshot{});
    ASSERT_TRUE(server.managedServerProcess());
    // Read before the tear-down, after which the controller may no longer have a process to ask.
    const int group = server.managedServerProcess()->pid();
    host.deviceCommands().simulatorLiveFrameID = "a";
    host.deviceCommands().simulatorLiveToken = "7";

    host.tearDown();
    EXPECT_FALSE(host.isObservingWorkspace());
    EXPECT_EQ(host.bridge().frameManager().cardCount(), 0u);
    EXPECT_TRUE(host.frameLayer().subviews().empty());
    // The two records are treated differently: the ids of live frames go with the cards, while the
    // source addresses survive the tear-down.
    EXPECT_TRUE(host.frameCards().bookkeeping().liveFrameIds.empty());
    EXPECT_FALSE(host.frameCards().bookkeeping().mappedSourceURLs.empty()) << "addresses as last seen are kept";
    EXPECT_FALSE(host.deviceCommands().simulatorLiveToken);
    EXPECT_TRUE(server.stoppingManagedServer());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !test::processRuns(group); }, std::chrono::seconds(20)))
        << "the development server is stopped";

    const auto counts = host.refreshCounts();
    // The document outlives the canvas here, so its store can still change. Such a change must not
    // bring cards back to a host that has already let go of them.
    store().createFrame(webFrame("late", "https://late.test"));
    EXPECT_EQ(host.refreshCounts().full, counts.full) << "no refresh after tear-down, even in the same turn";
    EXPECT_EQ(host.bridge().frameManager().cardCount(), 0u);
    host.tearDown();  // a second tear-down is harmless
    test::drainMainLoop();  // whatever the tear-down left queued
    // The count is read after the queue has been drained, because the store may still count the
    // observer until work left by the tear-down has run.
    EXPECT_EQ(store().observerCount(), 0u) << "the subscription is gone";
}

// Leaving a window is not a tear-down. The preview has no use without a window and is stopped, but
// the canvas still belongs to the test, may be put into a window again, and has to stay up to date
// with the store meanwhile.
TEST_F(CanvasHostTest, LeavingTheWindowStopsTheLivePreviewButKeepsListening) {
    makeCanvas();
    showInWindow();
    canvas->deviceCommands().simulatorLiveToken = "9";
    // Takes the canvas out of the window without destroying it, because the fixture still holds
    // it.
    window->unset_child();
    EXPECT_FALSE(canvas->deviceCommands().simulatorLiveToken);
    EXPECT_TRUE(canvas->isObservingWorkspace());
    store().createFrame(webFrame("a", "https://a.test"));
    EXPECT_NE(card("a"), nullptr);
}

// The canvas does not keep its document alive, so each entry point has to cope with its absence.
// The selection stays empty, as there is no store left in which the id "a" could be found.
TEST_F(CanvasHostTest, ACanvasWhoseDocumentIsGoneDoesNothing) {
    auto& host = makeCanvas();
    document.reset();
    host.refreshNativeViewsFromWorkspace();
    host.setFrameSelection({"a"});
    EXPECT_TRUE(host.selection().frameIDs().empty());
    // There is no result to compare: the action passes by returning without touching the missing
    // viewport.
    host.actions().activate("zoomInCanvas");
}

// --- Cards off screen ------------------------------------------------------------------------

namespace {

// Bottom to top, as the layer holds its children, so the frame listed first in the store comes
// last here.
std::vector<std::string> stackedCardIds(CanvasHost& host) {
    std::vector<std::string> ids;
    for (auto* child : host.frameLayer().subviews()) {
        if (auto* view = dynamic_cast<FrameCardView*>(child)) ids.push_back(view->id());
    }
    return ids;
}

using test::viewportAt;

} // namespace

// Placing, laying out and allocating cards that cannot be seen is what makes zooming slow with
// many frames. The far card's counters are therefore frozen at the start and compared at each zoom
// step, and again once it comes into view, where it must be the same card with the same page.
TEST_F(CanvasHostTest, APanOrZoomLeavesCardsOffScreenAloneAndBringsThemBackUnchanged) {
    store().apply(test::payload({webFrame("near", "https://near.test", 0, 0, 300, 200),
                                 webFrame("far", "http://localhost:3000/far", 5000, 0, 300, 200)}));
    auto& host = makeCanvas();
    showInWindow(900, 700);
    FrameManager& manager = host.bridge().frameManager();
    FrameCardView* far = manager.cards().at("far");  // as it is: cards() brings nothing up to date
    FrameCardView* near = manager.cards().at("near");
    // The frame is 300 wide and its card 302, so this waits until the near card has its final size
    // at scale 1.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return near->get_mapped() && near->get_width() == 302; }));
    EXPECT_FALSE(manager.isCardOnScreen("far"));
    EXPECT_FALSE(far->get_mapped()) << "a card off screen is unmapped";
    EXPECT_FALSE(far->chromeHost().get_mapped());
    EXPECT_TRUE(far->get_visible()) << "its own visibility is left to the card";
    // Starting values for the card off screen: page loads, layouts and allocated width. None of
    // them may change while it stays out of view.
    const int farLoads = far->loadCount();
    const int farLayouts = far->relayoutCount();
    const int farWidth = far->get_width();

    // Zoom steps: only the card on screen is placed and laid out.
    for (double scale : {0.9, 0.8, 0.7}) {
        // Even at 0.7 the far card would stand at 3500, well past the right edge of a window 900
        // wide.
        store().setViewport(viewportAt(scale, 0, 0));
        // The value is 1 at each of the three steps, so it counts the cards placed by the latest
        // refresh and does not add up.
        EXPECT_EQ(host.refreshCounts().cardsPlaced, 1) << scale;
        // GTK allocates whole points, so the expected widths are rounded: 271.8 to 272, 241.6 to
        // 242 and 211.4 to 211.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return near->get_width() == static_cast<int>(std::round(scale * 302)); }));
        EXPECT_EQ(far->relayoutCount(), farLayouts) << "not laid out at " << scale;
        EXPECT_EQ(far->get_width(), farWidth) << "not allocated at " << scale;
    }
    // Asked for, the card off screen answers with its rectangle at the current viewport.
    EXPECT_EQ(card("far")->visualRect(), (Rect{0.7 * 5000, 0, 0.7 * 302, 0.7 * 235}));

    // Panned into view: the same card, at its place, mapped, its page neither reloaded nor
    // laid out at another size; the near card leaves.
    store().setViewport(viewportAt(1, -4900, 50));
    // At a pan of -4900 the far card stands at 5000 - 4900 = 100 and the near one at -4900, so the
    // two change places in a single step.
    EXPECT_TRUE(manager.isCardOnScreen("far"));
    EXPECT_FALSE(manager.isCardOnScreen("near"));
    EXPECT_EQ(manager.cards().at("far"), far);
    EXPECT_EQ(far->visualRect(), (Rect{100, 50, 302, 235}));
    EXPECT_EQ(far->logicalSize(), (Size{300, 200}));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return far->get_mapped() && far->get_width() == 302; }));
    EXPECT_EQ(far->loadCount(), farLoads) << "nothing reloads";
    EXPECT_EQ(far->loadedURL(), "http://localhost:3000/far");
    EXPECT_FALSE(near->get_mapped());
    // The point (150, 150) lies inside the rectangle from (100, 50) to (402, 285) where the card
    // now stands.
    Gtk::Widget* hit = canvas->pick(150, 150);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == far || hit->is_ancestor(*far)) << "the card is hit where it stands";

    // A full refresh while cards are off screen keeps the chrome of every card.
    store().renameFrame("near", "Renamed");
    // The chrome is read through the pointer taken from cards(), so it was the refresh that
    // updated it and not the act of asking for the card. Only placement is put off for cards out
    // of view.
    EXPECT_EQ(near->chrome().label, "Renamed");
    EXPECT_FALSE(manager.isCardOnScreen("near"));
}

// A card just beside the screen stays on screen (mapped, placed), except right after a change of
// scale, where it would be laid out and drawn anew at the new size: it comes back with the next
// placement at that scale. A card far away leaves.
TEST_F(CanvasHostTest, ACardBesideTheScreenStaysOnScreenExceptRightAfterAChangeOfScale) {
    // In a window 900 wide the card at 1100 is out of sight but close to the edge, and the one at
    // 9000 is out of reach of the band kept beside the screen.
    store().apply(test::payload({webFrame("on", "https://on.test", 0, 0, 300, 200),
                                 webFrame("beside", "https://beside.test", 1100, 0, 300, 200),
                                 webFrame("far", "https://far.test", 9000, 0, 300, 200)}));
    auto& host = makeCanvas();
    showInWindow(900, 700);
    FrameManager& manager = host.bridge().frameManager();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager.cards().at("on")->get_mapped() && canvas->get_width() > 0; }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager.cards().at("beside")->get_mapped(); }));
    EXPECT_TRUE(manager.isCardOnScreen("beside"));
    EXPECT_FALSE(manager.isCardOnScreen("far"));
    // Counts the cards kept although they are not visible: here "beside" alone, as "on" is visible
    // and "far" is too distant.
    EXPECT_EQ(host.frameCards().cardsNear(), 1);
    store().setViewport(viewportAt(1.1, 0, 0));
    EXPECT_FALSE(manager.isCardOnScreen("beside")) << "not kept right after a change of scale";
    EXPECT_EQ(host.frameCards().cardsNear(), 0);
    // The scale is the same as in the step before, so this is a plain pan. The card then stands at
    // 1100 * 1.1 - 10 = 1200.
    store().setViewport(viewportAt(1.1, -10, 0));
    EXPECT_TRUE(manager.isCardOnScreen("beside")) << "kept again at the same scale";
    EXPECT_EQ(manager.cards().at("beside")->visualRect().x, 1100 * 1.1 - 10);
    EXPECT_FALSE(manager.isCardOnScreen("far"));
}

// Cards go off screen and come back in whatever order the placement finds them, which must not
// decide who lies on top. The three cards overlap around (120, 120), so a wrong order shows in
// what is hit there as well as in the list of children.
TEST_F(CanvasHostTest, CardsLeavingAndComingBackKeepTheirStackingAndChromeStaysOnTop) {
    store().apply(test::payload({webFrame("top", "https://t.test", 0, 0, 300, 200),
                                 webFrame("mid", "https://m.test", 40, 40, 300, 200),
                                 webFrame("low", "https://l.test", 80, 80, 300, 200),
                                 webFrame("away", "https://a.test", 9000, 9000, 300, 200)}));
    auto& host = makeCanvas();
    showInWindow(900, 700);
    // The store's order reversed. The card off screen keeps its place in the stack, so it is
    // listed too.
    const std::vector<std::string> stacked{"away", "low", "mid", "top"};
    EXPECT_EQ(stackedCardIds(host), stacked);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card("top")->get_width() == 302; }));

    store().setViewport(viewportAt(1, -8900, -8900));  // only "away" on screen
    for (const char* id : {"top", "mid", "low"}) EXPECT_FALSE(host.bridge().frameManager().isCardOnScreen(id)) << id;
    store().setViewport(viewportAt(1, 0, 0));           // back
    EXPECT_EQ(stackedCardIds(host), stacked);
    // Reads the cards through cards(), which leaves them as they are; card() could itself bring
    // one up to date and hide a missing placement.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        auto& cards = host.bridge().frameManager().cards();
        return cards.at("top")->get_mapped() && cards.at("low")->get_mapped() && !cards.at("away")->get_mapped();
    }));
    Gtk::Widget* hit = canvas->pick(120, 120);  // where all three overlap
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == card("top") || hit->is_ancestor(*card("top"))) << "the first frame is still on top";

    // Restacked while some cards are off screen: the order holds when they come back.
    store().setViewport(viewportAt(1, -8900, -8900));
    // At this moment "away" is the one card on screen, so the new order has to be recorded for
    // three cards that are not showing. Reversed, {low, top, mid, away} stacks as away, mid, top,
    // low.
    store().reorderFrames({"low", "top", "mid", "away"});
    store().setViewport(viewportAt(1, 0, 0));
    EXPECT_EQ(stackedCardIds(host), (std::vector<std::string>{"away", "mid", "top", "low"}));
    // Polled and not checked once, since picking depends on mapping and allocation that follow in
    // the main loop. pick() may return null until then, so the pointer is tested first.
    auto lowIsHit = [&] {
        Gtk::Widget* picked = canvas->pick(120, 120);
        return picked && (picked == card("low") || picked->is_ancestor(*card("low")));
    };
    EXPECT_TRUE(test::runMainLoopUntil(lowIsHit)) << "the new first frame is on top where the cards overlap";
    // Every chrome host lies above every card.
    bool hostSeen = false;
    // Going from the bottom up, the first chrome host marks the border: a card found after it
    // would cover the chrome of another card.
    for (auto* child : host.frameLayer().subviews()) {
        if (dynamic_cast<CardChromeHostView*>(child)) {
            hostSeen = true;
        } else if (dynamic_cast<FrameCardView*>(child)) {
            EXPECT_FALSE(hostSeen) << "a card above a chrome host";
        }
    }
}

// Frame b is created off screen and then moved off screen, so no earlier placement can be right
// for it. When the view arrives it must be placed from the store: at scale 0.5 and pan -1900, x is
// 0.5 * 4000 - 1900 = 100, the width 0.5 * 302 = 151 and the height 0.5 * 235 = 117.5.
TEST_F(CanvasHostTest, CardsMadeOrMovedWhileOffScreenStandRightWhenTheyComeIntoView) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200)}));
    auto& host = makeCanvas();
    showInWindow(900, 700);
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200), webFrame("b", "https://b.test", 3000, 0, 300, 200)}));
    FrameManager& manager = host.bridge().frameManager();
    // Checked first, because at() throws for an id that is not in the map.
    ASSERT_NE(manager.cards().count("b"), 0u);
    EXPECT_FALSE(manager.isCardOnScreen("b")) << "made off screen";
    store().moveFrame("b", Point{4000, 100});
    store().setViewport(viewportAt(0.5, -1900, 0));
    EXPECT_TRUE(manager.isCardOnScreen("b"));
    EXPECT_EQ(manager.cards().at("b")->visualRect(), (Rect{100, 50, 151, 117.5}));
    // Being mapped is not enough: the card must also have its final width and full opacity before
    // it counts as shown.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        FrameCardView* b = manager.cards().at("b");
        return b->get_mapped() && b->get_width() == 151 && b->get_opacity() >= 1;
    }));
}

// No store change happens after the window is shown, so the resize alone has to bring the card in.
// A placement that ran just on viewport and frame changes would leave the new part of the canvas
// empty.
TEST_F(CanvasHostTest, AWiderWindowPlacesTheCardsItUncovers) {
    // "b" lies beyond the band of cards kept beside a 500-point screen, within 1300 points.
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200), webFrame("b", "https://b.test", 1200, 0, 300, 200)}));
    auto& host = makeCanvas();
    // Fixes scale 1 and pan (0, 0), so that a frame's world position is also its canvas position
    // and b begins at 1200.
    store().setViewport(viewportAt(1, 0, 0));
    showInWindow(500, 400);
    FrameManager& manager = host.bridge().frameManager();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !manager.isCardOnScreen("b"); }));
    window->set_default_size(1300, 400);
    // Once the canvas is 1200 wide the edge reaches b, and the next wait is then about the card
    // and not about the window.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->get_width() >= 1200; }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager.cards().at("b")->get_mapped(); }));
    EXPECT_EQ(manager.cards().at("b")->visualRect(), (Rect{1200, 0, 302, 235}));
    EXPECT_EQ(manager.cards().at("b")->get_width(), 302);
}

// An unmapped editor cannot take the keyboard, so hiding this card would cut off a title while it
// is being typed. A card that holds the focus is therefore exempt from leaving the screen, but it
// still has to be placed like a visible one.
TEST_F(CanvasHostTest, ACardWhoseTitleIsBeingEditedStaysOnScreenWhenPannedAway) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200), webFrame("b", "https://b.test", 4000, 0, 300, 200)}));
    auto& host = makeCanvas();
    store().setViewport(viewportAt(1, 0, 0));
    showInWindow(900, 700);
    FrameManager& manager = host.bridge().frameManager();
    FrameCardView* a = manager.cards().at("a");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return a->get_mapped() && a->get_width() == 302; }));
    a->beginTitleEditing();
    // The focus arrives through the main loop, and it is the focus that keeps the card. Panning
    // before it has settled would test something else.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return a->titleEditor().has_focus(); }));
    ASSERT_TRUE(a->isEditingTitle());

    store().setViewport(viewportAt(1, -3900, 0));  // "a" far off to the left
    EXPECT_TRUE(manager.isCardOnScreen("a")) << "the focus keeps it";
    EXPECT_EQ(a->visualRect(), (Rect{-3900, 0, 302, 235})) << "placed where it stands";
    EXPECT_TRUE(a->isEditingTitle());
    EXPECT_TRUE(a->titleEditor().has_focus());
    EXPECT_TRUE(manager.isCardOnScreen("b"));
    // A second pan catches a card that was kept but no longer placed: it has to go on from -3900
    // to -3950.
    store().setViewport(viewportAt(1, -3950, 0));
    EXPECT_EQ(a->visualRect(), (Rect{-3950, 0, 302, 235})) << "and it keeps following the viewport";
}

// Both overlays are brought up at the same time, a guide by a drag that snaps and a marquee by a
// sweep below the cards. The canvas is then rendered to a picture and single pixels are compared,
// because the stacking of widgets alone does not show that they draw anything.
TEST_F(CanvasHostTest, TheMarqueeAndTheSnapGuidesAreDrawnAboveTheCards) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200), webFrame("b", "https://b.test", 400, 0, 300, 200)}));
    makeCanvas();
    showInWindow(900, 600);
    canvas->setFrameSelection({"a"});
    // a dragged 96 points right: its right edge (302) lands 2 short of b's left edge, and snaps.
    const Point press{100, 100};  // canvas points
    canvas->frameDrag().beginDrag("a", press);
    canvas->frameDrag().updateDrag({press.x + 96, press.y}, true);
    // Asserted, since the position of the first line is used to find the pixel to sample.
    ASSERT_FALSE(canvas->frameSnapGuideView().lines().empty());
    canvas->marquee().begin({60, 380}, true);
    canvas->marquee().update({700, 560});
    const auto file = test::renderOutputDir() / "canvas-marquee-and-guides.png";
    // The overlays changed just now; rendering before the next repaint could give a picture
    // without them.
    ASSERT_TRUE(test::waitForRepaint(*canvas));
    ASSERT_TRUE(test::renderWidgetToPng(*canvas, file));
    // Half a point is taken off to turn the line's centre into the index of its pixel column: a
    // line at 400.5 covers column 400. The height 300 lies above the marquee, which starts at 380,
    // so its colour does not mix in.
    const test::Pixel guide = test::pixelAt(file, static_cast<int>(std::lround(canvas->frameSnapGuideView().lines()[0].first.x - 0.5)), 300);
    EXPECT_GT(guide.r, 200) << "the pink guide";
    EXPECT_LT(guide.g, 120);
    // Both samples are at height 500, between the marquee's top and bottom. x = 300 is well inside
    // it and x = 60 is its left edge, so they differ by outline against fill.
    const test::Pixel inside = test::pixelAt(file, 300, 500);
    const test::Pixel edge = test::pixelAt(file, 60, 500);
    EXPECT_GT(edge.r, inside.r) << "the outline is stronger than the fill";
    canvas->marquee().end();
    canvas->frameDrag().endDrag();
}

// The store reports each moved frame, and projecting after each report would cost 150 full
// refreshes for one release. A release, an undo, a redo and an arrangement must each count as one
// projection, and the cards are checked each time to show that the saving skipped none of them.
TEST_F(CanvasHostTest, ADragOfManyCardsItsUndoRedoAndAnArrangementEachProjectTheStoreOnce) {
    std::vector<FrameModel> frames;
    // Fifteen columns by ten rows. At scale 0.2 and pan 10 the last column ends near 1190 and the
    // last row near 597, so all 150 cards fit into the window of 1300 by 700.
    for (int i = 0; i < 150; ++i) {
        frames.push_back(webFrame("f" + std::to_string(i), "https://a.test/" + std::to_string(i), (i % 15) * 400.0,
                                  (i / 15) * 300.0, 300, 200));
    }
    store().apply(test::payload(frames, {}, {}, "Drag", test::viewportAt(0.2, 10, 10)));
    makeCanvas();
    showInWindow(1300, 700);
    // Cards may still be queued or held back after the window opens. Waiting for both counts to
    // reach 0 keeps that work out of the refreshes counted below.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return canvas->frameCards().cardsWaiting() == 0 && canvas->bridge().frameManager().cardsHeldBack() == 0;
    }));
    int reports = 0;
    auto subscription = store().observe([&] { ++reports; });
    // Set back to 0 after subscribing, so that a report made by the subscription itself is not
    // counted.
    reports = 0;
    std::vector<std::string> ids;
    for (const auto& frame : frames) ids.push_back(frame.id);
    // Every card stands where the store has it, moved by (dx, dy) world units from the start.
    auto cardsAt = [&](double dx, double dy) {
        // The store is compared exactly, as these positions are whole numbers that a double holds
        // without loss. The cards get a small tolerance, because scaling by 0.2 is not exact.
        for (const auto& frame : frames) {
            const auto stored = store().frame(frame.id);
            if (!stored || stored->x != frame.x + dx || stored->y != frame.y + dy) return false;
            const Rect want = CanvasProjection::screenRect(stored->x, stored->y, stored->w, stored->h, store().viewport());
            const Rect have = card(frame.id)->visualRect();
            if (std::abs(have.x - want.x) > 1e-6 || std::abs(have.y - want.y) > 1e-6) return false;
        }
        return true;
    };

    canvas->setFrameSelection(ids);
    const Point press{20, 20};  // canvas points: f0's header
    canvas->frameDrag().beginDrag("f0", press);
    ASSERT_TRUE(canvas->frameDrag().isDragging());
    // Canvas points divided by the scale give world units: 40 / 0.2 = 200 and 20 / 0.2 = 100, the
    // offset the later checks expect.
    canvas->frameDrag().updateDrag({press.x + 40, press.y + 20}, false);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->previewClock().previewRefreshes() > 0; }));
    // Read after the preview has been drawn and right before the release, so that the difference
    // covers endDrag() and nothing else.
    auto full = canvas->refreshCounts().full;
    // The store writes and the one projection both happen inside this call; the checks that follow
    // run without giving the main loop a turn.
    canvas->frameDrag().endDrag();
    EXPECT_EQ(reports, 150) << "the store reports every move";
    EXPECT_EQ(canvas->refreshCounts().full, full + 1) << "the canvas projects the release once";
    EXPECT_TRUE(cardsAt(200, 100)) << "every card drawn at its new place";
    UndoManager& undo = document->undoManager();
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.undoActionName(), "Move Frames");

    full = canvas->refreshCounts().full;
    undo.undo();
    EXPECT_EQ(canvas->refreshCounts().full, full + 1) << "an undo of the group projects once";
    EXPECT_TRUE(cardsAt(0, 0));
    EXPECT_EQ(undo.redoActionName(), "Move Frames");
    undo.redo();
    // The starting value was taken before the undo, so 2 stands for one projection by the undo and
    // one by the redo.
    EXPECT_EQ(canvas->refreshCounts().full, full + 2) << "and a redo";
    EXPECT_TRUE(cardsAt(200, 100));
    EXPECT_EQ(undo.undoCount(), 1u) << "still one step";

    // Aligning the selection's left edges moves 140 frames as one step, projected once.
    full = canvas->refreshCounts().full;
    // The undo and the redo have reported their moves as well, so the count starts again for the
    // arrangement.
    reports = 0;
    ASSERT_TRUE(canvas->actions().activate("arrangeFrames-0"));
    // After the drag the leftmost edge is x = 200, where the ten frames of the first column
    // already stand. A frame that does not move makes no report: 150 - 10 = 140.
    EXPECT_EQ(reports, 140);
    EXPECT_EQ(canvas->refreshCounts().full, full + 1);
    // f14 is the last frame of the first row and stood at 14 * 400 + 200 = 5800 before it was
    // aligned, the longest way any frame had to go.
    EXPECT_EQ(store().frame("f14")->x, 200);
    const Rect f14 = card("f14")->visualRect();
    EXPECT_NEAR(f14.x, 10 + 0.2 * 200, 1e-6) << "drawn where the store has it";
    EXPECT_EQ(undo.undoCount(), 2u);
}

// A drag of cards of which most lie far off screen: those are neither shown while it runs nor
// hidden again at its release (the release takes no card off screen and maps or unmaps none);
// the cards on screen stand at their new places in the preview and after the release, and the
// ones far away stand at theirs when the view goes there.
TEST_F(CanvasHostTest, ADragOfCardsFarOffScreenNeitherShowsNorHidesThemAndTheyStandRightWhenShown) {
    // The four near cards fit into the view: at scale 0.5 and pan 10 the last one spans 610 to 761
    // of 900 points.
    std::vector<FrameModel> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(webFrame("near" + std::to_string(i), "https://a.test/" + std::to_string(i), i * 400.0, 0, 300, 200));
    }
    // Forty frames from x = 100000 on, which is past 50000 on the canvas and so far beyond any
    // band kept beside the screen.
    for (int i = 0; i < 40; ++i) {
        frames.push_back(webFrame("far" + std::to_string(i), "https://b.test/" + std::to_string(i),
                                  100000 + (i % 8) * 400.0, (i / 8) * 300.0, 300, 200));
    }
    store().apply(test::payload(frames, {}, {}, "Far", viewportAt(0.5, 10, 10)));
    auto& host = makeCanvas();
    showInWindow(900, 600);
    FrameManager& manager = host.bridge().frameManager();
    // The signals below must see the drag alone, so the first placement has to be finished before
    // they are connected.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return canvas->frameCards().cardsWaiting() == 0 && manager.cardsHeldBack() == 0 && card("near3") &&
               card("near3")->get_mapped();
    }));
    std::vector<std::string> ids;
    for (const auto& frame : frames) ids.push_back(frame.id);
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(manager.isCardOnScreen("far" + std::to_string(i)));
    int maps = 0, unmaps = 0;
    std::vector<sigc::connection> watched;
    for (const auto& id : ids) {
        // Map and unmap signals also catch a card that is shown and hidden again between two
        // checks, which a look at the final state would miss.
        watched.push_back(card(id)->signal_map().connect([&] { ++maps; }));
        watched.push_back(card(id)->signal_unmap().connect([&] { ++unmaps; }));
    }
    // The expected frame is a parameter, because during a drag the store still has the old
    // position and the card follows the previewed one.
    auto standsAt = [&](const std::string& id, const FrameModel& where) {
        const Rect want = CanvasProjection::screenRect(where.x, where.y, where.w, where.h, store().viewport());
        const Rect have = card(id)->visualRect();
        return std::abs(have.x - want.x) < 1e-6 && std::abs(have.y - want.y) < 1e-6;
    };

    // The far frames are selected as well, so they belong to the drag although none of them is in
    // view.
    canvas->setFrameSelection(ids);
    const Point press{20, 20};  // canvas points: near0's header
    canvas->frameDrag().beginDrag("near0", press);
    ASSERT_TRUE(canvas->frameDrag().isDragging());
    const int refreshes = canvas->previewClock().previewRefreshes();
    canvas->frameDrag().updateDrag({press.x + 40, press.y + 20}, false);  // (80, 40) world units
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->previewClock().previewRefreshes() > refreshes; }));
    for (int i = 0; i < 4; ++i) {
        const std::string id = "near" + std::to_string(i);
        // withLivePreview() applies the running drag to a copy of the stored frame, which gives
        // the place the card should have before anything is written.
        EXPECT_TRUE(standsAt(id, canvas->frameDrag().withLivePreview(*store().frame(id)))) << id << " follows the drag";
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(manager.isCardOnScreen("far" + std::to_string(i))) << "far" << i << " is not shown by the drag";
    }
    EXPECT_EQ(maps, 0);

    canvas->frameDrag().endDrag();
    // The far frames are moved in the store like the others: 100000 + 80. It is just their cards
    // that are left alone.
    EXPECT_EQ(store().frame("far0")->x, 100080);
    EXPECT_EQ(store().frame("near0")->x, 80);
    for (int i = 0; i < 4; ++i) {
        const std::string id = "near" + std::to_string(i);
        EXPECT_TRUE(manager.isCardOnScreen(id));
        EXPECT_TRUE(standsAt(id, *store().frame(id))) << id << " stands where the store has it";
    }
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(manager.isCardOnScreen("far" + std::to_string(i)));
    // Mapping can follow a turn of the main loop later, so the counts are read again after some
    // time has passed.
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(maps, 0) << "the release shows no card";
    EXPECT_EQ(unmaps, 0) << "and hides none";

    // The view goes to the far cards: each stands at its new place.
    store().setViewport(viewportAt(0.5, -0.5 * 100000 + 10, 10));
    for (int i = 0; i < 40; ++i) {
        const std::string id = "far" + std::to_string(i);
        // The view shows part of the far grid, whose eight columns are wider than the window.
        // Asking card() for the rest would bring them up to date and prove nothing about what the
        // pan placed.
        if (!manager.isCardOnScreen(id)) continue;
        EXPECT_TRUE(standsAt(id, *store().frame(id))) << id;
    }
    // Guards the loop above, which would pass without a single check if no far card had come on
    // screen. far0 stands at 0.5 * 100080 - 49990 = 50.
    EXPECT_TRUE(manager.isCardOnScreen("far0"));
    // The handlers refer to local counters, while the cards live on until the fixture is taken
    // down, where unmapping them would still call the handlers.
    for (auto& connection : watched) connection.disconnect();
}

// Pointer moves can come faster than frames are drawn, so a step just records the new offset and
// marks a redraw as due. The store is not written during the drag, which is why cancelling needs
// no undo: the card is simply placed from the store again.
TEST_F(CanvasHostTest, ManyDragStepsBeforeAFrameMakeOneRedrawAndCancellingPutsTheCardBack) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200)}));
    makeCanvas();
    showInWindow(900, 600);
    int writes = 0;
    auto subscription = store().observe([&] { ++writes; });
    // Clears a report that subscribing may have made, so that 0 at the end means the drag wrote
    // nothing.
    writes = 0;
    const Rect before = card("a")->visualRect();
    canvas->setFrameSelection({"a"});
    const Point press{100, 100};  // canvas points
    canvas->frameDrag().beginDrag("a", press);
    ASSERT_TRUE(canvas->frameDrag().dragState());
    EXPECT_TRUE(canvas->panCursorShield().get_visible()) << "the shield covers the pages during a drag";
    EXPECT_EQ(canvas->panCursorShield().cursorName(), PanCursorShield::closedHand);
    const int redraws = canvas->previewClock().previewRefreshes();
    // Each step gives the pointer's position and not an increment, so the last one decides: 50
    // points from the press. There is no second frame that it could snap to.
    for (int i = 1; i <= 50; ++i) canvas->frameDrag().updateDrag({press.x + i, press.y}, true);
    EXPECT_EQ(canvas->previewClock().previewRefreshes(), redraws) << "steps only owe a redraw";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->previewClock().previewRefreshes() > redraws; }));
    // One redraw was enough to end the wait above; the extra time would reveal others still coming
    // for the earlier steps.
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(canvas->previewClock().previewRefreshes(), redraws + 1) << "fifty steps, one redraw";
    EXPECT_NEAR(card("a")->visualRect().x, before.x + 50, 0.5);
    EXPECT_EQ(card("a")->logicalSize(), (Size{300, 200})) << "the page keeps its layout size";

    canvas->cancelCardGestures();
    EXPECT_FALSE(canvas->frameDrag().dragState());
    EXPECT_FALSE(canvas->previewClock().isPreviewRunning());
    EXPECT_FALSE(canvas->panCursorShield().get_visible());
    EXPECT_EQ(card("a")->visualRect(), before) << "the card goes back";
    EXPECT_EQ(writes, 0) << "nothing is written";
    // The release can still arrive after a cancelled drag. With no drag left to finish it must not
    // write the last offset.
    canvas->frameDrag().endDrag();
    EXPECT_EQ(writes, 0);
}

// The window losing the focus drops the gestures that preview on the cards; a sweep and a pan
// carry on until their release.
TEST_F(CanvasHostTest, LosingTheFocusLeavesASweepAndAPanRunningUntilTheirRelease) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200)}));
    makeCanvas();
    showInWindow(900, 600);
    // The sweep and the pan run side by side here, so a single cancel call can be checked against
    // both. Neither previews on cards, so neither has anything to put back.
    canvas->marquee().begin({500, 400}, false);
    canvas->marquee().update({600, 500});
    ASSERT_TRUE(canvas->pan().begin({450, 300}));
    canvas->cancelCardGestures();
    EXPECT_TRUE(canvas->marquee().isActive());
    EXPECT_TRUE(canvas->pan().isActive());
    canvas->marquee().end();
    canvas->pan().end();
    EXPECT_FALSE(canvas->marquee().isActive());
    EXPECT_FALSE(canvas->pan().isActive());
}

// Toggling and selecting behave differently in comment mode: toggleHandTool is refused, while
// selectHandTool first leaves the mode and then latches the hand. The order of the steps matters,
// as each one starts from the state left by the one before.
TEST_F(CanvasHostTest, TheHandToolCannotLatchInCommentModeAndTheToolActionsLeaveIt) {
    makeCanvas();
    canvas->actions().activate("toggleCommentMode");
    ASSERT_TRUE(canvas->annotationMode());
    canvas->actions().activate("toggleHandTool");
    EXPECT_FALSE(canvas->panLocked()) << "the toggle does nothing in comment mode";
    canvas->actions().activate("selectHandTool");
    EXPECT_FALSE(canvas->annotationMode()) << "the hand action leaves comment mode first";
    EXPECT_TRUE(canvas->panLocked());
    EXPECT_TRUE(canvas->dock().panMode());
    // The hand is now held twice, by the latch and by the space bar. The shield depends on either,
    // so releasing the latch leaves it up and it goes when the bar is released too.
    canvas->setSpaceHeld(true);
    canvas->actions().activate("selectCursorTool");
    EXPECT_FALSE(canvas->panLocked());
    EXPECT_TRUE(canvas->panCursorShield().get_visible()) << "space still holds the hand";
    canvas->setSpaceHeld(false);
    EXPECT_FALSE(canvas->panCursorShield().get_visible());
    canvas->actions().activate("toggleCommentMode");
    canvas->setSpaceHeld(true);
    EXPECT_FALSE(canvas->spaceHeld()) << "holding space is refused in comment mode";
}

// A press and release on empty canvas go through the marquee, which treats a very small sweep as a
// click. The inner section covers 500 to 900 and lies within the outer one, -100 to 1900, so the
// point 600 is in both and the smaller has to win.
TEST_F(CanvasHostTest, AClickOnEmptyCanvasSelectsTheSmallestSectionUnderItAndClearsFrames) {
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 300, 200)}));
    makeCanvas();
    auto outer = store().createSection("Outer", {-100, -100, 2000, 2000});
    auto inner = store().createSection("Inner", {500, 500, 400, 400});
    ASSERT_TRUE(outer && inner);
    canvas->setFrameSelection({"a"});
    // Without a window the canvas point is the world point moved by the pan (80, 80).
    canvas->marquee().begin({80 + 600, 80 + 600}, false);
    EXPECT_TRUE(canvas->selection().frameIDs().empty()) << "a plain press deselects every frame";
    // Two points in each direction is the shaking of a hand and still counts as a click.
    canvas->marquee().update({80 + 602, 80 + 602});
    canvas->marquee().end();
    EXPECT_EQ(canvas->selection().sectionID(), inner->id);
    // The point 1500 is outside the inner section but inside the outer one, so the choice moves to
    // the outer.
    canvas->marquee().begin({80 + 1500, 80 + 1500}, false);
    canvas->marquee().end();
    EXPECT_EQ(canvas->selection().sectionID(), outer->id);
    // No section reaches 5000. A click there clears the section chosen before instead of leaving
    // it.
    canvas->marquee().begin({80 + 5000, 80 + 5000}, false);
    canvas->marquee().end();
    EXPECT_FALSE(canvas->selection().sectionID());
    // Four points in either direction is no click: no section is chosen.
    canvas->marquee().begin({80 + 600, 80 + 600}, false);
    // Four points along x and none along y: one direction alone is enough to make it a sweep,
    // although the press lies on the inner section.
    canvas->marquee().update({80 + 604, 80 + 600});
    canvas->marquee().end();
    EXPECT_FALSE(canvas->selection().sectionID());
}

// The projection runs its parts in their fixed order after every store change (the canvas's
// own, then its features' in the order of their list); a part added later runs after them, on a
// viewport change only when it asks to.
TEST_F(CanvasHostTest, ProjectionRunsItsPartsInTheirFixedOrder) {
    // The whole list of names is compared, so a part that is added, dropped or moved shows up
    // here. The card set comes before placement, chrome and links, which work on the cards it has
    // made.
    makeCanvas();
    EXPECT_EQ(canvas->projectionPartNames(),
              (std::vector<std::string>{"layers' viewport", "empty state, sidebar selection", "zoom label",
                                        "web-source monitor", "sections", "comments list", "card set",
                                        "card placement", "card chrome", "pins", "links", "arrangement bar"}));
    std::vector<std::string> seen;
    // The flag false keeps this part out of viewport changes. Adding a part does not run it, since
    // the first entry recorded below already counts one frame.
    canvas->addProjectionPart("late", false, [&](const WorkspaceStore& store, bool viewportOnly) {
        seen.push_back(std::to_string(store.frames().size()) + (viewportOnly ? " viewport" : " full"));
    });
    canvas->addProjectionPart("late on viewport", true, [&](const WorkspaceStore&, bool viewportOnly) {
        seen.push_back(viewportOnly ? "viewport" : "full");
    });
    ASSERT_TRUE(store().createFrame(webFrame("a", "https://example.test/a", 0, 0)));
    ViewportModel viewport = store().viewport();
    viewport.panX += 40;
    store().setViewport(viewport);
    // Creating the frame runs both parts in the order they were added, giving "1 full" and "full".
    // The pan runs just the second, giving "viewport".
    EXPECT_EQ(seen, (std::vector<std::string>{"1 full", "full", "viewport"}));
}
