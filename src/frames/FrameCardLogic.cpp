/*
 * Turns a card's state, size and input events into plain values that a view can apply: colours,
 * rectangles, intents and show or hide decisions. Placing a toolbar takes two steps that share
 * toolbarPills(): chooseToolbarPlace() tests where the pills would lie, and layout() then puts
 * them at the chosen place. Only ChromeVisibility keeps state between calls; it runs no timer, so
 * its caller must carry out each returned action and report back when the timer fires.
 */
#include "frames/FrameCardLogic.hpp"

#include "frames/CardGeometry.hpp"
#include "frames/FrameKindTraits.hpp"

#include <algorithm>
#include <limits>
#include <climits>
#include <cmath>

namespace vantora::FrameCardLogic {

CardAppearance restingAppearance() { return {VTDesign::border, 1, 0.4, 12}; }

CardAppearance appearance(const FrameCardState& state) {
    if (state.dropTarget) return {VTDesign::accent, 2, 0.55, 18};
    if (state.selected) return {VTDesign::accent, 2, 0.5, 16};
    return restingAppearance();
}

// Fast at first, then slowing: t = 0.5 already gives 1 − 0.125 = 0.875. The negated test also
// sends a value that is not a number to 0.
double easeOut(double t) {
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    const double u = 1 - t;
    return 1 - u * u * u;
}

CardAppearance interpolate(const CardAppearance& from, const CardAppearance& to, double t) {
    const double k = easeOut(t);
    auto mix = [k](double a, double b) { return a + (b - a) * k; };
    CardAppearance out;
    out.borderColor = {mix(from.borderColor.red, to.borderColor.red), mix(from.borderColor.green, to.borderColor.green),
                       mix(from.borderColor.blue, to.borderColor.blue),
                       mix(from.borderColor.alpha, to.borderColor.alpha)};
    out.borderWidth = mix(from.borderWidth, to.borderWidth);
    out.shadowOpacity = mix(from.shadowOpacity, to.shadowOpacity);
    out.shadowRadius = mix(from.shadowRadius, to.shadowRadius);
    // Rounding in the mix could miss the target slightly, so the finished step returns it exactly
    // and compares equal to it.
    if (k >= 1) out = to;
    return out;
}

std::string titleText(const FrameCardState& state) { return showsPicture(state.kind) ? state.label : state.url; }

bool changesToolbar(const FrameCardState* previous, const FrameCardState& next) {
    if (!previous) return true;
    return FrameKindTraits::of(previous->kind).toolbar != FrameKindTraits::of(next.kind).toolbar ||
           previous->canRestoreLive != next.canRestoreLive ||
           previous->w != next.w || previous->h != next.h;
}

namespace {

// The pills' gap to the card's edge above it, and below it (clear of the bottom grip).
constexpr double toolbarGapAbove = 8;
// The bottom bar hangs 12 below the card, so the pills start 16 below it.
constexpr double toolbarGapBelow = barGripHeight + 4;
// Inside: below the header.
constexpr double toolbarGapInside = 8;

} // namespace

// The pills line up with the card's left edge at each place. A toolbar 30 high sits at y = −38
// above the card, or at 216 below a card 200 high.
Rect toolbarPills(Size cardSize, Size toolbar, ToolbarPlace place) {
    switch (place) {
    case ToolbarPlace::above: return {0, -(toolbar.height + toolbarGapAbove), toolbar.width, toolbar.height};
    case ToolbarPlace::below: return {0, cardSize.height + toolbarGapBelow, toolbar.width, toolbar.height};
    case ToolbarPlace::inside: return {0, CardGeometry::headerHeight + toolbarGapInside, toolbar.width, toolbar.height};
    }
    return {};
}

CardLayout layout(Size cardSize, Size logicalSize, Size toolbar, ToolbarPlace place) {
    const double W = cardSize.width;
    const double H = cardSize.height;
    CardLayout out;
    out.header = {0, 0, W, CardGeometry::headerHeight};
    out.title = {10, 7, std::max(W - 20, 0.0), 20};
    out.bottomHair = {0, CardGeometry::headerHeight - 1, W, 1};
    out.pageArea = CardGeometry::pageArea(W, H);
    out.pageScale = CardGeometry::pageScale(out.pageArea, logicalSize.width, logicalSize.height);
    // No toolbar (nothing measured yet) leaves the toolbar frame empty. The frame holds the
    // pills at its top and 8 points below them.
    if (toolbar.width > 0 || toolbar.height > 0) {
        const Rect pills = toolbarPills(cardSize, toolbar, place);
        out.toolbar = {pills.x, pills.y, pills.width, pills.height + 8};
        // The tracking area grows only on the side where the pills stick out: pills 30 high above
        // give a top of −42, while pills inside a tall enough card leave it at the card's own
        // bounds.
        const double top = std::min(0.0, pills.y - 4);
        const double bottom = std::max(H, pills.maxY() + 4);
        out.tracking = {0, top, W, bottom - top};
    } else {
        out.tracking = {0, -60, W, 60 + H};
    }
    // Half a handle, so that each one is centred on its edge and reaches 6 outside the card.
    const double h = handleSize / 2;
    out.leftHandle = {-h, H / 2 - h, handleSize, handleSize};
    out.rightHandle = {W - h, H / 2 - h, handleSize, handleSize};
    out.topHandle = {W / 2 - h, -h, handleSize, handleSize};
    out.bottomHandle = {W / 2 - h, H - h, handleSize, handleSize};
    out.cornerGrip = {W - cornerGripSize, H - cornerGripSize, cornerGripSize, cornerGripSize};
    out.bottomBar = {W / 2 - barGripWidth / 2, H, barGripWidth, barGripHeight};
    return out;
}

ToolbarPlace chooseToolbarPlace(const Rect& card, Size toolbar, const std::vector<Rect>& keepOut) {
    return chooseToolbarPlaceAmong(card, toolbar, [&](auto&& visit) {
        for (const Rect& rect : keepOut) visit(rect);
    });
}

Rect toolbarKeepOut(const Rect& card, bool chromeShown) {
    if (!chromeShown) return card;
    // The handles reach half their size past the edges; the bottom bar hangs below the card.
    const double h = handleSize / 2;
    // A 100 × 100 card at the origin gives (−6, −6, 112, 118): 6 on the top and both sides, and 12
    // at the bottom, where the bar reaches further than the handle.
    return {card.x - h, card.y - h, card.width + 2 * h, card.height + h + std::max(h, barGripHeight)};
}

Size toolbarSize(Size fitting) {
    const double w = std::isfinite(fitting.width) ? std::max(0.0, fitting.width) : 0;
    const double h = std::isfinite(fitting.height) ? fitting.height : 0;
    // Rounding up keeps a fractional width from being cut short: 120.2 becomes 121.
    return {std::ceil(w), std::max(h, 30.0)};
}

Rect chromeHostRect(const Rect& card) {
    return {card.x - chromeMargin, card.y - chromeMargin, card.width + 2 * chromeMargin,
            card.height + 2 * chromeMargin};
}

VisualUpdate classifyVisualUpdate(const Rect& current, const Rect& next, Size lastLogicalSize, Size nextLogicalSize,
                                  bool lastHolesEmpty, bool nextHolesEmpty) {
    // Both the old and the new cut-outs must be empty, because removing one changes the mask as
    // much as adding one. Sizes are compared exactly, so even a tiny change asks for a full
    // layout.
    const bool fast = current.size() == next.size() && lastLogicalSize == nextLogicalSize && nextHolesEmpty &&
                      lastHolesEmpty;
    if (!fast) return VisualUpdate::full;
    return current.origin() == next.origin() ? VisualUpdate::nothing : VisualUpdate::moveOnly;
}

std::optional<int> logicalPixels(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value); // halves away from zero
    // Converting a double outside int's range is undefined, so this test must stay ahead of the
    // cast. The floor of 1 comes last: 0.4 and −5 both give 1.
    if (rounded > static_cast<double>(INT_MAX) || rounded < static_cast<double>(INT_MIN)) return std::nullopt;
    return std::max(1, static_cast<int>(rounded));
}

