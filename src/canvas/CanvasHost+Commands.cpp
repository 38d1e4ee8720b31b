// The frame commands, forwarded to their owner (frames/FrameCommandsInteraction: Delete, closing,
// reloading, going back, typed addresses, sizes and titles, freezing and restoring a page), what
// that interaction needs of the canvas (FrameCommandsHost), and a card's device commands, handed
// to theirs (devices/DeviceCommands).

#include "canvas/CanvasHost.hpp"

#include "look/ToastView.hpp"

namespace vantora {

bool CanvasHost::performFrameCommand(const std::string& id, const FrameCardIntent& intent) {
    return frameCommands_.perform(id, intent) || devices_.perform(id, intent);
}

bool CanvasHost::deleteSelectedFrame() { return frameCommands_.deleteSelection(); }
void CanvasHost::closeFrame(const std::string& id) { frameCommands_.close(id); }
void CanvasHost::reloadFrame(const std::string& id) { frameCommands_.reload(id); }
void CanvasHost::reloadProjectVantora() { frameCommands_.reloadAll(); }
void CanvasHost::freezeFrameAsSnapshot(const std::string& id) { frameCommands_.freezeAsSnapshot(id); }
void CanvasHost::restoreSnapshotToLive(const std::string& id) { frameCommands_.restoreToLive(id); }
void CanvasHost::navigateFrame(const std::string& id, const std::string& url) { frameCommands_.navigate(id, url); }
void CanvasHost::goBackFrame(const std::string& id) { frameCommands_.goBack(id); }
void CanvasHost::applyFrameSizePreset(const std::string& id, const std::string& preset) {
    frameCommands_.applySizePreset(id, preset);
}
void CanvasHost::commitFrameSize(const std::string& id, double w, double h) { frameCommands_.commitSize(id, w, h); }
void CanvasHost::commitFrameTitle(const std::string& id, const std::string& label) {
    frameCommands_.commitTitle(id, label);
}
const std::unordered_set<std::string>& CanvasHost::snapshotCapturesInProgress() const {
    return frameCommands_.capturesInProgress();
}

// FrameCommandsHost.
void CanvasHost::showToast(const std::string& message, double seconds) { ToastView::show(message, *this, seconds); }

} // namespace vantora
