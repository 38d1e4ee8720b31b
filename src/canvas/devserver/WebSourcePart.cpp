#include "canvas/devserver/WebSourcePart.hpp"

#include "canvas/CanvasInteraction.hpp"
#include "layers/FramesSidebar.hpp"
#include "model/WorkspaceStore.hpp"

namespace vantora {

void WebSourcePart::project(const WorkspaceStore& store) { controller_.updateWebSourceMonitor(store.projectMap()); }

void WebSourcePart::setSidebar(FramesSidebar* sidebar) {
    sidebar_ = sidebar;
    if (!sidebar_) return;
    if (const auto& source = controller_.monitoredWebSource())
        sidebar_->setSourceStatus(controller_.webSourceStatus(), source->id);
}

void WebSourcePart::stopServer() { controller_.stopManagedServer(); }

void WebSourcePart::leaveWindow() { controller_.leaveWindow(); }

void WebSourcePart::tearDown() {
    controller_.tearDown();
    stopServer();
}

std::shared_ptr<VantoraDocument> WebSourcePart::webSourceDocument() { return host_.document(); }

void WebSourcePart::showWebSourceStatus(FramesSidebarSourceStatus status, const std::string& sourceID) {
    if (sidebar_) sidebar_->setSourceStatus(status, sourceID);
}

} // namespace vantora
