// What runs for the canvas outside its views: the device live preview and the web-source
// monitor. The development server itself is ManagedDevServer's.

#include "canvas/CanvasHost.hpp"

namespace vantora {

void CanvasHost::stopSimulatorLive() {
    if (simulatorLiveFrameID) simulatorLiveFrameID.reset();
    if (simulatorLiveToken) SimulatorLivePreview::shared().stop(*simulatorLiveToken);
    simulatorLiveToken.reset();
}

void CanvasHost::updateWebSourceMonitor(const std::optional<ProjectMapSnapshot>& map) {
    if (!map) {
        monitoredWebSource_.reset();
        return;
    }
    // Monitoring a project's web source arrives with the project map.
}

} // namespace vantora
