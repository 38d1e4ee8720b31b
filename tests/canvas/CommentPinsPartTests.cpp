// The projection after a change to comments alone: every card keeps showing exactly the pins the
// store gives its frame (the pins part re-reads only the changed comment's frame), and the parts
// that read no comment (cards, links, sections) are left alone.

#include "canvas/AnnotationPlacement.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasTest.hpp"
#include "canvas/CanvasHost.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/NativeBridge.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace vantora;
using test::webFrame;

namespace {

// The fixture sets two sides against each other: the pins worked out afresh from the store, and
// the pins the canvas's frame manager holds for its cards. A test fills the store, makes the
// canvas, changes comments through the store or the panel's button, and compares again after each
// change.
class CommentPinsPartTest : public test::CanvasTest {
protected:
    FrameManager& manager() { return canvas->bridge().frameManager(); }

    // Every card's pins against what the store gives its frame now.
    void expectEveryCardShowsTheStoresPins(const std::string& step) {
        // The expected pins are built with the panel's current hide-resolved setting, so the same
        // check holds before and after the button is pressed.
        const auto expected = AnnotationPlacement::pinsByFrame(store().annotations(), store().frames(),
                                                               canvas->annotationPanel().hidesResolved());
        // The walk goes over the frames in the expected map. A failed ASSERT here leaves this
        // helper, not the calling test, which goes on to its next step.
        for (const auto& [frameId, pins] : expected) {
            const FramePins* shown = manager().pins(frameId);
            ASSERT_NE(shown, nullptr) << step << ": " << frameId;
            EXPECT_EQ(shown->pins, pins) << step << ": " << frameId;
        }
    }
};

// The helper sets the number afterwards because the call that makes the comment takes just an id,
// a frame and a text.
AnnotationModel numbered(std::string id, std::string frameId, std::int64_t num) {
    AnnotationModel annotation = test::comment(std::move(id), std::move(frameId), "note");
    annotation.num = num;
    return annotation;
}

} // namespace

TEST_F(CommentPinsPartTest, EveryChangeToCommentsLeavesEachCardWithTheStoresPins) {
    // The start is uneven on purpose of the steps below: a has two comments, b has one and c has
    // none. That allows a first pin on a frame, a pin beside others and the removal of a frame's
    // last pin.
    store().apply(test::payload({webFrame("a", "https://a.test"), webFrame("b", "https://b.test", 1400, 0),
                                 webFrame("c", "https://c.test", 2800, 0)},
                                {numbered("c1", "a", 1), numbered("c2", "a", 2), numbered("c3", "b", 3)}));
    canvas = std::make_unique<CanvasHost>(document, *preferences);
    expectEveryCardShowsTheStoresPins("opening");

    AnnotationPanel& panel = canvas->annotationPanel();
    // The steps build on one another, so their order matters. For example c2 is resolved, then
    // hidden by the button, reopened while hidden, and the undo that follows takes back that
    // reopening. The lambdas return nothing, which ASSERT_TRUE needs, and a failure inside one
    // ends that step alone.
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"placing one on a frame without any", [&] { ASSERT_TRUE(store().createAnnotation(numbered("c4", "c", 4))); }},
        {"placing one beside others", [&] { ASSERT_TRUE(store().createAnnotation(numbered("c5", "a", 5))); }},
        {"changing one's colour", [&] { store().updateAnnotation("c1", std::nullopt, std::string("red"), std::nullopt); }},
        {"editing one's text", [&] { store().updateAnnotation("c3", std::string("changed"), std::nullopt, std::nullopt); }},
        {"resolving one", [&] { store().toggleAnnotationResolved("c2"); }},
        {"hiding the resolved ones", [&] { g_signal_emit_by_name(panel.resolvedButton().gobj(), "clicked"); }},
        {"resolving one while they are hidden", [&] { store().toggleAnnotationResolved("c5"); }},
        {"reopening one while they are hidden", [&] { store().toggleAnnotationResolved("c2"); }},
        {"undoing the reopening", [&] { document->undoManager().undo(); }},
        {"showing the resolved ones again", [&] { g_signal_emit_by_name(panel.resolvedButton().gobj(), "clicked"); }},
        {"deleting one", [&] { store().deleteAnnotation("c1"); }},
        {"deleting a frame's last one", [&] { store().deleteAnnotation("c3"); }},
        {"undoing the deletion", [&] { document->undoManager().undo(); }},
        {"deleting a frame with its comments", [&] { store().deleteFrame("a"); }},
    };
    // The button is a toggle, so the step names are right only if resolved comments start out
    // shown; otherwise the two clicks would swap meaning.
    ASSERT_FALSE(panel.hidesResolved());
    for (const auto& [step, change] : steps) {
        change();
        expectEveryCardShowsTheStoresPins(step);
    }
    // This looks at c directly instead of through the expected map. c4 was placed in the first
    // step and no later step names it or its frame, so one pin must remain. The first half of the
    // condition guards the second against null.
    EXPECT_TRUE(manager().pins("c") && manager().pins("c")->pins.size() == 1u) << "the comment placed on c is shown";
}

