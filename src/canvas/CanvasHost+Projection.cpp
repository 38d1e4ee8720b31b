// The projection of the workspace store into the canvas's views: the refresh after every store
// change runs the ordered parts, most of them objects of their features (sections/SectionsPart,
// comments/CommentRowsPart, frames/FrameCardsPart, comments/CommentPinsPart, links/LinksPart);
// this file registers them and holds the reload of every page and the hand-over to a newly
// attached sidebar. What to draw is computed in CanvasProjection.

#include "canvas/CanvasHost.hpp"

#include "model/VantoraDocument.hpp"

#include "canvas/CanvasFeatures.hpp"

namespace vantora {

namespace {

// A part that reads no comment: it skips a store change to comments alone (the frames, links,
// sections and the viewport are as they were). A refresh with no change in flight (a tool,
// a panel option, a held report) runs it.
template <class Project>
std::function<void(const WorkspaceStore&, bool)> unlessOnlyComments(Project project) {
    return [project = std::move(project)](const WorkspaceStore& store, bool viewportOnly) {
        const WorkspaceMutation* mutation = store.mutationInFlight();
        if (!mutation || !mutation->changesOnlyComments()) project(store, viewportOnly);
    };
}

} // namespace

void CanvasHost::refreshNativeViewsFromWorkspace() {
    auto doc = document();
    if (!doc) return;
    const WorkspaceStore& store = doc->workspace();
    const WorkspaceMutation* mutation = store.mutationInFlight();
    const bool viewportOnly = mutation && mutation->kind() == WorkspaceMutation::Kind::viewportChanged;
    // A viewport written by someone else (an undo, a command) replaces the one being shown.
    if (viewportOnly && !writingViewport_) previewClock_.dropViewport();
    if (!viewportOnly) features_->frameDrag.storeChanged();
    projection_.run(store, viewportOnly);
}

CanvasHost::RefreshCounts CanvasHost::refreshCounts() const {
    RefreshCounts counts = projection_.counts();
    counts.annotationRowsBuilt = features_->commentRows.rowsBuilt();
    counts.cardsPlaced = features_->cards.cardsPlaced();
    return counts;
}

// The canvas's own parts, in their fixed order. A viewport change leaves the store's frames,
// links, sections and the selection as they were (the layers get the new view through
// setView), so only the parts marked for it run then. A change to comments alone leaves them
// too: the parts that read none skip it (`unlessOnlyComments`), so that editing one comment
// among thousands does not walk every card, link and section.
void CanvasHost::registerProjectionParts() {
    addProjectionPart("web-source monitor", true, [this](const WorkspaceStore& store, bool) {
        features_->webSource.project(store);
    });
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
    addProjectionPart("sections", false, unlessOnlyComments([this](const WorkspaceStore& store, bool) { features_->sections.project(store); }));
    addProjectionPart("empty state, comments list, sidebar selection", false, [this](const WorkspaceStore& store, bool) {
        layers_.emptyState.set_visible(store.frames().empty());
        features_->commentRows.project(store);
        if (sidebar_) sidebar_->setSelectedFrameID(selection_.primaryFrameID());
    });
    addProjectionPart("zoom label", true, [this](const WorkspaceStore& store, bool) {
        dock_->setZoomPercent(CanvasProjection::zoomPercent(shownViewport(store.viewport()).scale));
    });
    // The card set (destroy, reload, create), the image pages and the stacking.
    addProjectionPart("card set", false, unlessOnlyComments([this](const WorkspaceStore& store, bool) { features_->cards.projectCardSet(store); }));
    // The rectangles of the cards on screen (the others are taken off screen and follow lazily);
    // on a full refresh also every card's chrome.
    addProjectionPart("card placement", true, unlessOnlyComments([this](const WorkspaceStore&, bool viewportOnly) {
        features_->cards.placeCards(!viewportOnly);
    }));
    addProjectionPart("card chrome", false, unlessOnlyComments([this](const WorkspaceStore& store, bool) { features_->cards.pushChrome(store); }));
    addProjectionPart("pins", false, [this](const WorkspaceStore& store, bool) { features_->commentPins.project(store); });
    addProjectionPart("links", false, unlessOnlyComments([this](const WorkspaceStore& store, bool) { features_->links.project(store); }));
    addProjectionPart("arrangement bar", false, [this](const WorkspaceStore&, bool) {
        if (features_->arrangement.bar().isBuilt()) features_->arrangement.updateBar();
    });
}

void CanvasHost::setSidebar(FramesSidebar* sidebar) {
    if (sidebar_ && sidebar_ != sidebar) sidebar_->setDelegate(nullptr);
    sidebar_ = sidebar;
    if (sidebar_) sidebar_->setDelegate(&features_->sidebarRequests);
    if (sidebar_) sidebar_->setSelectedFrameID(selection_.primaryFrameID());
    features_->webSource.setSidebar(sidebar);
}

} // namespace vantora
