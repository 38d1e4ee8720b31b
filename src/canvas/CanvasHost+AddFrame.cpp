// Adding frames on the canvas, forwarded to their owner (frames/AddFrameInteraction: the dialog,
// paste, drop and image batches), and what that interaction needs of the canvas (AddFrameHost):
// the dialog over the layers, the cards hidden behind it, the focus, the view, and what the
// project window set on the canvas.

#include "canvas/CanvasHost.hpp"

#include "platform/Log.hpp"
#include "platform/ui/ClipboardPeek.hpp"

namespace vantora {

void CanvasHost::installAddFrameSources() {
    onDrop = [this](const Glib::ValueBase& value, double x, double y) { return handleDrop(value, x, y); };
    // The window's paste key (outside text fields) reaches the canvas through the gesture hooks
    // (the add-frame interaction takes it).
    // Another application's clipboard is read ahead, so the paste key knows at once whether it
    // makes frames.
    ClipboardPeek::watch(get_clipboard()->gobj());
}

void CanvasHost::emptyStateAddFrame() { presentAddFrameModal(); }
AddFrameModal* CanvasHost::addFrameModal() const { return addFrames_.modal(); }
bool CanvasHost::isAddFrameModalPresented() const { return addFrames_.isModalPresented(); }
LocalServerDiscovery& CanvasHost::serverDiscovery() { return addFrames_.serverDiscovery(); }
void CanvasHost::presentAddFrameModal() { addFrames_.presentModal(); }
void CanvasHost::dismissAddFrameModal() { addFrames_.dismissModal(); }
Point CanvasHost::visibleCenterWorldPoint() const { return addFrames_.visibleCenterWorldPoint(); }
Point CanvasHost::dropWorldPoint(double x, double y) const { return addFrames_.dropWorldPoint(x, y); }
bool CanvasHost::spawnImageFrames(const std::vector<JSONObject>& items, std::optional<Point> center,
                                  std::optional<std::string> label) {
    return addFrames_.spawnImageFrames(items, center, std::move(label));
}
void CanvasHost::importImageFiles(std::vector<std::string> paths, std::optional<Point> center) {
    addFrames_.importImageFiles(std::move(paths), center);
}
int CanvasHost::imageBatchesInFlight() const { return addFrames_.imageBatchesInFlight(); }
bool CanvasHost::pasteIntoAddFrameModal() { return addFrames_.pasteIntoModal(); }
bool CanvasHost::pasteImageFrames(const Glib::RefPtr<Gdk::Clipboard>& clipboard) {
    return addFrames_.pasteImageFrames(clipboard);
}
bool CanvasHost::handleDrop(const Glib::ValueBase& value, double x, double y) { return addFrames_.handleDrop(value, x, y); }

void CanvasHost::paste() {
    if (isAddFrameModalPresented()) {
        pasteIntoAddFrameModal();
        return;
    }
    pasteImageFrames(get_clipboard());
}

// --- AddFrameHost ---------------------------------------------------------------------------

void CanvasHost::showOverCanvas(Gtk::Widget& dialog) { add_overlay(dialog); }
void CanvasHost::removeFromCanvas(Gtk::Widget& dialog) { remove_overlay(dialog); }
bool CanvasHost::isShownOverCanvas(const Gtk::Widget& dialog) const { return dialog.get_parent() == this; }
void CanvasHost::setAllCardsVisible(bool visible) { bridge_.setAllFramesVisible(visible); }
void CanvasHost::focusCanvas() {
    if (get_root()) grab_focus();
}
bool CanvasHost::isInWindow() const { return get_root() != nullptr; }
Glib::RefPtr<Gdk::Clipboard> CanvasHost::canvasClipboard() const {
    return const_cast<CanvasHost*>(this)->get_clipboard();
}
Size CanvasHost::canvasSize() const { return Size{static_cast<double>(get_width()), static_cast<double>(get_height())}; }
void CanvasHost::zoomToFit(const std::optional<std::vector<FrameModel>>& frames) { performDockZoomFit(frames); }
void CanvasHost::beforeAddFrame() {
    if (onBeforeAddFrame) onBeforeAddFrame();
}
void CanvasHost::openSettings() {
    if (onOpenSettings) onOpenSettings();
}
AddFrameModal::ProjectImportFactory CanvasHost::projectImportFactory() const { return makeProjectImportView; }
bool CanvasHost::importPDFPages(std::vector<std::string> paths, std::optional<Point> center) {
    if (!onImportPDFFiles) {
        Log::frame().info("PDF files were not added: the PDF page import is not available");
        return false;
    }
    return onImportPDFFiles(std::move(paths), center);
}

} // namespace vantora
