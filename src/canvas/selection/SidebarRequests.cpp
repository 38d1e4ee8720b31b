#include "canvas/selection/SidebarRequests.hpp"

#include "canvas/CanvasInteraction.hpp"
#include "canvas/sections/SectionCommands.hpp"

namespace vantora {

void SidebarRequests::framesSidebarDidSelectFrameID(FramesSidebar&, const std::string& id) {
    auto doc = host_.document();
    if (!doc) return;
    const auto frame = doc->workspace().frame(id);
    if (!frame) return;
    canvas_.focusCanvas();
    // A row click chooses that frame alone (Shift or Ctrl extend the selection as on the canvas),
    // also when it was one of several selected frames.
    if (canvas_.pressModifiers().additive()) canvas_.selectFrame(id, true);
    else if (host_.selection().frameIDs() != std::vector<std::string>{id}) host_.setFrameSelection({id});
    const Size size = canvas_.canvasSize();
    ViewportModel next = doc->workspace().viewport();
    next.panX = size.width / 2.0 - (frame->x + (frame->w + 2) / 2) * next.scale;
    next.panY = size.height / 2.0 - (frame->y + (frame->h + 35) / 2) * next.scale;
    doc->workspace().setViewport(next);
}

void SidebarRequests::framesSidebarDidSelectSectionID(FramesSidebar&, const std::string& id) {
    canvas_.focusCanvas();
    sections_.selectFrames(id);
}

void SidebarRequests::framesSidebarDidReorderFrameIDs(FramesSidebar&, const std::vector<std::string>& ids) {
    if (auto doc = host_.document()) doc->workspace().reorderFrames(ids);
}

void SidebarRequests::framesSidebarDidSetSectionCollapsed(FramesSidebar&, const std::string& id, bool collapsed) {
    if (auto doc = host_.document()) doc->workspace().setSectionCollapsed(id, collapsed);
}

} // namespace vantora
