#pragma once
// The floating dock's commands: its buttons (and the keys and menu items that name the same
// actions) add a frame, reload every page, switch between the pointer, the hand tool and comment
// mode, zoom in steps or to fit, and show or hide the comments panel. It is the dock's delegate;
// the dock only reports presses. The zoom step keeps the view's centre in place and writes the
// store's viewport and the dock's zoom label at once; leaving comment mode tells every page to
// drop its element highlight.
//
// What it needs of the canvas beyond CanvasInteractionHost it asks through DockCommandsHost.
// Main thread only.

#include "layers/DockView.hpp"
#include "model/FrameModel.hpp"
#include "platform/Geometry.hpp"

#include <optional>
#include <vector>

namespace vantora {

class CanvasActions;
class CanvasInteractionHost;
class NativeBridge;

class DockCommandsHost {
public:
    virtual void presentAddFrameModal() = 0;
    // Reloads every page frame from its stored address.
    virtual void reloadProjectVantora() = 0;
    virtual bool panLocked() const = 0;
    virtual void setPanLocked(bool locked) = 0;
    virtual void setAnnotationMode(bool on) = 0;
    // Fits the view to `frames` (none: every frame).
    virtual void zoomToFit(const std::optional<std::vector<FrameModel>>& frames) = 0;
    // Shows or hides the comments panel (the project window's inspector).
    virtual void toggleCommentsPanel() = 0;
    // The canvas view's size, points (a zoom step keeps its centre in place).
    virtual Size canvasSize() const = 0;

protected:
    ~DockCommandsHost() = default;
};

class DockCommands final : public DockViewDelegate {
public:
    // `dock` is the canvas's dock (its zoom label); `bridge` reaches the cards' pages.
    DockCommands(CanvasInteractionHost& host, DockCommandsHost& canvas, DockView& dock, NativeBridge& bridge)
        : host_(host), canvas_(canvas), dock_(dock), bridge_(bridge) {}
    DockCommands(const DockCommands&) = delete;
    DockCommands& operator=(const DockCommands&) = delete;

    void perform(DockView::Action action);
    // The canvas's commands for the dock's buttons ("newFrame" is the add-frame commands'):
    // "zoomInCanvas", "zoomOutCanvas", "zoomCanvasToFit", "selectCursorTool", "selectHandTool",
    // "toggleHandTool", "toggleCommentMode", "toggleCommentsPanel", "reloadAllFrames".
    void addActions(CanvasActions& actions);
    // The zoom step of the dock, the keys and the menu: the scale times `multiplier`, clamped,
    // about the centre of the canvas view (what is there stays there).
    void zoom(double multiplier);
    // Comment mode on or off; off, no page keeps an element highlighted.
    void toggleAnnotation();

    // DockViewDelegate.
    void dockDidPerform(DockView& dock, DockView::Action action) override;

private:
    CanvasInteractionHost& host_;
    DockCommandsHost& canvas_;
    DockView& dock_;
    NativeBridge& bridge_;
};

} // namespace vantora
