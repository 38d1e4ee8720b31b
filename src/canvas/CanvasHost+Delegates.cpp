// Edits the layers and the sidebar ask for, handed to the workspace store (the store's change
// report then re-projects the views).

#include "canvas/CanvasHost.hpp"

namespace vantora {

void CanvasHost::framesSidebarDidReorderFrameIDs(FramesSidebar&, const std::vector<std::string>& ids) {
    if (auto doc = document()) doc->workspace().reorderFrames(ids);
}

void CanvasHost::framesSidebarDidSetSectionCollapsed(FramesSidebar&, const std::string& id, bool collapsed) {
    if (auto doc = document()) doc->workspace().setSectionCollapsed(id, collapsed);
}

} // namespace vantora
