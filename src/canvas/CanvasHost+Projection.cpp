// The projection of the workspace store into the canvas's views: the refresh after every store
// change, the link and section pushes, the live preview of frames under a gesture, the reload
// of every page and the hand-over to a newly attached sidebar. What to draw is computed in
// CanvasProjection; this file applies it to the views and the page bridge.

#include "canvas/CanvasHost.hpp"
#include "frames/FrameCardView.hpp"

#include <string_view>
#include <unordered_map>

namespace vantora {

namespace {

// How far past the layer's edges a card still counts as on screen, in points: its chrome host
// reaches 96 points around it (FrameCardLogic::chromeMargin).
constexpr double cullingMargin = 128;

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

void CanvasHost::addProjectionPart(std::string name, bool onViewportChange,
                                   std::function<void(const WorkspaceStore& store, bool viewportOnly)> project) {
    projectionParts_.push_back(ProjectionPart{std::move(name), onViewportChange, std::move(project)});
}

// The canvas's own parts, in their fixed order. A viewport change leaves the store's frames,
// links, sections and the selection as they were (the layers get the new view through
// setView), so only the parts marked for it run then.
void CanvasHost::registerProjectionParts() {
    addProjectionPart("web-source monitor", true, [this](const WorkspaceStore& store, bool) {
        updateWebSourceMonitor(store.projectMap());
    });
    addProjectionPart("layers' viewport", true, [this](const WorkspaceStore& store, bool) {
        const ViewportModel& viewport = store.viewport();
        canvasBackdrop_.setView(viewport.scale, viewport.panX, viewport.panY);
        linkLayer_.setView(viewport.scale, viewport.panX, viewport.panY);
        sectionLayer_.setView(viewport.scale, viewport.panX, viewport.panY);
    });
    addProjectionPart("sections", false, [this](const WorkspaceStore& store, bool) { sections_.project(store); });
    addProjectionPart("empty state, comments list, sidebar selection", false, [this](const WorkspaceStore& store, bool) {
        emptyState_.set_visible(store.frames().empty());
        commentRows_.project(store);
        if (sidebar_) sidebar_->setSelectedFrameID(selection_.primaryFrameID());
    });
    addProjectionPart("zoom label", true, [this](const WorkspaceStore& store, bool) {
        dock_->setZoomPercent(CanvasProjection::zoomPercent(store.viewport().scale));
    });
    // The card set (destroy, reload, create), the image pages and the stacking.
    addProjectionPart("card set", false,
                      [this](const WorkspaceStore& store, bool) { refreshCardSet(store.frames(), store.viewport()); });
    // The rectangles of the cards on screen (the others are taken off screen and follow lazily);
    // on a full refresh also every card's chrome.
    addProjectionPart("card placement", true, [this](const WorkspaceStore&, bool viewportOnly) { placeCards(!viewportOnly); });
    addProjectionPart("card chrome", false, [this](const WorkspaceStore& store, bool) { pushCardChrome(store); });
    addProjectionPart("pins", false, [this](const WorkspaceStore& store, bool) { commentPins_.project(store); });
    addProjectionPart("links", false, [this](const WorkspaceStore& store, bool) { links_.project(store); });
    addProjectionPart("arrangement bar", false, [this](const WorkspaceStore&, bool) {
        if (arrangementBar_.isBuilt()) arrangement_.updateBar();
    });
}

void CanvasHost::pushCardChrome(const WorkspaceStore& store) {
    FrameModel scratch;
    for (const auto& frame : store.frames()) {
        const FrameModel& live = hasLivePreview() ? (scratch = frameWithLivePreview(frame)) : frame;
        const auto snapshotSource = frame.extras.find("snapshotSourceURL");
        const std::string* source = snapshotSource == frame.extras.end() ? nullptr : snapshotSource->second.asString();
        bridge_.setFrameCardBaseline(frame.id, frame.num, frame.label, sourceLabel(frame), frame.url, live.w, live.h,
                                     annotationMode_, frame.isImage, source && !source->empty());
    }
}

void CanvasHost::refreshCardSet(const std::vector<FrameModel>& frames, const ViewportModel& viewport) {
    const CanvasProjection::CardSetPlan plan = reconcileCards(frames, viewport);
    loadImagePages(frames, plan);
    restackCards(frames);
}

// Destroys, reloads and creates cards until there is one per frame of the store.
CanvasProjection::CardSetPlan CanvasHost::reconcileCards(const std::vector<FrameModel>& frames,
                                                         const ViewportModel& viewport) {
    CanvasProjection::CardSetPlan plan = CanvasProjection::reconcileCardSet(frames, bookkeeping_);
    const double width = frameLayer_.get_width(), height = frameLayer_.get_height();
    std::optional<Rect> visible;
    if (width > 0 && height > 0) visible = CanvasProjection::visibleWorldRect(viewport, width, height, cullingMargin);
    const bool cardsWait = cardBatches_.limit(plan, bookkeeping_, frames, visible);
    if (!plan.empty()) {
        for (const auto& id : plan.destroy) bridge_.destroyFrameView(id);
        std::unordered_map<std::string_view, const FrameModel*> byId;
        if (!plan.reload.empty() || !plan.create.empty()) {
            byId.reserve(frames.size());
            for (const auto& frame : frames) byId.emplace(frame.id, &frame);
        }
        for (const auto& id : plan.reload) bridge_.frameManager().load(id, byId.at(id)->url);
        for (const auto& id : plan.create) {
            const FrameModel& frame = *byId.at(id);
            bridge_.createFrameView(frame.id, frame.url,
                                    CanvasProjection::screenRect(frame.x, frame.y, frame.w, frame.h, viewport),
                                    Size{frame.w, frame.h});
        }
    }
    // Asked for after this batch's cards: the frame manager's count of cards made in this turn
    // is reset first.
    if (cardsWait) cardBatches_.scheduleNext(frameLayer_, [this] { makeWaitingCards(); });
    return plan;
}

void CanvasHost::loadImagePages(const std::vector<FrameModel>& frames, const CanvasProjection::CardSetPlan& plan) {
    for (const FrameModel* frame : CanvasProjection::imagePagesToLoad(frames, plan, bookkeeping_)) {
        if (cardBatches_.isWaiting(frame->id)) continue;  // loaded when its card is made
        bridge_.loadImageInFrame(frame->id, frame->extras.at("imgUrl").sharedString());
    }
}

// The first frame on top (a no-op when the order is unchanged).
void CanvasHost::restackCards(const std::vector<FrameModel>& frames) {
    std::vector<std::string> order;
    order.reserve(frames.size());
    for (const auto& frame : frames) {
        if (!cardBatches_.isWaiting(frame.id)) order.push_back(frame.id);  // a new batch changes the order
    }
    bridge_.setFrameOrder(order);
}

void CanvasHost::makeWaitingCards() {
    auto doc = document();
    if (!doc || !workspaceSubscription_) return;
    const WorkspaceStore& store = doc->workspace();
    std::vector<std::string> waiting;
    waiting.reserve(cardBatches_.waitingCount());
    for (const auto& frame : store.frames()) {
        if (cardBatches_.isWaiting(frame.id)) waiting.push_back(frame.id);
    }
    refreshCardSet(store.frames(), store.viewport());
    // Cards that waited show at once, as held-back cards do: a batch fading in would render
    // each of its cards apart in every frame of the fade (software GL: hundreds of ms a frame).
    FrameManager& manager = bridge_.frameManager();
    for (const auto& id : waiting) {
        if (cardBatches_.isWaiting(id)) continue;
        if (FrameCardView* card = manager.card(id)) card->set_opacity(1);
    }
    placeCards(true);
    pushCardChrome(store);
    commentPins_.project(store);
}

void CanvasHost::placeCards(bool framesChanged) {
    auto doc = document();
    if (!doc) return;
    const WorkspaceStore& store = doc->workspace();
    const ViewportModel& viewport = store.viewport();
    const auto& frames = store.frames();
    FrameManager& manager = bridge_.frameManager();
    manager.setViewport(viewport.scale, viewport.panX, viewport.panY);
    auto place = [&](const std::string& id, double x, double y, double w, double h) {
        bridge_.setFrameCardRect(id, CanvasProjection::screenRect(x, y, w, h, viewport), Size{w, h}, {});
        manager.setCardOnScreen(id);
    };

    // Without a size (not yet in a window) or while a gesture previews frames, every card is
    // placed, as the store (or the preview) has it.
    const double width = frameLayer_.get_width(), height = frameLayer_.get_height();
    if (width <= 0 || height <= 0 || hasLivePreview()) {
        FrameModel scratch;
        for (const auto& frame : frames) {
            const FrameModel& live = hasLivePreview() ? (scratch = frameWithLivePreview(frame)) : frame;
            place(frame.id, live.x, live.y, frame.w, frame.h);
        }
        refreshCounts_.cardsPlaced = static_cast<int>(frames.size());
        culling_ = false;
        cardsOnScreen_.clear();
        return;
    }

    if (framesChanged || cardIndex_.size() != frames.size()) cardIndex_.rebuild(frames);
    cardIndex_.query(CanvasProjection::visibleWorldRect(viewport, width, height, cullingMargin), visibleScratch_);
    std::unordered_set<std::string> onScreen;
    onScreen.reserve(visibleScratch_.size());
    for (std::size_t index : visibleScratch_) onScreen.insert(cardIndex_.entry(index).id);
    // A card that holds the focus stays on screen wherever it stands (taking it off would move
    // the focus and end a title edit).
    std::vector<std::size_t> keptScratch;

    if (framesChanged || !culling_) {
        // Every card: frames may have moved, come or gone while off screen.
        for (std::size_t i = 0; i < cardIndex_.size(); ++i) {
            const auto& entry = cardIndex_.entry(i);
            if (onScreen.contains(entry.id)) continue;
            if (manager.cardHoldsFocus(entry.id)) keptScratch.push_back(i);
            else manager.setCardOffScreen(entry.id, entry.x, entry.y, entry.w, entry.h);
        }
    } else {
        // Only the cards that leave the screen.
        for (const auto& id : cardsOnScreen_) {
            if (onScreen.contains(id)) continue;
            if (auto index = cardIndex_.find(id)) {
                const auto& entry = cardIndex_.entry(*index);
                if (manager.cardHoldsFocus(id)) keptScratch.push_back(*index);
                else manager.setCardOffScreen(entry.id, entry.x, entry.y, entry.w, entry.h);
            }
        }
    }
    for (std::size_t index : keptScratch) onScreen.insert(cardIndex_.entry(index).id);
    visibleScratch_.insert(visibleScratch_.end(), keptScratch.begin(), keptScratch.end());
    for (std::size_t index : visibleScratch_) {
        const auto& entry = cardIndex_.entry(index);
        place(entry.id, entry.x, entry.y, entry.w, entry.h);
    }
    refreshCounts_.cardsPlaced = static_cast<int>(visibleScratch_.size());
    cardsOnScreen_ = std::move(onScreen);
    culling_ = true;
}

void CanvasHost::reloadProjectVantora() {
    auto doc = document();
    if (!doc) return;
    std::vector<std::string> ids;
    for (const auto& frame : doc->workspace().frames()) {
        if (!frame.isImage) ids.push_back(frame.id);
    }
    for (const auto& id : ids) {
        auto frame = doc->workspace().frame(id);
        if (frame && !frame->isImage) bridge_.frameManager().load(id, frame->url);
    }
}

void CanvasHost::reloadFrame(const std::string& id) {
    auto doc = document();
    if (!doc) return;
    const auto frame = doc->workspace().frame(id);
    if (frame && !frame->isImage) bridge_.frameManager().load(id, frame->url);
}

void CanvasHost::setSidebar(FramesSidebar* sidebar) {
    sidebar_ = sidebar;
    if (!sidebar_) return;
    sidebar_->setSelectedFrameID(selection_.primaryFrameID());
    if (const auto& source = webSources_->monitoredWebSource())
        sidebar_->setSourceStatus(webSources_->webSourceStatus(), source->id);
}

} // namespace vantora
