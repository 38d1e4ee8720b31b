/*
 * Works out a new viewport from the store's frames or current viewport and the canvas view's
 * present size, then writes it straight to the store. Each command does nothing without a
 * document.
 */
#include "canvas/viewport/ZoomCommands.hpp"

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasSelection.hpp"
#include "model/VantoraDocument.hpp"

#include <gtkmm/widget.h>

namespace vantora {

void ZoomCommands::fit(const std::optional<std::vector<FrameModel>>& frames) {
    auto doc = document_.lock();
    if (!doc) return;
    // An empty list that was passed in is used as it is; just nullopt stands for the store's
    // frames. The pointers collected below point into this list, so it must outlive the
    // fitViewport call.
    const std::vector<FrameModel>& chosen = frames ? *frames : doc->workspace().frames();
    std::vector<const FrameModel*> pointers;
    pointers.reserve(chosen.size());
    for (const auto& frame : chosen) pointers.push_back(&frame);
    const ViewportModel next = CanvasGestures::fitViewport(pointers, canvas_.get_width(), canvas_.get_height());
    doc->workspace().setViewport(next);
}

void ZoomCommands::toSelectedFrame() {
    auto doc = document_.lock();
    if (!doc || !selection_.primaryFrameID()) return;
    auto frame = doc->workspace().frame(*selection_.primaryFrameID());
    if (!frame) return;
    const ViewportModel next = CanvasGestures::zoomToFrame(*frame, canvas_.get_width(), canvas_.get_height());
    doc->workspace().setViewport(next);
}

void ZoomCommands::step(double multiplier) {
    auto doc = document_.lock();
    if (!doc) return;
    // Dividing by 2.0 keeps half pixels: a width of 801 gives 400.5.
    const Point centre{canvas_.get_width() / 2.0, canvas_.get_height() / 2.0};
    auto next = CanvasGestures::dockZoom(doc->workspace().viewport(), multiplier, centre);
    if (!next) return;
    doc->workspace().setViewport(*next);
}

} // namespace vantora
