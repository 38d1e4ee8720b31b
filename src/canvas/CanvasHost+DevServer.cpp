// What runs for the canvas outside its views: the project's web source (its dev server and
// monitor, WebSourceController's). The device live preview is CanvasLivePreview's.

#include "canvas/CanvasHost.hpp"

#include "look/ToastView.hpp"

namespace vantora {

void CanvasHost::updateWebSourceMonitor(const std::optional<ProjectMapSnapshot>& map) {
    webSources_->updateWebSourceMonitor(map);
}

Gtk::Window* CanvasHost::webSourceWindow() { return dynamic_cast<Gtk::Window*>(get_root()); }

void CanvasHost::showWebSourceStatus(FramesSidebarSourceStatus status, const std::string& sourceID) {
    if (sidebar_) sidebar_->setSourceStatus(status, sourceID);
}

void CanvasHost::showWebSourceToast(const std::string& message, double seconds) {
    ToastView::show(message, *this, seconds);
}

void CanvasHost::framesSidebarDidRequest(FramesSidebar&, FramesSidebarSourceAction action, const std::string& sourceID) {
    webSources_->perform(action, sourceID);
}

} // namespace vantora
