#pragma once
// The parts of a frame card that need no widget: what a state makes the card look like, where
// every piece of the card sits for a given on-screen size, which intents a key, a title edit or
// a toolbar request turns into, and when the card's chrome shows and hides. The card view
// (FrameCardView) only applies these.

#include "look/VTDesign.hpp"
#include "frames/FrameCardIntent.hpp"
#include "frames/FrameCardState.hpp"
#include "platform/Geometry.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

// A cut-out of a card's page mask. Every caller passes an empty list, so the page is always
// clipped to its area with the two bottom corners rounded.
struct CardHole {
    Rect rect;
    double cornerRadius = 0;
    friend bool operator==(const CardHole&, const CardHole&) = default;
};

namespace FrameCardLogic {

inline constexpr double cornerRadius = 12;        // the card and the page area's bottom corners
inline constexpr double chromeMargin = 96;        // the chrome host reaches this far around the card
inline constexpr double handleSize = 12;
inline constexpr double cornerGripSize = 18;
inline constexpr double barGripWidth = 40;
inline constexpr double barGripHeight = 12;
inline constexpr double mobileBreakpoint = 520;   // handed to the toolbar with each state
inline constexpr double chromeHideDelay = 0.32;   // seconds
inline constexpr double chromeFadeDuration = 0.18;
inline constexpr double appearanceDuration = 0.18;
inline constexpr double fadeInDuration = 0.22;

// --- Appearance ---------------------------------------------------------------------------

struct CardAppearance {
    VTColor borderColor;
    double borderWidth = 1;
    double shadowOpacity = 0.4;
    double shadowRadius = 12;
    friend bool operator==(const CardAppearance&, const CardAppearance&) = default;
};

// The border and shadow of a state: the drop target wins over the selection.
CardAppearance appearance(const FrameCardState& state);
// The appearance of a card that has no state yet.
CardAppearance restingAppearance();
// A step of the 0.18 s ease-out transition between two appearances (t from 0 to 1, clamped).
CardAppearance interpolate(const CardAppearance& from, const CardAppearance& to, double t);
// The ease-out timing curve (cubic, 0 → 0, 1 → 1).
double easeOut(double t);

// The title: the label of a picture frame, the (live) address of a page.
std::string titleText(const FrameCardState& state);

// Whether the toolbar must be measured again after this state: the first state, or a change of
// the kind's toolbar, the restore flag, the width or the height.
bool changesToolbar(const FrameCardState* previous, const FrameCardState& next);

// --- Layout -------------------------------------------------------------------------------

// Everything inside a card shown at on-screen size (W, H), in card coordinates (points, y down,
// origin at the card's top-left); the handles, grips and toolbar lie partly outside the card.
struct CardLayout {
    Rect header;        // (0, 0, W, 34)
    Rect title;         // (10, 7, max(W − 20, 0), 20)
    Rect bottomHair;    // (0, 33, W, 1)
    Rect pageArea;      // (1, 34, max(W − 2, 0), max(H − 35, 0))
    Size pageScale;     // page area ÷ logical size, independently in x and y (0 for an empty logical size)
    Rect toolbar;       // above: (0, −(h + 8), w, h + 8) for the toolbar's size (w, h), its pills at the
                        // top; below: (0, H + 16, w, h + 8); inside: (0, 42, w, h + 8); empty
                        // without a toolbar
    Rect tracking;      // the card and its toolbar's pills with 4 around them vertically: above,
                        // (0, −t, W, t + H), t = toolbar height + 4; (0, −60, W, 60 + H) without a
                        // toolbar
    Rect leftHandle, rightHandle, topHandle, bottomHandle;
    Rect cornerGrip;    // (W − 18, H − 18, 18, 18)
    Rect bottomBar;     // (W/2 − 20, H, 40, 12)
    friend bool operator==(const CardLayout&, const CardLayout&) = default;
};
// Where the toolbar stands. Above the card is its place; where something the toolbar must not
// cover lies there (another card, its handles and grips, another toolbar, the canvas's
// arrangement bar), it goes below the card, clear of the bottom grip; where both are taken, over
// the top of its own page, below the header.
enum class ToolbarPlace { above, below, inside };
CardLayout layout(Size cardSize, Size logicalSize, Size toolbarSize, ToolbarPlace place = ToolbarPlace::above);
// The toolbar's pills (its visible part) at a place, in card coordinates.
Rect toolbarPills(Size cardSize, Size toolbarSize, ToolbarPlace place);
// The place for the toolbar of a card at `card` (layer coordinates): the first of above, below
// and inside where the pills meet none of `keepOut` (layer coordinates); when every place meets
// one, the place that covers the least of them.
ToolbarPlace chooseToolbarPlace(const Rect& card, Size toolbarSize, const std::vector<Rect>& keepOut);
// The same, with the keep-out rectangles given by `forEachKeepOut(visit)`, which calls
// `visit(rect)` for each (so a caller need not copy them into a list per card).
template <class ForEachKeepOut>
ToolbarPlace chooseToolbarPlaceAmong(const Rect& card, Size toolbarSize, ForEachKeepOut&& forEachKeepOut) {
    ToolbarPlace best = ToolbarPlace::above;
    double bestCovered = -1;
    for (ToolbarPlace place : {ToolbarPlace::above, ToolbarPlace::below, ToolbarPlace::inside}) {
        const Rect pills = toolbarPills(card.size(), toolbarSize, place).offsetBy(card.x, card.y);
        double covered = 0;
        forEachKeepOut([&](const Rect& other) {
            if (!pills.intersects(other)) return;
            const double w = std::min(pills.maxX(), other.maxX()) - std::max(pills.minX(), other.minX());
            const double h = std::min(pills.maxY(), other.maxY()) - std::max(pills.minY(), other.minY());
            covered += std::max(w, 0.0) * std::max(h, 0.0);
        });
        if (covered == 0) return place;
        if (bestCovered < 0 || covered < bestCovered) {
            bestCovered = covered;
            best = place;
        }
    }
    return best;
}
// What of a card another card's toolbar must not cover (layer coordinates): the card, and with
// its chrome shown the handles and grips around its edges.
Rect toolbarKeepOut(const Rect& card, bool chromeShown);

// The toolbar's size from its fitting size: the width rounded up to a whole point, the height
// at least 30. A fitting size that is not finite counts as 0.
Size toolbarSize(Size fitting);

// The chrome host's rectangle in the card's parent: the card grown by 96 points on every side.
Rect chromeHostRect(const Rect& cardRect);

// What a new visual rectangle asks of the card.
enum class VisualUpdate {
    nothing,  // same rectangle, logical size and (empty) cut-outs
    moveOnly, // only the origin changed: move the card and its chrome host, lay nothing out
    full,     // lay the interior out again
};
VisualUpdate classifyVisualUpdate(const Rect& current, const Rect& next, Size lastLogicalSize, Size nextLogicalSize,
                                  bool lastHolesEmpty, bool nextHolesEmpty);

// A page's logical size in whole CSS pixels for laying the page out: rounded half away from
// zero, at least 1; a value that is not finite or too large for an int gives nothing.
std::optional<int> logicalPixels(double value);

// --- Intents ------------------------------------------------------------------------------

// The keys a focused card handles.
enum class CardKey { r, deleteBackward, deleteForward, other };

// What a key press does: the intents to emit, in order, and whether the key was handled (a
// handled key is not passed on, also when nobody receives the intents). R needs the primary
// modifier (Ctrl here); the delete keys close whatever the modifiers. Escape is the window's: it
// goes to the canvas's running gesture.
struct KeyResult {
    bool handled = false;
    std::vector<FrameCardIntent> intents;
};
KeyResult intentsForKey(CardKey key, bool primaryModifier);

// The end of a title edit: a label for a picture frame, an address for anything else (also
// when no state was applied yet).
FrameCardIntent titleCommitIntent(const FrameCardState* state, std::string text);

// The toolbar's requests that carry no payload.
enum class ToolbarAction { close, back, freezeSnapshot, restoreLive, screenRecipe, simulatorSettings, simulatorRefresh,
                           simulatorLive };
FrameCardIntent toolbarIntent(ToolbarAction action);

// The toolbar's size commit: each missing value is taken from the state; nothing without a
// state.
std::optional<FrameCardIntent> sizeCommitIntent(const FrameCardState* state, std::optional<double> width,
                                                std::optional<double> height);

// --- Chrome visibility --------------------------------------------------------------------

struct ChromeInputs {
    bool visible = true;         // the card is not hidden
    double opacity = 0;          // the card's opacity (it fades in from 0)
    bool selected = false;       // from the current state
    bool dropTarget = false;     // from the current state
    bool hoveringCard = false;   // the pointer is over the card (topmost) or its chrome
    bool hoveringToolbar = false;
};
// The chrome is wanted when the card is visible, more than half opaque, and selected, a drop
// target, or under the pointer (card or toolbar).
bool chromeWanted(const ChromeInputs& inputs);

// The chrome's show and hide states: shown at once when wanted; when no longer wanted a hide is
// scheduled after 0.32 s; when the timer fires the chrome hides unless it is wanted again or
// the primary button is still held (then the hide is scheduled again). The view runs the timer
// and the fade; this decides.
class ChromeVisibility {
public:
    enum class Action { none, show, scheduleHide, hide };
    // A re-evaluation: any pending hide is cancelled first (the caller cancels its timer).
    Action reevaluate(bool wanted);
    // The hide timer fired.
    Action hideTimerFired(bool wanted, bool primaryButtonHeld);
    bool shown() const { return shown_; }

private:
    bool shown_ = false;
};

} // namespace FrameCardLogic
} // namespace vantora
