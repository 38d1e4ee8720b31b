/*
 * Registers the view commands under their names and turns dock presses into those names, so a
 * button runs the same closure as other callers of the command. The modes are read from the input
 * state but changed through the mode switch, and the checked states are computed from that state
 * when asked.
 */
#include "canvas/dock/DockCommands.hpp"

#include "canvas/CanvasActions.hpp"
#include "model/JSONValue.hpp"

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasModeSwitch.hpp"
#include "canvas/frames/FrameCommands.hpp"
#include "canvas/viewport/ZoomCommands.hpp"
#include "frames/NativeBridge.hpp"
#include "model/VantoraDocument.hpp"

#include <string>

namespace vantora {

std::string_view DockCommands::commandOf(DockView::Action action) {
    switch (action) {
    // Registered by the add-frame commands, not by addActions below.
    case DockView::Action::add: return "newFrame";
    case DockView::Action::cursor: return "selectCursorTool";
    case DockView::Action::pan: return "selectHandTool";
    case DockView::Action::zoomOut: return "zoomOutCanvas";
    case DockView::Action::zoomIn: return "zoomInCanvas";
    case DockView::Action::zoomFit: return "zoomCanvasToFit";
    case DockView::Action::annotation: return "toggleCommentMode";
    default: return {};
    }
}

void DockCommands::addActions(CanvasActions& actions) {
    // Copied into both tool commands, since this local ends with addActions. The test matters:
    // toggleAnnotation called while the mode is off would switch it on.
    auto leaveCommentMode = [this] {
        if (input_.annotationMode) toggleAnnotation();
    };
    actions.add("zoomInCanvas", [this] { zoom_.step(CanvasGestures::zoomInFactor); });
    actions.add("zoomOutCanvas", [this] { zoom_.step(CanvasGestures::zoomOutFactor); });
    actions.add("zoomCanvasToFit", [this] { zoom_.fit(); });
    // Comment mode overrides both tools in the checked state: while it is on, neither pointer nor
    // hand shows as chosen.
    actions.addChecked(
        "selectCursorTool",
        [this, leaveCommentMode] {
            leaveCommentMode();
            modes_.setPanLocked(false);
        },
        [this] { return !input_.panLocked && !input_.annotationMode; });
    actions.addChecked(
        "selectHandTool",
        [this, leaveCommentMode] {
            leaveCommentMode();
            modes_.setPanLocked(true);
        },
        [this] { return input_.panLocked && !input_.annotationMode; });
    // Flips the pan lock alone; unlike the two tool commands it does not leave comment mode.
    actions.add("toggleHandTool", [this] { modes_.setPanLocked(!input_.panLocked); });
    actions.addChecked("toggleCommentMode", [this] { toggleAnnotation(); }, [this] { return input_.annotationMode; });
    actions.add("reloadAllFrames", [this] { frames_.reloadAll(); });
}

void DockCommands::dockDidPerform(DockView&, DockView::Action action) {
    const std::string_view command = commandOf(action);
    if (!command.empty()) actions_.perform(std::string(command));
}

void DockCommands::toggleAnnotation() {
    // Read before the switch, because setAnnotationMode may change the state behind input_.
    const bool on = !input_.annotationMode;
    modes_.setAnnotationMode(on);
    if (on) return;
    auto doc = document_.lock();
    if (!doc) return;
    // No page keeps an element highlighted once comment mode is off.
    const JSONValue message = JSONValue::object({{"type", JSONValue("vt-highlight-off")}});
    for (const auto& frame : doc->workspace().frames()) {
        if (FrameKindTraits::of(frame).loader == FrameLoader::webPage) bridge_.postToFrame(frame.id, message);
    }
}

} // namespace vantora
