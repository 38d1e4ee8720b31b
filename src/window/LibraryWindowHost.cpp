/*
 * Hides the canvas's cards and dock while the library overlay covers them, and brings both back
 * afterwards.
 */
#include "window/LibraryWindowHost.hpp"

#include "canvas/CanvasHost.hpp"
#include "window/DocumentWindowController.hpp"

namespace vantora {

Gtk::Overlay* LibraryWindowHost::libraryCanvas() { return &controller_.canvasHost(); }

void LibraryWindowHost::setLibraryCovering(bool covering) {
    CanvasHost& canvas = controller_.canvasHost();
    canvas.bridge().setAllFramesVisible(!covering);
    canvas.dock().set_visible(!covering);
    // The focus returns to the canvas only on uncovering, and only while the window exists and the
    // canvas is rooted in one.
    if (!covering && controller_.hasWindow() && canvas.get_root()) canvas.grab_focus();
}

Gtk::Window* LibraryWindowHost::libraryWindow() {
    // Null while the canvas has no root.
    return dynamic_cast<Gtk::Window*>(controller_.canvasHost().get_root());
}

void LibraryWindowHost::libraryAddedFrame(const std::string& frameID) {
    CanvasHost& canvas = controller_.canvasHost();
    // The overlay still covers the canvas: the new frame's card stays hidden until it closes.
    canvas.bridge().setAllFramesVisible(false);
    canvas.selectFrame(frameID);
}

} // namespace vantora