KeyResult intentsForKey(CardKey key, bool primaryModifier) {
    using Kind = FrameCardIntent::Kind;
    switch (key) {
    case CardKey::r:
        // Without the modifier the key stays unhandled and can be passed on.
        if (!primaryModifier) return {};
        return {true, {FrameCardIntent::of(Kind::reload)}};
    case CardKey::deleteBackward:
    case CardKey::deleteForward: return {true, {FrameCardIntent::of(Kind::close)}};
    case CardKey::other: return {};
    }
    return {};
}

FrameCardIntent titleCommitIntent(const FrameCardState* state, std::string text) {
    if (state && showsPicture(state->kind)) return FrameCardIntent::titleCommit(std::move(text));
    return FrameCardIntent::navigate(std::move(text));
}

FrameCardIntent toolbarIntent(ToolbarAction action) {
    using Kind = FrameCardIntent::Kind;
    switch (action) {
    case ToolbarAction::close: return FrameCardIntent::of(Kind::close);
    case ToolbarAction::back: return FrameCardIntent::of(Kind::goBack);
    case ToolbarAction::freezeSnapshot: return FrameCardIntent::of(Kind::freezeSnapshot);
    case ToolbarAction::restoreLive: return FrameCardIntent::of(Kind::restoreLive);
    case ToolbarAction::screenRecipe: return FrameCardIntent::of(Kind::editScreenRecipe);
    case ToolbarAction::simulatorSettings: return FrameCardIntent::of(Kind::simulatorCaptureSettings);
    case ToolbarAction::simulatorRefresh: return FrameCardIntent::of(Kind::refreshSimulatorCapture);
    case ToolbarAction::simulatorLive: return FrameCardIntent::of(Kind::toggleSimulatorLive);
    }
    return FrameCardIntent::of(Kind::close);
}

