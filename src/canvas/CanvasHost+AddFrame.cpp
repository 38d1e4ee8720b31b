// What adding frames (frames/AddFrameCommands: the dialog, paste, drop and image batches)
// needs of the canvas (AddFrameHost): the dialog over the layers, the focus, the view, and what
// the project window set on the canvas.

#include "canvas/CanvasHost.hpp"

#include "canvas/CanvasFeatures.hpp"

#include "platform/Log.hpp"

namespace vantora {

void CanvasHost::showOverCanvas(Gtk::Widget& dialog) { add_overlay(dialog); }
void CanvasHost::removeFromCanvas(Gtk::Widget& dialog) { remove_overlay(dialog); }
bool CanvasHost::isShownOverCanvas(const Gtk::Widget& dialog) const { return dialog.get_parent() == this; }
void CanvasHost::focusCanvas() {
    if (get_root()) grab_focus();
}
Glib::RefPtr<Gdk::Clipboard> CanvasHost::canvasClipboard() const {
    return const_cast<CanvasHost*>(this)->get_clipboard();
}
Size CanvasHost::canvasSize() const { return Size{static_cast<double>(get_width()), static_cast<double>(get_height())}; }
void CanvasHost::beforeAddFrame() {
    if (onBeforeAddFrame) onBeforeAddFrame();
}
void CanvasHost::openSettings() {
    if (onOpenSettings) onOpenSettings();
}
bool CanvasHost::importPDFPages(std::vector<std::string> paths, std::optional<Point> center) {
    if (!onImportPDFFiles) {
        Log::frame().info("PDF files were not added: the PDF page import is not available");
        return false;
    }
    // The pages are placed together around `center` once the import completes, while the canvas
    // is still there.
    auto place = [this, alive = lifetime_.weak(), center](const std::vector<JSONObject>& items) {
        if (alive && !items.empty()) features_->addFrames.spawnImageFrames(items, center, std::nullopt);
    };
    return onImportPDFFiles(std::move(paths), center, std::move(place));
}

} // namespace vantora
