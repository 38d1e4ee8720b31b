/*
 * Checks how card states are stored and rendered, and that intents carry their payloads.
 * FrameCardStates keeps one baseline per frame id; selection and drop target are not part of it
 * but are laid over a copy each time a state is rendered. Live addresses and comment mode do
 * change the stored baseline, and the calls that set them report what changed, so a caller can
 * re-apply just those cards.
 */
#include "frames/FrameCardIntent.hpp"
#include "frames/FrameCardState.hpp"
#include "model/PagePresets.hpp"
#include "GeometryPrinters.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vantora {
namespace {

FrameCardState baselineOf(std::string id, std::string url = "http://localhost:3000/") {
    FrameCardState state;
    state.id = std::move(id);
    state.num = 7;
    state.label = "Home";
    state.sourceLabel = "localhost";
    state.url = std::move(url);
    state.w = 1280;
    state.h = 800;
    return state;
}

TEST(FrameCardState, AnIdWithoutBaselineRendersTheEmptyStateWithLiveFlags) {
    FrameCardStates states;
    // Rendering an unknown id must not create an entry: the result is built for this call, and the
    // size stays 0 afterwards.
    const FrameCardState rendered = states.render("f1", true, true);
    FrameCardState expected;
    expected.id = "f1";
    expected.selected = true;
    expected.dropTarget = true;
    EXPECT_EQ(rendered, expected);
    EXPECT_EQ(states.size(), 0u);
}

TEST(FrameCardState, ABaselineIsStoredWithSelectionAndDropTargetCleared) {
    FrameCardStates states;
    FrameCardState given = baselineOf("f1");
    // The flags are set on purpose to show that they are dropped on storing. Were they kept, a
    // later render with both flags off would have to undo them.
    given.selected = true;
    given.dropTarget = true;
    const FrameCardState& stored = states.setBaseline(given);
    EXPECT_FALSE(stored.selected);
    EXPECT_FALSE(stored.dropTarget);
    EXPECT_EQ(stored.url, "http://localhost:3000/");
    EXPECT_EQ(stored.num, 7);
}

TEST(FrameCardState, RenderingADropTargetLeavesTheStoredBaselineUntouched) {
    FrameCardStates states;
    states.setBaseline(baselineOf("f1"));
    const FrameCardState rendered = states.render("f1", false, true);
    EXPECT_TRUE(rendered.dropTarget);
    EXPECT_FALSE(rendered.selected);
    EXPECT_EQ(rendered.label, "Home");
    // The assertion ends the test on a null baseline, before the next line would dereference it.
    ASSERT_NE(states.baseline("f1"), nullptr);
    EXPECT_FALSE(states.baseline("f1")->dropTarget);
}

TEST(FrameCardState, ALiveAddressReplacesOnlyTheUrlUntilTheNextBaseline) {
    FrameCardStates states;
    states.setBaseline(baselineOf("f1"));
    // The return value says whether the stored address changed, which tells the caller whether the
    // card needs its state again. An unknown frame gives false and gets no baseline.
    EXPECT_TRUE(states.setLiveURL("f1", "http://localhost:3000/about"));
    EXPECT_EQ(states.baseline("f1")->url, "http://localhost:3000/about");
    EXPECT_EQ(states.baseline("f1")->label, "Home");
    // The same address again, or a frame without a baseline: nothing to apply.
    EXPECT_FALSE(states.setLiveURL("f1", "http://localhost:3000/about"));
    EXPECT_FALSE(states.setLiveURL("missing", "http://x/"));
    EXPECT_EQ(states.baseline("missing"), nullptr);
    // The canvas's next re-projection puts the stored address back.
    states.setBaseline(baselineOf("f1"));
    EXPECT_EQ(states.baseline("f1")->url, "http://localhost:3000/");
}

TEST(FrameCardState, CommentModeRewritesOnlyTheStatesThatDiffer) {
    FrameCardStates states;
    // The frames are stored in the order b, a, c, yet the returned ids come sorted. Frame a is
    // already in comment mode, so switching on skips it; switching off then changes all three.
    states.setBaseline(baselineOf("b"));
    FrameCardState already = baselineOf("a");
    already.annotationMode = true;
    states.setBaseline(already);
    states.setBaseline(baselineOf("c"));
    EXPECT_EQ(states.setAnnotationMode(true), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(states.setAnnotationMode(true).empty()) << "a second switch on re-applies no card";
    EXPECT_EQ(states.setAnnotationMode(false), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(FrameCardState, DroppingAFrameForgetsItsBaseline) {
    FrameCardStates states;
    states.setBaseline(baselineOf("f1"));
    states.drop("f1");
    states.drop("never-there");
    EXPECT_EQ(states.baseline("f1"), nullptr);
    EXPECT_EQ(states.render("f1", false, false), FrameCardState::empty("f1"));
}

TEST(FrameCardIntent, PresetsOtherThanMobileAreDesktopSized) {
    EXPECT_EQ(PagePresets::named("mobile"), (Size{390, 844}));
    EXPECT_EQ(PagePresets::named("desktop"), (Size{1280, 800}));
    // The name has to match exactly: an unknown name, another case and an empty string all get the
    // desktop size instead of an error.
    EXPECT_EQ(PagePresets::named("tablet"), (Size{1280, 800}));
    EXPECT_EQ(PagePresets::named("Mobile"), (Size{1280, 800}));
    EXPECT_EQ(PagePresets::named(""), (Size{1280, 800}));
}

TEST(FrameCardIntent, TheFourteenCasesCarryTheirPayloads) {
    using K = FrameCardIntent::Kind;
    struct Case {
        FrameCardIntent intent;
        K kind;
        const char* name;
    };
    const Case cases[] = {
        {FrameCardIntent::sizePreset("mobile"), K::sizePreset, "sizePreset"},
        {FrameCardIntent::sizeCommit(640, 480), K::sizeCommit, "sizeCommit"},
        {FrameCardIntent::titleCommit("Hero"), K::titleCommit, "titleCommit"},
        {FrameCardIntent::navigate("localhost:5173"), K::navigate, "navigate"},
        {FrameCardIntent::of(K::select), K::select, "select"},
        {FrameCardIntent::of(K::close), K::close, "close"},
        {FrameCardIntent::of(K::reload), K::reload, "reload"},
        {FrameCardIntent::of(K::goBack), K::goBack, "goBack"},
        {FrameCardIntent::of(K::freezeSnapshot), K::freezeSnapshot, "freezeSnapshot"},
        {FrameCardIntent::of(K::restoreLive), K::restoreLive, "restoreLive"},
        {FrameCardIntent::of(K::editScreenRecipe), K::editScreenRecipe, "editScreenRecipe"},
        {FrameCardIntent::of(K::simulatorCaptureSettings), K::simulatorCaptureSettings, "simulatorCaptureSettings"},
        {FrameCardIntent::of(K::refreshSimulatorCapture), K::refreshSimulatorCapture, "refreshSimulatorCapture"},
        {FrameCardIntent::of(K::toggleSimulatorLive), K::toggleSimulatorLive, "toggleSimulatorLive"},
    };
    // Ties the table to the number of kinds, so raising kindCount without adding a row here stops
    // the build.
    static_assert(std::size(cases) == FrameCardIntent::kindCount);
    std::set<std::string_view> names;
    for (const Case& c : cases) {
        EXPECT_EQ(c.intent.kind, c.kind) << c.name;
        EXPECT_EQ(FrameCardIntent::kindName(c.kind), c.name);
        names.insert(FrameCardIntent::kindName(c.kind));
    }
    // A set drops duplicates, so two kinds sharing one name would make it smaller than the number
    // of kinds.
    EXPECT_EQ(names.size(), FrameCardIntent::kindCount);

    EXPECT_EQ(FrameCardIntent::navigate("a.test").text, "a.test");
    const FrameCardIntent size = FrameCardIntent::sizeCommit(640, 480);
    EXPECT_EQ(size.w, 640);
    EXPECT_EQ(size.h, 480);
    EXPECT_EQ(FrameCardIntent::sizeCommit(1, 2), FrameCardIntent::sizeCommit(1, 2));
    // Equality takes the payload into account, not just the kind, and width and height are not
    // interchangeable.
    EXPECT_NE(FrameCardIntent::sizeCommit(1, 2), FrameCardIntent::sizeCommit(2, 1));
}

} // namespace
} // namespace vantora
