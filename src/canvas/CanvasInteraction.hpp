#pragma once
// The canvas's interactions (a frame drag or resize, a marquee, a pan, …) each own their state
// from begin to end in a class of their own. The pointer routing (CanvasGesturesRouting) walks
// the canvas's list of interactions with generic events (press, drag, release, key, cancel, the
// region at a point); each begins, updates, ends (writing to the store once) and cancels itself
// (Escape, the window losing the focus: nothing is written and everything shows the store again).
//
// Each is handed, when the canvas makes it (CanvasFeatures), the objects it uses: the document,
// the shared state (CanvasSelection, CanvasCoordinates, CanvasInputState, GesturePreviewClock),
// the undo-grouped store writes (FrameWrites), the views it draws into, and the other features
// it works with (the section tool gets the frame drag, the comment press gets the comment
// editing, the card set gets the pins).

#include "canvas/CanvasGesturesRouting.hpp"
#include "platform/Geometry.hpp"

namespace vantora {

// The regions of the canvas the pointer routing tells apart. The canvas answers for its own
// (the canvas itself, the dock, the comments panel, controls, the selected card's page); each
// interaction answers for the one it draws or runs (links, section titles, the arrangement bar,
// the cards' grips: headers, image pages, resize grips and link handles).
enum class CanvasRegion {
    canvas,
    dock,
    commentsPanel,
    arrangementBar,
    sectionTitle,
    link,
    control,
    selectedPage,
    cardGrip,
};

// Which of the window's routes hands a pointer event on.
enum class GestureRoute {
    canvas,    // a press on empty canvas; the drags and the release of a running gesture
    handTool,  // a press on empty canvas while Space is held or the hand tool is locked
    comment,   // comment mode's press, drags and release
    cardGrip,  // a press on a card's grip (CanvasRegion::cardGrip), a link handle's included
};

// Keys the window's monitors hand on (outside text fields).
enum class CanvasKey {
    deleteSelection,  // Delete or Backspace
    paste,            // paste with no dialog over the canvas
    pasteIntoDialog,  // paste while the add-frame dialog or the pin editor is shown
    escape,           // Escape: the running gesture's first (CanvasGesturesRouting::handleCanvasKey)
};

// One interaction of the canvas. The canvas keeps them in a list in the routing order (section
// tool, frame drag and resize, link tool, marquee, pan, comment press, then the command objects
// that only answer regions and keys); the routing walks it. Every event is answered "no" unless
// the interaction takes it.
class CanvasInteraction {
public:
    virtual ~CanvasInteraction() = default;
    // Whether a gesture of this interaction runs (it then gets the drags and the release).
    virtual bool isActive() const { return false; }
    // A press the routing offers along `route`: true when this interaction takes it (it starts
    // its gesture, or a card took the press on its grip itself).
    virtual bool press(GestureRoute /*route*/, const PointerEvent& /*event*/) { return false; }
    // A drag or the release of the running gesture: true when taken.
    virtual bool drag(GestureRoute /*route*/, const PointerEvent& /*event*/) { return false; }
    virtual bool release(GestureRoute /*route*/, const PointerEvent& /*event*/) { return false; }
    // True when acted on.
    virtual bool key(CanvasKey /*key*/) { return false; }
    // Whether Escape has something of this interaction's to end: its running gesture, or a tool
    // it armed.
    virtual bool takesEscape() const { return isActive(); }
    // Drops the running gesture without writing; what it previewed goes back.
    virtual void cancel() {}
    // Whether the running gesture carries on when the window loses the focus (a sweep or a pan
    // waits for its release); the others are cancelled.
    virtual bool outlastsFocusLoss() const { return false; }
    // Whether a canvas point lies in `region` as this interaction draws it.
    virtual bool hasRegion(CanvasRegion /*region*/, Point /*canvas*/) const { return false; }
    // The store changed (not only its viewport): what was worked out from it is stale.
    virtual void storeChanged() {}
};

} // namespace vantora
