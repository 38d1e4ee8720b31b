/*
 * Carries the sidebar's row clicks, reordering and disclosure changes over to the selection and
 * the document's store. The document is locked afresh for each request that needs it, and without
 * one such a request does nothing.
 */
#include "canvas/selection/SidebarRequests.hpp"

#include "model/VantoraDocument.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/sections/SectionCommands.hpp"

namespace vantora {

void SidebarRequests::framesSidebarDidSelectFrameID(FramesSidebar&, const std::string& id) {
    auto doc = document_.lock();
    if (!doc) return;
    // An id that the store does not know ends here, before focus, selection or viewport change.
    const auto frame = doc->workspace().frame(id);
    if (!frame) return;
    if (canvas_.get_root()) canvas_.grab_focus();
    // A row click chooses that frame alone (Shift or Ctrl extend the selection as on the canvas),
    // also when it was one of several selected frames.
    if (input_.pressModifiers().additive()) selection_.click(id, true);
    else if (selection_.frameIDs() != std::vector<std::string>{id}) selection_.selectFrames({id});
    const Size size{static_cast<double>(canvas_.get_width()), static_cast<double>(canvas_.get_height())};
    ViewportModel next = doc->workspace().viewport();
    // Keeps the scale and puts the frame's middle at the middle of the view. With a width of 800,
    // a scale of 0.5, x 100 and w 398, panX is 400 - (100 + 200) * 0.5 = 250.
    next.panX = size.width / 2.0 - (frame->x + (frame->w + 2) / 2) * next.scale;
    next.panY = size.height / 2.0 - (frame->y + (frame->h + 35) / 2) * next.scale;
    doc->workspace().setViewport(next);
}

void SidebarRequests::framesSidebarDidSelectSectionID(FramesSidebar&, const std::string& id) {
    if (canvas_.get_root()) canvas_.grab_focus();
    sections_.selectFrames(id);
}

void SidebarRequests::framesSidebarDidReorderFrameIDs(FramesSidebar&, const std::vector<std::string>& ids) {
    if (auto doc = document_.lock()) doc->workspace().reorderFrames(ids);
}

void SidebarRequests::framesSidebarDidSetSectionCollapsed(FramesSidebar&, const std::string& id, bool collapsed) {
    if (auto doc = document_.lock()) doc->workspace().setSectionCollapsed(id, collapsed);
}

} // namespace vantora
