#pragma once
// The floating dock's commands: its buttons (and the keys and menu items that name the same
// actions) add a frame, reload every page, switch between the pointer, the hand tool and comment
// mode, zoom in steps or to fit, and show or hide the comments panel. It is the dock's delegate;
// the dock only reports presses. The zooms are ZoomCommands'; the modes are switched through the
// canvas (CanvasModeSwitch), which applies them to its views; leaving comment mode tells every
// page to drop its element highlight; the comments panel is the project window's
// (CanvasWindowRequests). Main thread only.

#include "layers/DockView.hpp"

#include <memory>

namespace vantora {

class AddFrameCommands;
class CanvasActions;
class CanvasInputState;
class CanvasModeSwitch;
class FrameCommands;
class NativeBridge;
class VantoraDocument;
class ZoomCommands;
struct CanvasWindowRequests;

class DockCommands final : public DockViewDelegate {
public:
    // All borrowed: `input` holds the modes `modes` switches; `bridge` reaches the cards' pages.
    DockCommands(const std::weak_ptr<VantoraDocument>& document, const CanvasInputState& input, CanvasModeSwitch& modes,
                 ZoomCommands& zoom, AddFrameCommands& addFrames, FrameCommands& frames,
                 const CanvasWindowRequests& window, NativeBridge& bridge)
        : document_(document), input_(input), modes_(modes), zoom_(zoom), addFrames_(addFrames), frames_(frames),
          window_(window), bridge_(bridge) {}
    DockCommands(const DockCommands&) = delete;
    DockCommands& operator=(const DockCommands&) = delete;

    void perform(DockView::Action action);
    // The canvas's commands for the dock's buttons ("newFrame" is the add-frame commands'):
    // "zoomInCanvas", "zoomOutCanvas", "zoomCanvasToFit", "selectCursorTool", "selectHandTool",
    // "toggleHandTool", "toggleCommentMode", "toggleCommentsPanel", "reloadAllFrames".
    void addActions(CanvasActions& actions);
    // Comment mode on or off; off, no page keeps an element highlighted.
    void toggleAnnotation();

    // DockViewDelegate.
    void dockDidPerform(DockView& dock, DockView::Action action) override;

private:
    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasInputState& input_;
    CanvasModeSwitch& modes_;
    ZoomCommands& zoom_;
    AddFrameCommands& addFrames_;
    FrameCommands& frames_;
    const CanvasWindowRequests& window_;
    NativeBridge& bridge_;
};

} // namespace vantora
