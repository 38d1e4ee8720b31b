#pragma once
// The canvas's dock and view commands: adding a frame is the add-frame commands'; these reload
// every page, switch between the pointer, the hand tool and comment mode, and zoom in steps or to
// fit. Each is one named command of the canvas's actions, which the menus, the accelerators, the
// window's keys and the dock's buttons all reach; as the dock's delegate this only turns a
// button's press into its command's name. The zooms are ZoomCommands'; the modes are switched
// through the canvas (CanvasModeSwitch), which applies them to its views; leaving comment mode
// tells every page to drop its element highlight. Main thread only.

#include "layers/DockView.hpp"

#include <memory>
#include <string_view>

namespace vantora {

class CanvasActions;
class CanvasInputState;
class CanvasModeSwitch;
class FrameCommands;
class NativeBridge;
class VantoraDocument;
class ZoomCommands;

class DockCommands final : public DockViewDelegate {
public:
    // All borrowed: `input` holds the modes `modes` switches; `bridge` reaches the cards' pages;
    // `actions` holds the commands the dock's buttons name.
    DockCommands(const std::weak_ptr<VantoraDocument>& document, const CanvasInputState& input, CanvasModeSwitch& modes,
                 ZoomCommands& zoom, FrameCommands& frames, NativeBridge& bridge, CanvasActions& actions)
        : document_(document), input_(input), modes_(modes), zoom_(zoom), frames_(frames), bridge_(bridge),
          actions_(actions) {}
    DockCommands(const DockCommands&) = delete;
    DockCommands& operator=(const DockCommands&) = delete;

    // The command a dock button runs ("zoomInCanvas"); empty for an action no button has.
    static std::string_view commandOf(DockView::Action action);
    // The canvas's commands "zoomInCanvas", "zoomOutCanvas", "zoomCanvasToFit",
    // "selectCursorTool", "selectHandTool", "toggleHandTool", "toggleCommentMode",
    // "reloadAllFrames".
    void addActions(CanvasActions& actions);
    // Comment mode on or off; off, no page keeps an element highlighted.
    void toggleAnnotation();

    // DockViewDelegate: a button runs its command.
    void dockDidPerform(DockView& dock, DockView::Action action) override;

private:
    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasInputState& input_;
    CanvasModeSwitch& modes_;
    ZoomCommands& zoom_;
    FrameCommands& frames_;
    NativeBridge& bridge_;
    CanvasActions& actions_;
};

} // namespace vantora
