/*
 * Checks the pure functions behind a frame card: its look, its layout, the kind of update it
 * needs, and the intents that keys, title edits and toolbar requests turn into. No widget or
 * display is involved; plain states and rectangles go in and the returned values are compared.
 * Layout coordinates start at the card's top-left with y growing downwards, so parts above the
 * card have a negative y.
 */
#include "frames/FrameCardLogic.hpp"
#include "GeometryPrinters.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace vantora {
namespace {

using namespace FrameCardLogic;
using Kind = FrameCardIntent::Kind;

FrameCardState pageState() {
    FrameCardState state = FrameCardState::empty("f1");
    state.num = 3;
    state.label = "Home";
    state.sourceLabel = "localhost:3000";
    state.url = "http://localhost:3000/";
    state.w = 1280;
    state.h = 800;
    return state;
}

// With both flags set the result equals that of the drop target alone, 0.55 and 18; the two looks
// are not mixed or added up.
TEST(FrameCardLogic, TheDropTargetLookWinsOverTheSelectedLook) {
    struct Case {
        bool selected, dropTarget;
        CardAppearance expected;
    };
    const Case cases[] = {
        {false, false, {VTDesign::border, 1, 0.4, 12}},
        {true, false, {VTDesign::accent, 2, 0.5, 16}},
        {false, true, {VTDesign::accent, 2, 0.55, 18}},
        {true, true, {VTDesign::accent, 2, 0.55, 18}},
    };
    for (const Case& c : cases) {
        FrameCardState state = pageState();
        state.selected = c.selected;
        state.dropTarget = c.dropTarget;
        EXPECT_EQ(appearance(state), c.expected) << c.selected << c.dropTarget;
    }
    EXPECT_EQ(restingAppearance(), appearance(pageState()));
}

TEST(FrameCardLogic, TheAppearanceTransitionEasesOutAndEndsExactlyOnTheTarget) {
    const CardAppearance from = restingAppearance();
    FrameCardState selected = pageState();
    selected.selected = true;
    const CardAppearance to = appearance(selected);
    // Both ends are compared exactly, and progress past 1 is held at the target. The radius runs
    // from 12 to 16, so a linear blend would stand at 14 halfway; easing out has to be beyond
    // that.
    EXPECT_EQ(interpolate(from, to, 0), from);
    EXPECT_EQ(interpolate(from, to, 1), to);
    EXPECT_EQ(interpolate(from, to, 7), to);
    const CardAppearance half = interpolate(from, to, 0.5);
    EXPECT_GT(half.shadowRadius, 14) << "ease-out moves more than half the way in half the time";
    EXPECT_LT(half.shadowRadius, 16);
    EXPECT_EQ(easeOut(std::nan("")), 0);
}

TEST(FrameCardLogic, TheTitleIsTheLabelOfAnImageAndTheAddressOfAPage) {
    FrameCardState state = pageState();
    EXPECT_EQ(titleText(state), "http://localhost:3000/");
    state.kind = FrameKind::image;
    EXPECT_EQ(titleText(state), "Home");
}

TEST(FrameCardLogic, TheToolbarIsMeasuredAgainOnlyAfterChangesThatAlterIt) {
    const FrameCardState base = pageState();
    EXPECT_TRUE(changesToolbar(nullptr, base));
    FrameCardState next = base;
    next.selected = true;
    next.url = "http://localhost:3000/other";
    next.label = "Other";
    next.annotationMode = true;
    EXPECT_FALSE(changesToolbar(&base, next));
    // The unary plus turns each captureless lambda into a plain function pointer; without it the
    // four would have different types and the braced list could not be deduced. Each change is
    // applied to a fresh copy, so it has to alter the toolbar by itself.
    for (auto change : {+[](FrameCardState& s) { s.kind = FrameKind::image; }, +[](FrameCardState& s) { s.canRestoreLive = true; },
                        +[](FrameCardState& s) { s.w = 390; }, +[](FrameCardState& s) { s.h = 844; }}) {
        FrameCardState changed = base;
        change(changed);
        EXPECT_TRUE(changesToolbar(&base, changed));
    }
    // Kinds that share a toolbar measure nothing again.
    FrameCardState repository = base;
    repository.kind = FrameKind::repositoryPage;
    EXPECT_FALSE(changesToolbar(&base, repository));
    FrameCardState image = base, capture = base;
    image.kind = FrameKind::image;
    capture.kind = FrameKind::deviceCapture;
    EXPECT_FALSE(changesToolbar(&image, capture));
}

TEST(FrameCardLogic, TheLayoutPlacesHeaderPageHandlesAndGripsWhereTheCardSaysTheyGo) {
    // A 100 × 50 page at scale 0.5: the card is 51 × 42.5 points.
    const CardLayout l = layout({51, 42.5}, {100, 50}, {120.2, 26});
    // The header stays 34 points high at this scale. The page gets what remains after 1 point at
    // the left, right and bottom: 51 - 2 = 49 wide, 42.5 - 35 = 7.5 high. Divided by the logical
    // size that gives 0.49 and 0.15, so the two axes scale separately.
    EXPECT_EQ(l.header, (Rect{0, 0, 51, 34}));
    EXPECT_EQ(l.title, (Rect{10, 7, 31, 20}));
    EXPECT_EQ(l.bottomHair, (Rect{0, 33, 51, 1}));
    EXPECT_EQ(l.pageArea, (Rect{1, 34, 49, 7.5}));
    EXPECT_DOUBLE_EQ(l.pageScale.width, 0.49);
    EXPECT_DOUBLE_EQ(l.pageScale.height, 0.15);
    // The toolbar rectangle includes an 8-point gap down to the card: 26 + 8 = 34, hence y -34.
    // Tracking reaches 4 points higher and down to the card's bottom edge, 38 + 42.5 = 80.5, but
    // keeps the card's width even where the toolbar is wider.
    EXPECT_EQ(l.toolbar, (Rect{0, -34, 120.2, 34}));
    EXPECT_EQ(l.tracking, (Rect{0, -38, 51, 80.5}));
    // Handles are 12-point squares centred on the edges, so half of each sticks out: the left one
    // starts at -6, with y 42.5 / 2 - 6 = 15.25. The corner grip lies inside the card, while the
    // bottom bar hangs below it.
    EXPECT_EQ(l.leftHandle, (Rect{-6, 15.25, 12, 12}));
    EXPECT_EQ(l.rightHandle, (Rect{45, 15.25, 12, 12}));
    EXPECT_EQ(l.topHandle, (Rect{19.5, -6, 12, 12}));
    EXPECT_EQ(l.bottomHandle, (Rect{19.5, 36.5, 12, 12}));
    EXPECT_EQ(l.cornerGrip, (Rect{33, 24.5, 18, 18}));
    EXPECT_EQ(l.bottomBar, (Rect{5.5, 42.5, 40, 12}));
}

TEST(FrameCardLogic, ATinyCardHasAnEmptyPageAreaAndTrackingWithoutAToolbarReaches60Points) {
    // Plain subtraction would give negative sizes here: 1.5 - 20 for the title, 1.5 - 2 and 20 -
    // 35 for the page. They are held at zero, and the page area keeps its origin at (1, 34).
    const CardLayout l = layout({1.5, 20}, {1280, 800}, {0, 0});
    EXPECT_EQ(l.title.width, 0);
    EXPECT_EQ(l.pageArea, (Rect{1, 34, 0, 0}));
    EXPECT_EQ(l.pageScale, (Size{0, 0}));
    EXPECT_EQ(l.toolbar, Rect{});
    EXPECT_EQ(l.tracking, (Rect{0, -60, 1.5, 80}));
}

TEST(FrameCardLogic, AnEmptyLogicalSizeGivesNoScaleRatherThanInfinity) {
    const CardLayout l = layout({102, 85}, {0, 0}, {100, 30});
    EXPECT_EQ(l.pageScale, (Size{0, 0}));
    EXPECT_EQ(layout({1282, 835}, {1280, 800}, {100, 30}).pageScale, (Size{1, 1}));
}

TEST(FrameCardLogic, TheToolbarBelowOrInsideTheCardKeepsClearOfTheBottomGripAndHeader) {
    const Size card{300, 200}, toolbar{250, 30};
    // Above, the pills end 8 points over the card: -(30 + 8) = -38. Below, they start at 200 + 16,
    // past the bottom grip that ends at 212. Inside, they start 8 points under the header, 34 + 8
    // = 42.
    EXPECT_EQ(toolbarPills(card, toolbar, ToolbarPlace::above), (Rect{0, -38, 250, 30}));
    EXPECT_EQ(toolbarPills(card, toolbar, ToolbarPlace::below), (Rect{0, 216, 250, 30}));
    EXPECT_EQ(toolbarPills(card, toolbar, ToolbarPlace::inside), (Rect{0, 42, 250, 30}));
    const CardLayout below = layout(card, {1280, 800}, toolbar, ToolbarPlace::below);
    EXPECT_EQ(below.toolbar, (Rect{0, 216, 250, 38}));
    EXPECT_FALSE(below.toolbar.intersects(below.bottomBar)) << "the toolbar lies over the card's own bottom grip";
    EXPECT_FALSE(below.toolbar.intersects(below.bottomHandle));
    EXPECT_EQ(below.tracking, (Rect{0, 0, 300, 250})) << "the pointer on the toolbar below still hovers the card";
    const CardLayout inside = layout(card, {1280, 800}, toolbar, ToolbarPlace::inside);
    EXPECT_FALSE(inside.toolbar.intersects(inside.header));
    EXPECT_EQ(inside.tracking, (Rect{0, 0, 300, 200}));
    EXPECT_EQ(layout(card, {1280, 800}, toolbar), layout(card, {1280, 800}, toolbar, ToolbarPlace::above));
}

TEST(FrameCardLogic, TheToolbarGoesWhereItCoversNoOtherCardNorTheArrangementBar) {
    const Rect card{100, 300, 300, 200};
    const Size toolbar{250, 30};
    // The arrangement bar's place at the canvas's top (58 below it), another card above or below.
    const Rect bar{80, 58, 330, 36}, cardAbove{100, 60, 300, 220}, cardBelow{100, 530, 300, 200};
    // Above the card the pills cover y 262 to 292, which meets the upper card's 60 to 280 even
    // without its grips. Below they cover 516 to 546, which meets the lower card from 530 on. With
    // both neighbours present, the inside is what remains.
    const struct {
        const char* state;
        std::vector<Rect> keepOut;
        ToolbarPlace place;
    } rows[] = {
        {"nothing near", {}, ToolbarPlace::above},
        {"the bar far above", {bar}, ToolbarPlace::above},
        {"the card above with its grips", {toolbarKeepOut(cardAbove, true)}, ToolbarPlace::below},
        {"the card above, its chrome hidden", {toolbarKeepOut(cardAbove, false)}, ToolbarPlace::below},
        {"cards above and below", {toolbarKeepOut(cardAbove, true), toolbarKeepOut(cardBelow, true)}, ToolbarPlace::inside},
        {"a card far off", {Rect{900, 300, 300, 200}}, ToolbarPlace::above},
    };
    for (const auto& row : rows) EXPECT_EQ(chooseToolbarPlace(card, toolbar, row.keepOut), row.place) << row.state;
    // The card right under the bar: its toolbar above would lie under the bar.
    const Rect underBar{100, 120, 300, 200};
    EXPECT_TRUE(toolbarPills(underBar.size(), toolbar, ToolbarPlace::above).offsetBy(underBar.x, underBar.y).intersects(bar));
    EXPECT_EQ(chooseToolbarPlace(underBar, toolbar, {bar}), ToolbarPlace::below);
    // Every place taken: the one that covers the least.
    const Rect everywhere{0, 0, 2000, 2000};
    // The big rectangle covers all three places alike, and the small one, y 250 to 270, also meets
    // the pills above. Below and inside are then equally bad, and below wins the tie.
    EXPECT_EQ(chooseToolbarPlace(card, toolbar, {everywhere, Rect{100, 250, 250, 20}}), ToolbarPlace::below);
    // A shown card's grips count: the bottom bar hangs 12 below the card, the handles 6 out.
    EXPECT_EQ(toolbarKeepOut(Rect{10, 20, 100, 50}, true), (Rect{4, 14, 112, 68}));
    EXPECT_EQ(toolbarKeepOut(Rect{10, 20, 100, 50}, false), (Rect{10, 20, 100, 50}));
}

TEST(FrameCardLogic, TheToolbarSizeRoundsItsWidthUpAndIsAtLeast30High) {
    EXPECT_EQ(toolbarSize({120.2, 26}), (Size{121, 30}));
    EXPECT_EQ(toolbarSize({120, 34}), (Size{120, 34}));
    EXPECT_EQ(toolbarSize({std::nan(""), std::numeric_limits<double>::infinity()}), (Size{0, 30}));
}

TEST(FrameCardLogic, TheChromeHostReaches96PointsAroundTheCard) {
    // The origin moves out by 96, 85 - 96 = -11, and the size grows by twice that, 51 + 192 = 243.
    EXPECT_EQ(chromeHostRect({85, 90, 51, 42.5}), (Rect{-11, -6, 243, 234.5}));
}

TEST(FrameCardLogic, PanningIsAPureMoveAndAnythingElseLaysTheCardOut) {
    const Rect r{10, 20, 300, 200};
    const Size logical{1280, 800};
    // An unchanged size lets a new origin pass as a mere move. Either flag being false forces a
    // full layout even when no number differs.
    EXPECT_EQ(classifyVisualUpdate(r, r, logical, logical, true, true), VisualUpdate::nothing);
    EXPECT_EQ(classifyVisualUpdate(r, {50, 60, 300, 200}, logical, logical, true, true), VisualUpdate::moveOnly);
    EXPECT_EQ(classifyVisualUpdate(r, {10, 20, 301, 200}, logical, logical, true, true), VisualUpdate::full);
    EXPECT_EQ(classifyVisualUpdate(r, r, logical, {390, 844}, true, true), VisualUpdate::full);
    EXPECT_EQ(classifyVisualUpdate(r, r, logical, logical, false, true), VisualUpdate::full)
        << "a new card (or one whose toolbar changed) always lays out fully";
    EXPECT_EQ(classifyVisualUpdate(r, r, logical, logical, true, false), VisualUpdate::full);
}

TEST(FrameCardLogic, LogicalPixelsAreCheckedBeforeBecomingIntegers) {
    // Converting a double outside the range of int is undefined behaviour in C++, so such values,
    // NaN and infinity give nullopt. The rest are rounded, 390.5 to 391, and never fall below 1.
    // INT_MAX itself still fits.
    EXPECT_EQ(logicalPixels(1280), 1280);
    EXPECT_EQ(logicalPixels(390.5), 391);
    EXPECT_EQ(logicalPixels(0.2), 1);
    EXPECT_EQ(logicalPixels(-5), 1);
    EXPECT_EQ(logicalPixels(std::nan("")), std::nullopt);
    EXPECT_EQ(logicalPixels(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(logicalPixels(1e12), std::nullopt);
    EXPECT_EQ(logicalPixels(static_cast<double>(INT_MAX)), INT_MAX);
}

TEST(FrameCardLogic, KeysOfAFocusedCard) {
    struct Case {
        CardKey key;
        bool primary;
        bool handled;
        std::vector<FrameCardIntent> intents;
    };
    const Case cases[] = {
        {CardKey::r, true, true, {FrameCardIntent::of(Kind::reload)}},
        {CardKey::r, false, false, {}},
        {CardKey::deleteBackward, false, true, {FrameCardIntent::of(Kind::close)}},
        {CardKey::deleteBackward, true, true, {FrameCardIntent::of(Kind::close)}},
        {CardKey::deleteForward, true, true, {FrameCardIntent::of(Kind::close)}},
        {CardKey::other, true, false, {}},
    };
    for (const Case& c : cases) {
        const KeyResult result = intentsForKey(c.key, c.primary);
        EXPECT_EQ(result.handled, c.handled) << static_cast<int>(c.key) << c.primary;
        EXPECT_EQ(result.intents, c.intents) << static_cast<int>(c.key) << c.primary;
    }
}

TEST(FrameCardLogic, AnEditedTitleRenamesAnImageAndNavigatesEverythingElse) {
    FrameCardState page = pageState();
    FrameCardState image = pageState();
    image.kind = FrameKind::image;
    EXPECT_EQ(titleCommitIntent(&page, "example.com"), FrameCardIntent::navigate("example.com"));
    EXPECT_EQ(titleCommitIntent(&image, "Logo"), FrameCardIntent::titleCommit("Logo"));
    EXPECT_EQ(titleCommitIntent(nullptr, "example.com"), FrameCardIntent::navigate("example.com"))
        << "before any state the title navigates";
}

TEST(FrameCardLogic, ToolbarRequestsBecomeTheirIntents) {
    const std::pair<ToolbarAction, Kind> table[] = {
        {ToolbarAction::close, Kind::close},
        {ToolbarAction::back, Kind::goBack},
        {ToolbarAction::freezeSnapshot, Kind::freezeSnapshot},
        {ToolbarAction::restoreLive, Kind::restoreLive},
        {ToolbarAction::screenRecipe, Kind::editScreenRecipe},
        {ToolbarAction::simulatorSettings, Kind::simulatorCaptureSettings},
        {ToolbarAction::simulatorRefresh, Kind::refreshSimulatorCapture},
        {ToolbarAction::simulatorLive, Kind::toggleSimulatorLive},
    };
    for (auto [action, kind] : table) EXPECT_EQ(toolbarIntent(action), FrameCardIntent::of(kind));
}

TEST(FrameCardLogic, ASizeCommitFillsAMissingSideFromTheStateAndNeedsAState) {
    const FrameCardState state = pageState();
    EXPECT_EQ(sizeCommitIntent(&state, 390, std::nullopt), FrameCardIntent::sizeCommit(390, 800));
    EXPECT_EQ(sizeCommitIntent(&state, std::nullopt, 844), FrameCardIntent::sizeCommit(1280, 844));
    EXPECT_EQ(sizeCommitIntent(&state, 1, 2), FrameCardIntent::sizeCommit(1, 2));
    EXPECT_EQ(sizeCommitIntent(nullptr, 390, 844), std::nullopt);
}


TEST(FrameCardLogic, TheChromeIsWantedOnlyOnAVisibleMoreThanHalfOpaqueCard) {
    ChromeInputs in;
    in.opacity = 1;
    EXPECT_FALSE(chromeWanted(in));
    // One of the four reasons is enough. The nested conditional yields the chosen field itself, so
    // the assignment sets just that one. Opacity goes back to 1 before the card is hidden, so that
    // visibility alone causes the last refusal.
    for (int which = 0; which < 4; ++which) {
        ChromeInputs one = in;
        (which == 0 ? one.selected : which == 1 ? one.dropTarget : which == 2 ? one.hoveringCard : one.hoveringToolbar) =
            true;
        EXPECT_TRUE(chromeWanted(one)) << which;
        one.opacity = 0.5;
        EXPECT_FALSE(chromeWanted(one)) << "alpha 0.5 or less never shows the chrome";
        one.opacity = 1;
        one.visible = false;
        EXPECT_FALSE(chromeWanted(one)) << "a hidden card never shows the chrome";
    }
}

TEST(FrameCardLogic, TheChromeHidesAfterTheDelayUnlessWantedAgainOrTheButtonIsHeld) {
    using Action = ChromeVisibility::Action;
    // This object keeps state between calls, so the order of the steps matters. It only answers
    // with actions; running the timer and reporting that it fired is up to its user. The chrome
    // still counts as shown while a hide is pending.
    ChromeVisibility chrome;
    EXPECT_EQ(chrome.reevaluate(false), Action::none) << "nothing to hide";
    EXPECT_EQ(chrome.reevaluate(true), Action::show);
    EXPECT_EQ(chrome.reevaluate(true), Action::none);
    EXPECT_EQ(chrome.reevaluate(false), Action::scheduleHide);
    EXPECT_EQ(chrome.hideTimerFired(false, true), Action::scheduleHide) << "held button re-arms the timer";
    EXPECT_TRUE(chrome.shown());
    EXPECT_EQ(chrome.hideTimerFired(true, false), Action::none) << "wanted again: stays";
    EXPECT_TRUE(chrome.shown());
    EXPECT_EQ(chrome.hideTimerFired(false, false), Action::hide);
    EXPECT_FALSE(chrome.shown());
    EXPECT_EQ(chrome.hideTimerFired(false, false), Action::none);
}

} // namespace
} // namespace vantora
