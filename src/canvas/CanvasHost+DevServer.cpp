// The project's web source (its dev server and monitor) is devserver/WebSourcePart's; the canvas
// hands it the sidebar's source row menu and gives it its window. The device live preview is
// devices/DeviceCommands'.

#include "canvas/CanvasHost.hpp"

#include <gtkmm/window.h>

namespace vantora {

void CanvasHost::framesSidebarDidRequest(FramesSidebar&, FramesSidebarSourceAction action, const std::string& sourceID) {
    webSource_.perform(action, sourceID);
}

} // namespace vantora