TEST_F(CommentPinsPartTest, AChangeToCommentsAloneLeavesCardsLinksAndSectionsAlone) {
    store().apply(test::payload({webFrame("a", "https://a.test"), webFrame("b", "https://b.test", 1400, 0)},
                                {numbered("c1", "a", 1)}));
    canvas = std::make_unique<CanvasHost>(document, *preferences);
    LinkModel link;
    link.id = "ab";
    link.fromId = "a";
    link.toId = "b";
    ASSERT_TRUE(store().createLink(link));
    ASSERT_TRUE(store().createSection("Flow", Rect{-50, -50, 3000, 1000}));
    // The counts are read after the link and the section are made, so the work for those two is
    // not charged to the comment changes. The checks below compare differences, not absolute
    // numbers.
    const int fullRefreshes = canvas->refreshCounts().full;
    const int sectionLayouts = canvas->sectionLayer().layoutCount();
    const int linkResolves = canvas->linkLayer().resolveCount();
    // The state is copied here, so the comparison below is with the card as it was before the
    // changes.
    const FrameCardState chrome = manager().card("a")->chrome();

    // Four changes of different kinds: a text, a new comment, a resolve and a deletion. c2 comes
    // and goes, which leaves c1 alone, with its new text and resolved.
    store().updateAnnotation("c1", std::string("changed"), std::nullopt, std::nullopt);
    ASSERT_TRUE(store().createAnnotation(numbered("c2", "b", 2)));
    store().toggleAnnotationResolved("c1");
    store().deleteAnnotation("c2");

    EXPECT_EQ(canvas->refreshCounts().full, fullRefreshes + 4) << "each change is reported";
    // An ASSERT, because the next lines read element 0.
    ASSERT_EQ(canvas->annotationPanel().annotations().size(), 1u);
    EXPECT_EQ(canvas->annotationPanel().annotations()[0]->comment, "changed") << "the comments list follows";
    EXPECT_TRUE(canvas->annotationPanel().annotations()[0]->resolved);
    EXPECT_EQ(canvas->sectionLayer().layoutCount(), sectionLayouts) << "sections are not laid out again";
    EXPECT_EQ(canvas->linkLayer().resolveCount(), linkResolves) << "links are not routed again";
    EXPECT_EQ(manager().card("a")->chrome(), chrome);
    expectEveryCardShowsTheStoresPins("after the changes");

    // A change to a frame still runs the parts that read frames.
    store().renameFrame("a", "Renamed");
    // The counterpart to the equality above: the link count does rise when a frame changes, so its
    // standing still meant that no links were resolved.
    EXPECT_GT(canvas->linkLayer().resolveCount(), linkResolves);
    EXPECT_EQ(manager().card("a")->chrome().label, "Renamed");
}
