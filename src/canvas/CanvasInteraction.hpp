#pragma once
// The canvas's interactions (a frame drag or resize, a marquee, a pan, …) each own their state
// from begin to end in a class of their own. The pointer routing (CanvasGesturesRouting) asks
// the canvas, which forwards to the interaction that owns the gesture; each begins, updates,
// ends (writing to the store once) and cancels itself (Escape, the window losing the focus:
// nothing is written and everything shows the store again).
//
// What an interaction needs of the canvas it asks through CanvasInteractionHost, which the
// canvas implements; an interaction never reaches another one through it: interactions that
// need each other are handed each other when the canvas makes them (the section tool gets the
// frame drag, the comment press gets the comment editing, the card set gets the pins).

#include "canvas/AnnotationPlacement.hpp"
#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/CanvasSelection.hpp"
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

class CanvasInteraction {
public:
    virtual ~CanvasInteraction() = default;
    virtual bool isActive() const = 0;
    // Drops the running gesture without writing; what it previewed goes back.
    virtual void cancel() = 0;
    // The store changed (not only its viewport): what was worked out from it is stale.
    virtual void storeChanged() {}
};

} // namespace vantora
