/*
 * Relays between the canvas and the web-source controller: project map, sidebar, window and
 * teardown events go in, while the controller's requests for a document, window, toast, reload or
 * status display come back through the host overrides.
 */
#include "canvas/devserver/WebSourcePart.hpp"

#include "canvas/frames/FrameCommands.hpp"
#include "look/ToastView.hpp"
#include "layers/FramesSidebar.hpp"
#include "model/VantoraDocument.hpp"

#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

namespace vantora {

void WebSourcePart::project(const WorkspaceStore& store) { controller_.updateWebSourceMonitor(store.projectMap()); }

void WebSourcePart::setSidebar(FramesSidebar* sidebar) {
    sidebar_ = sidebar;
    if (!sidebar_) return;
    // A newly attached sidebar has missed earlier reports, so it gets the current status at once,
    // provided a source is monitored.
    if (const auto& source = controller_.monitoredWebSource())
        sidebar_->setSourceStatus(controller_.webSourceStatus(), source->id);
}

void WebSourcePart::stopServer() { controller_.stopManagedServer(); }

void WebSourcePart::leaveWindow() { controller_.leaveWindow(); }

void WebSourcePart::tearDown() {
    controller_.tearDown();
    stopServer();
}

std::shared_ptr<VantoraDocument> WebSourcePart::webSourceDocument() { return document_.lock(); }

Gtk::Window* WebSourcePart::webSourceWindow() { return dynamic_cast<Gtk::Window*>(canvas_.get_root()); }

void WebSourcePart::showWebSourceToast(const std::string& message, double seconds) {
    ToastView::show(message, canvas_, seconds);
}

void WebSourcePart::reloadWebSourceFrame(const std::string& id) { frames_.reload(id); }

void WebSourcePart::showWebSourceStatus(FramesSidebarSourceStatus status, const std::string& sourceID) {
    // A report without a sidebar is dropped; setSidebar asks the controller for the status later.
    if (sidebar_) sidebar_->setSourceStatus(status, sourceID);
}

} // namespace vantora
