// The arrangement and stacking commands and the arrangement bar, forwarded to their owner
// (arrangement/ArrangementInteraction), and the device-capture commands on frames, which ask the
// capture commands with the canvas's window.

#include "canvas/CanvasHost.hpp"

#include "capture/DeviceCaptureCommands.hpp"

#include <gtkmm/window.h>

namespace vantora {

std::vector<FrameModel> CanvasHost::arrangementTargets(FrameArrangement arrangement) const {
    return arrangement_.targets(arrangement);
}
std::size_t CanvasHost::arrangementTargetCount(FrameArrangement arrangement) const {
    return arrangement_.targetCount(arrangement);
}
bool CanvasHost::canArrange(FrameArrangement arrangement) const { return arrangement_.canArrange(arrangement); }
void CanvasHost::arrangeSelection(FrameArrangement arrangement) { arrangement_.arrange(arrangement); }
void CanvasHost::arrangeFromToolbar(int tag) { arrangement_.arrangeFromToolbar(tag); }
void CanvasHost::createSectionFromToolbar() { createSectionFromSelection(); }
bool CanvasHost::canRestack(FrameStacking stacking) const { return arrangement_.canRestack(stacking); }
void CanvasHost::restackSelection(FrameStacking stacking) { arrangement_.restack(stacking); }
void CanvasHost::updateArrangementBar() { arrangement_.updateBar(); }
std::vector<FrameModel> CanvasHost::simulatorBatchFrames(bool all) const { return arrangement_.simulatorBatchFrames(all); }
bool CanvasHost::selectionHasCaptureRecipe() const { return arrangement_.selectionHasCaptureRecipe(); }

void CanvasHost::refreshSimulatorCaptures(bool all) {
    DeviceCaptureCommands::refreshSimulatorCaptures(dynamic_cast<Gtk::Window*>(get_root()), document(),
                                                    simulatorBatchFrames(all));
}

void CanvasHost::editSimulatorCapture(const std::string& id) {
    DeviceCaptureCommands::editSimulatorCapture(dynamic_cast<Gtk::Window*>(get_root()), document(), id);
}

void CanvasHost::refreshSimulatorCapture(const std::string& id) {
    DeviceCaptureCommands::refreshSimulatorCapture(dynamic_cast<Gtk::Window*>(get_root()), document(), id);
}

void CanvasHost::editFrameScreenRecipe(const std::string& id) {
    DeviceCaptureCommands::editFrameScreenRecipe(dynamic_cast<Gtk::Window*>(get_root()), document(), id);
}

} // namespace vantora
