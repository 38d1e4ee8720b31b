#include "window/LibraryWindowHost.hpp"

#include "canvas/CanvasHost.hpp"
#include "window/DocumentWindowController.hpp"

namespace vantora {

Gtk::Overlay* LibraryWindowHost::libraryCanvas() { return &controller_.canvasHost(); }

void LibraryWindowHost::setLibraryCovering(bool covering) {
    CanvasHost& canvas = controller_.canvasHost();
    canvas.bridge().setAllFramesVisible(!covering);
    canvas.dock().set_visible(!covering);
    if (!covering && controller_.hasWindow() && canvas.get_root()) canvas.grab_focus();
}

} // namespace vantora
