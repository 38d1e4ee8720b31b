#include "canvas/dock/DockCommands.hpp"

#include "canvas/CanvasActions.hpp"

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasInteraction.hpp"
#include "canvas/CanvasProjection.hpp"
#include "frames/NativeBridge.hpp"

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
        if (host_.annotationMode()) toggleAnnotation();
    };
    switch (action) {
    case DockView::Action::add: canvas_.presentAddFrameModal(); break;
    case DockView::Action::refreshAll: canvas_.reloadProjectVantora(); break;
    case DockView::Action::togglePan: canvas_.setPanLocked(!canvas_.panLocked()); break;
    case DockView::Action::cursor:
        leaveCommentMode();
        canvas_.setPanLocked(false);
        break;
    case DockView::Action::pan:
        leaveCommentMode();
        canvas_.setPanLocked(true);
        break;
    case DockView::Action::zoomOut: zoom(CanvasGestures::zoomOutFactor); break;
    case DockView::Action::zoomIn: zoom(CanvasGestures::zoomInFactor); break;
    case DockView::Action::zoomFit: canvas_.zoomToFit(std::nullopt); break;
    case DockView::Action::annotation: toggleAnnotation(); break;
    case DockView::Action::commentsPanel: canvas_.toggleCommentsPanel(); break;
    }
}

void DockCommands::dockDidPerform(DockView&, DockView::Action action) { perform(action); }

void DockCommands::zoom(double multiplier) {
    auto doc = host_.document();
    if (!doc) return;
    const Size size = canvas_.canvasSize();
    auto next = CanvasGestures::dockZoom(doc->workspace().viewport(), multiplier, {size.width / 2, size.height / 2});
    if (!next) return;
    doc->workspace().setViewport(*next);
    dock_.setZoomPercent(CanvasProjection::zoomPercent(next->scale));
}

void DockCommands::toggleAnnotation() {
    const bool on = !host_.annotationMode();
    canvas_.setAnnotationMode(on);
    if (on) return;
    auto doc = host_.document();
    if (!doc) return;
    // No page keeps an element highlighted once comment mode is off.
    const JSONValue message = JSONValue::object({{"type", JSONValue("vt-highlight-off")}});
    for (const auto& frame : doc->workspace().frames()) {
        if (FrameKindTraits::of(frame).loader == FrameLoader::webPage) bridge_.postToFrame(frame.id, message);
    }
}

} // namespace vantora
