// The projection of the workspace store into the canvas's views: the refresh after every store
// change runs the ordered parts, the canvas's own (registered here) and then its features'
// (sections/SectionsPart, comments/CommentRowsPart, frames/FrameCardsPart, comments/CommentPinsPart,
// links/LinksPart, which CanvasFeatures registers); this file also holds the hand-over to a newly
// attached sidebar. What to draw is computed in CanvasProjection.

#include "canvas/CanvasHost.hpp"

#include "model/VantoraDocument.hpp"

#include "canvas/CanvasInteraction.hpp"
#include "canvas/CanvasProjection.hpp"
#include "layers/DockView.hpp"
#include "layers/FramesSidebar.hpp"

namespace vantora {

void CanvasHost::refreshNativeViewsFromWorkspace() {
    auto doc = document();
    if (!doc) return;
    const WorkspaceStore& store = doc->workspace();
    const WorkspaceMutation* mutation = store.mutationInFlight();
    const bool viewportOnly = mutation && mutation->kind() == WorkspaceMutation::Kind::viewportChanged;
    // A viewport written by someone else (an undo, a command) replaces the one being shown.
    if (viewportOnly && !writingViewport_) previewClock_.dropViewport();
    if (!viewportOnly) {
        for (CanvasInteraction* interaction : interactions()) interaction->storeChanged();
    }
    projection_.run(store, viewportOnly);
}

CanvasHost::RefreshCounts CanvasHost::refreshCounts() const {
    return projection_.counts();
}

// The canvas's own parts, which run before its features' (CanvasFeatures adds theirs). A viewport
// change leaves the store's frames, links, sections and the selection as they were (the layers
// get the new view through setView), so only the parts marked for it run then.
void CanvasHost::registerProjectionParts() {
    // The cards and links are placed for the store's viewport; while a pan or zoom is shown
    // before it is written the layers move them to it, and the backdrop and sections show it.
    addProjectionPart("layers' viewport", true, [this](const WorkspaceStore& store, bool) {
        const ViewportModel& viewport = store.viewport();
        const ViewportModel shown = shownViewport(viewport);
        layers_.canvasBackdrop.setView(shown.scale, shown.panX, shown.panY);
        layers_.linkLayer.setView(viewport.scale, viewport.panX, viewport.panY);
        layers_.sectionLayer.setView(shown.scale, shown.panX, shown.panY);
        if (!previewClock_.previewedViewport()) {
            layers_.frameLayer.setViewTransform(0, 0, 1);
            layers_.frameLayer.setViewMoving(false);
            layers_.linkLayer.setViewTransform(0, 0, 1);
        }
    });
    addProjectionPart("empty state, sidebar selection", false, [this](const WorkspaceStore& store, bool) {
        layers_.emptyState.set_visible(store.frames().empty());
        if (sidebar_) sidebar_->setSelectedFrameID(selection_.primaryFrameID());
    });
    addProjectionPart("zoom label", true, [this](const WorkspaceStore& store, bool) {
        dock_->setZoomPercent(CanvasProjection::zoomPercent(shownViewport(store.viewport()).scale));
    });
}

void CanvasHost::setSidebar(FramesSidebar* sidebar) {
    if (sidebar_ && sidebar_ != sidebar) sidebar_->setDelegate(nullptr);
    sidebar_ = sidebar;
    events_.sidebarChanged(sidebar);  // the sidebar's delegate and the web-source status
    if (sidebar_) sidebar_->setSelectedFrameID(selection_.primaryFrameID());
}

} // namespace vantora
