#include "canvas/dock/DockCommands.hpp"

#include "canvas/CanvasActions.hpp"

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasModeSwitch.hpp"
#include "canvas/CanvasWindowRequests.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "canvas/frames/FrameCommands.hpp"
#include "canvas/viewport/ZoomCommands.hpp"
#include "frames/NativeBridge.hpp"
#include "model/VantoraDocument.hpp"

namespace vantora {

void DockCommands::addActions(CanvasActions& actions) {
    auto perform = [this](DockView::Action action) { return [this, action] { this->perform(action); }; };
    actions.add("zoomInCanvas", perform(DockView::Action::zoomIn));
    actions.add("zoomOutCanvas", perform(DockView::Action::zoomOut));
    actions.add("zoomCanvasToFit", perform(DockView::Action::zoomFit));
    actions.add("selectCursorTool", perform(DockView::Action::cursor));
    actions.add("selectHandTool", perform(DockView::Action::pan));
    actions.add("toggleHandTool", perform(DockView::Action::togglePan));
    actions.add("toggleCommentMode", perform(DockView::Action::annotation));
    actions.add("toggleCommentsPanel", perform(DockView::Action::commentsPanel));
    actions.add("reloadAllFrames", perform(DockView::Action::refreshAll));
}

void DockCommands::perform(DockView::Action action) {
    auto leaveCommentMode = [this] {
        if (input_.annotationMode) toggleAnnotation();
    };
    switch (action) {
    case DockView::Action::add: addFrames_.presentModal(); break;
    case DockView::Action::refreshAll: frames_.reloadAll(); break;
    case DockView::Action::togglePan: modes_.setPanLocked(!input_.panLocked); break;
    case DockView::Action::cursor:
        leaveCommentMode();
        modes_.setPanLocked(false);
        break;
    case DockView::Action::pan:
        leaveCommentMode();
        modes_.setPanLocked(true);
        break;
    case DockView::Action::zoomOut: zoom_.step(CanvasGestures::zoomOutFactor); break;
    case DockView::Action::zoomIn: zoom_.step(CanvasGestures::zoomInFactor); break;
    case DockView::Action::zoomFit: zoom_.fit(); break;
    case DockView::Action::annotation: toggleAnnotation(); break;
    case DockView::Action::commentsPanel:
        if (window_.onToggleComments) window_.onToggleComments();
        break;
    }
}

void DockCommands::dockDidPerform(DockView&, DockView::Action action) { perform(action); }

void DockCommands::toggleAnnotation() {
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
