#pragma once
// The canvas's interactions (a frame drag or resize, a marquee, a pan, …) each own their state
// from begin to end in a class of their own. The pointer routing (CanvasGesturesRouting) walks
// the canvas's list of interactions with generic events (press, drag, release, key, cancel, the
// region at a point); each begins, updates, ends (writing to the store once) and cancels itself
// (Escape, the window losing the focus: nothing is written and everything shows the store again).
//
// What an interaction needs of the canvas it asks through CanvasInteractionHost, which the
// canvas implements; an interaction never reaches another one through it: interactions that
// need each other are handed each other when the canvas makes them (the section tool gets the
// frame drag, the comment press gets the comment editing, the card set gets the pins).

#include "canvas/AnnotationPlacement.hpp"
#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/CanvasSelection.hpp"
#include "frames/CardGrip.hpp"
#include "frames/FrameSnapping.hpp"
#include "model/FrameModel.hpp"
#include "model/VantoraDocument.hpp"
#include "model/ViewportModel.hpp"
#include "platform/Geometry.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Gtk {
class Widget;
}

namespace vantora {

class CanvasInteractionHost {
public:
    virtual std::shared_ptr<VantoraDocument> document() const = 0;
    virtual const CanvasSelection& selection() const = 0;
    virtual void setFrameSelection(const std::vector<std::string>& ids) = 0;
    virtual void setSelectedSectionID(std::optional<std::string> id) = 0;
    // Client points (window, origin bottom-left) as canvas points (origin top-left).
    virtual Point canvasPoint(Point client) const = 0;
    // Whether the widget under a canvas point is `widget` or lies inside it.
    virtual bool isRegionOf(const Gtk::Widget& widget, Point canvas) const = 0;
    // The card's grip under a canvas point (a card's header or image page while it drags, a
    // resize grip), if any.
    virtual std::optional<CardGrip> cardGripAt(Point canvas) const = 0;
    // Hands a press on the grip under a canvas point to its card (timed by its event, ms): a
    // move grip's card is selected (once per press) and takes the focus. Nothing when there is
    // no grip there or the card took the press itself (a second press on the title edits it).
    virtual std::optional<CardGrip> pressCardGrip(Point canvas, std::uint32_t eventTime) = 0;
    // The modifiers held now (a drag reads Alt from here).
    virtual PointerModifiers currentModifiers() const = 0;
    // The number of the button press being handled, when one is.
    virtual std::optional<std::uint64_t> currentPressNumber() const = 0;
    // The live preview: paced by the frame clock, it places what previewFrame() changes.
    virtual void scheduleGesturePreview() = 0;
    virtual void endGesturePreview() = 0;
    virtual void cursorNeedsUpdate() = 0;
    virtual void showClosedHandCursor() = 0;
    virtual void showSnapGuides(const std::vector<FrameSnapping::Guide>& guides) = 0;
    // Brings every view back into line with the store (after a gesture that wrote nothing).
    virtual void refreshNativeViewsFromWorkspace() = 0;
    // The viewport a gesture starts from, and a viewport written at the next frame-clock tick.
    virtual ViewportModel gestureBaseViewport() const = 0;
    virtual void queueViewport(const ViewportModel& viewport) = 0;
    // Writes new positions as one undo group named `action`.
    virtual void moveSelection(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action) = 0;
    // The frame as a running drag or resize shows it, and whether one runs.
    virtual FrameModel frameWithLivePreview(const FrameModel& frame) const = 0;
    virtual bool hasLivePreview() const = 0;
    // A canvas point in world units; a window point (origin top-left) in world units; the client
    // point of a canvas point (canvasPoint() inverted).
    virtual Point worldPoint(double x, double y) const = 0;
    virtual Point worldPoint(Point windowPoint) const = 0;
    virtual Point clientPoint(Point canvas) const = 0;
    // Clears the selected and hovered link (the views follow with the next links push).
    virtual void clearLinkSelectionAndHover() = 0;
    // Selects a link (clearing the hover), or hovers one; false when nothing changed.
    virtual bool selectLink(const std::string& id) = 0;
    virtual bool hoverLink(const std::optional<std::string>& id) = 0;
    virtual bool annotationMode() const = 0;
    // The add-frame dialog or the pin editor is shown.
    virtual bool isModalPresented() const = 0;
    // The rectangle of an area comment being drawn (world units; nothing hides it).
    virtual void showAreaSelection(const std::optional<Rect>& worldRect) = 0;

protected:
    ~CanvasInteractionHost() = default;
};

// The regions of the canvas the pointer routing tells apart. The canvas answers for its own
// (the canvas itself, the dock, the comments panel, controls, the selected card's page); each
// interaction answers for the one it draws or runs (links, section titles, the arrangement bar,
// the cards' grips: headers, image pages and resize grips).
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
    cardGrip,  // a press on a card's grip (CanvasRegion::cardGrip)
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
    // Drops the running gesture without writing; what it previewed goes back.
    virtual void cancel() {}
    // Whether the running gesture carries on when the window loses the focus (a sweep or a pan
    // waits for its release); the others are cancelled.
    virtual bool outlastsFocusLoss() const { return false; }
    // Whether the running gesture began in a card's own control (a link handle), which then sees
    // the release as well, after the routing.
    virtual bool releaseGoesOn() const { return false; }
    // Whether a canvas point lies in `region` as this interaction draws it.
    virtual bool hasRegion(CanvasRegion /*region*/, Point /*canvas*/) const { return false; }
    // The store changed (not only its viewport): what was worked out from it is stale.
    virtual void storeChanged() {}
};

} // namespace vantora
