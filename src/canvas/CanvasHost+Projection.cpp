// The projection of the workspace store into the canvas's views: the refresh after every store
// change runs the ordered parts, most of them objects of their features (sections/SectionsPart,
// comments/CommentRowsPart, frames/FrameCardsPart, comments/CommentPinsPart, links/LinksPart);
// this file registers them and holds the reload of every page and the hand-over to a newly
// attached sidebar. What to draw is computed in CanvasProjection.

#include "canvas/CanvasHost.hpp"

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
    if (!viewportOnly) frameDrag_.storeChanged();
    ++(viewportOnly ? refreshCounts_.viewportOnly : refreshCounts_.full);
    for (const ProjectionPart& part : projectionParts_) {
        if (!viewportOnly || part.onViewportChange) part.project(store, viewportOnly);
    }
}

std::vector<std::string> CanvasHost::projectionPartNames() const {
    std::vector<std::string> names;
    for (const auto& part : projectionParts_) names.push_back(part.name);
    return names;
}

CanvasHost::RefreshCounts CanvasHost::refreshCounts() const {
    RefreshCounts counts = refreshCounts_;
    counts.annotationRowsBuilt = commentRows_.rowsBuilt();
    counts.cardsPlaced = cards_.cardsPlaced();
    return counts;
}

void CanvasHost::addProjectionPart(std::string name, bool onViewportChange,
                                   std::function<void(const WorkspaceStore& store, bool viewportOnly)> project) {
    projectionParts_.push_back(ProjectionPart{std::move(name), onViewportChange, std::move(project)});
}

// The canvas's own parts, in their fixed order. A viewport change leaves the store's frames,
// links, sections and the selection as they were (the layers get the new view through
// setView), so only the parts marked for it run then. A change to comments alone leaves them
// too: the parts that read none skip it (`unlessOnlyComments`), so that editing one comment
// among thousands does not walk every card, link and section.
void CanvasHost::registerProjectionParts() {
    addProjectionPart("web-source monitor", true, [this](const WorkspaceStore& store, bool) {
        webSource_.project(store);
    });
    addProjectionPart("layers' viewport", true, [this](const WorkspaceStore& store, bool) {
        const ViewportModel& viewport = store.viewport();
        layers_.canvasBackdrop.setView(viewport.scale, viewport.panX, viewport.panY);
        layers_.linkLayer.setView(viewport.scale, viewport.panX, viewport.panY);
        layers_.sectionLayer.setView(viewport.scale, viewport.panX, viewport.panY);
    });
    addProjectionPart("sections", false, unlessOnlyComments([this](const WorkspaceStore& store, bool) { sections_.project(store); }));
    addProjectionPart("empty state, comments list, sidebar selection", false, [this](const WorkspaceStore& store, bool) {
        layers_.emptyState.set_visible(store.frames().empty());
        commentRows_.project(store);
        if (sidebar_) sidebar_->setSelectedFrameID(selection_.primaryFrameID());
    });
    addProjectionPart("zoom label", true, [this](const WorkspaceStore& store, bool) {
        dock_->setZoomPercent(CanvasProjection::zoomPercent(store.viewport().scale));
    });
    // The card set (destroy, reload, create), the image pages and the stacking.
    addProjectionPart("card set", false, unlessOnlyComments([this](const WorkspaceStore& store, bool) { cards_.projectCardSet(store); }));
    // The rectangles of the cards on screen (the others are taken off screen and follow lazily);
    // on a full refresh also every card's chrome.
    addProjectionPart("card placement", true, unlessOnlyComments([this](const WorkspaceStore&, bool viewportOnly) {
        cards_.placeCards(!viewportOnly);
    }));
    addProjectionPart("card chrome", false, unlessOnlyComments([this](const WorkspaceStore& store, bool) { cards_.pushChrome(store); }));
    addProjectionPart("pins", false, [this](const WorkspaceStore& store, bool) { commentPins_.project(store); });
    addProjectionPart("links", false, unlessOnlyComments([this](const WorkspaceStore& store, bool) { links_.project(store); }));
    addProjectionPart("arrangement bar", false, [this](const WorkspaceStore&, bool) {
        if (arrangement_.bar().isBuilt()) arrangement_.updateBar();
    });
}

void CanvasHost::setSidebar(FramesSidebar* sidebar) {
    sidebar_ = sidebar;
    if (sidebar_) sidebar_->setSelectedFrameID(selection_.primaryFrameID());
    webSource_.setSidebar(sidebar);
}

} // namespace vantora