// A toolbar that edits one field sends only that one: width 800 with no height keeps the state's
// height.
std::optional<FrameCardIntent> sizeCommitIntent(const FrameCardState* state, std::optional<double> width,
                                                std::optional<double> height) {
    if (!state) return std::nullopt;
    return FrameCardIntent::sizeCommit(width.value_or(state->w), height.value_or(state->h));
}


bool chromeWanted(const ChromeInputs& in) {
    // Written as a negation so that an opacity that is not a number also counts as hidden; exactly
    // 0.5 is not enough.
    if (!in.visible || !(in.opacity > 0.5)) return false;
    return in.selected || in.dropTarget || in.hoveringCard || in.hoveringToolbar;
}

// `shown_` stays true while a hide is pending, so a pointer that returns in time gets `none` and
// the chrome does not appear anew. Each unwanted call while shown asks for a fresh delay.
ChromeVisibility::Action ChromeVisibility::reevaluate(bool wanted) {
    if (wanted) {
        if (shown_) return Action::none;
        shown_ = true;
        return Action::show;
    }
    return shown_ ? Action::scheduleHide : Action::none;
}

// Asks again whether the chrome is wanted, since that may have changed during the delay. A held
// button keeps it shown and asks for another wait, so a drag does not lose the grip under it. Once
// hidden, a further firing does nothing.
ChromeVisibility::Action ChromeVisibility::hideTimerFired(bool wanted, bool primaryButtonHeld) {
    if (wanted || !shown_) return Action::none;
    if (primaryButtonHeld) return Action::scheduleHide;
    shown_ = false;
    return Action::hide;
}

} // namespace vantora::FrameCardLogic
