// Links on the canvas: dragging a new link out of a card's handle (the rubber band, the target
// card, the new link record), deleting the selected link, and the coordinates the gestures share.
// The rules are LinkDragGesture's; link selection and hover are in CanvasHost+Selection.cpp.

#include "canvas/CanvasHost.hpp"

#include <gtk/gtk.h>

namespace vantora {

Point CanvasHost::clientPoint(Point canvas) const {
    // canvasPoint() subtracts the canvas's origin in the window and flips y; this adds and flips.
    auto* self = const_cast<CanvasHost*>(this);
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(self->gobj()));
    if (!native) return {canvas.x, get_height() - canvas.y};
    graphene_point_t in = GRAPHENE_POINT_INIT(0, 0), origin;
    if (!gtk_widget_compute_point(GTK_WIDGET(self->gobj()), GTK_WIDGET(native), &in, &origin)) {
        return {canvas.x, get_height() - canvas.y};
    }
    const double windowHeight = gtk_widget_get_height(GTK_WIDGET(native));
    return {canvas.x + origin.x, windowHeight - (canvas.y + origin.y)};
}

Point CanvasHost::worldPoint(double x, double y) const {
    auto doc = document();
    if (!doc) return {x, y};
    const ViewportModel& viewport = doc->workspace().viewport();
    if (!(viewport.scale > 0)) return {x, y};
    return {(x - viewport.panX) / viewport.scale, (y - viewport.panY) / viewport.scale};
}

std::optional<std::string> CanvasHost::linkDragTargetId() const {
    if (!linkDragState_) return std::nullopt;
    return linkDragState_->targetId;
}

void CanvasHost::installLinkAndSectionHooks() {
    // The hooks run on the canvas's own turn; the canvas owns gestureHooks_, so `this` outlives them.
    CanvasGestureHooks& hooks = gestureHooks_;
    hooks.frameCardIntent = [this](const std::string& id, const FrameCardIntent& intent) { handleLinkIntent(id, intent); };
    hooks.linkAt = [this](Point canvas) { return linkLayer_.linkId(canvas); };
    hooks.isLinkDragging = [this] { return linkDragState_.has_value(); };
    hooks.updateLinkDrag = [this](Point client) { updateLinkDrag(client.x, client.y); };
    hooks.endLinkDrag = [this](Point client) { endLinkDrag(client.x, client.y); };
    hooks.cancelLinkDrag = [this] { cancelLinkDrag(); };
    hooks.setLiveRouteFrames = [this](const std::vector<std::string>& frames) {
        auto doc = document();
        if (frames.empty() || !doc) {
            linkLayer_.setLiveRouteIDs(std::nullopt);
            return;
        }
        const std::set<std::string> moving(frames.begin(), frames.end());
        std::set<std::string> live;
        for (const auto& link : doc->workspace().links()) {
            if (moving.contains(link.fromId) || moving.contains(link.toId)) live.insert(link.id);
        }
        linkLayer_.setLiveRouteIDs(std::move(live));
    };
    hooks.deleteSelectedLink = [this] { return deleteSelectedLink(); };
    hooks.isSectionTitleRegion = [this](Point canvas) { return sectionLayer_.isInteractive(canvas); };
    hooks.isSectionGestureActive = [this] { return sectionGesture_.has_value(); };
    hooks.updateSectionGesture = [this](const PointerEvent& event) { updateSectionGesture(event.canvas); };
    hooks.endSectionGesture = [this] { commitSectionGesture(); };
    hooks.beginSelectedSectionDrag = [this](const PointerEvent& event) { return beginSelectedSectionDrag(event.canvas); };
    hooks.sectionDrawArmed = [this] { return sectionDrawArmed_; };
    hooks.setSectionDrawArmed = [this](bool armed) { setSectionDrawArmed(armed); };
    hooks.finishSectionDraw = [this](std::optional<Rect> worldRect, Point press) { finishSectionDraw(worldRect, press); };
}

bool CanvasHost::handleLinkIntent(const std::string& id, const FrameCardIntent& intent) {
    switch (intent.kind) {
    case FrameCardIntent::Kind::linkDragStart: beginLinkDrag(id, intent.text, intent.clientX, intent.clientY); return true;
    case FrameCardIntent::Kind::linkDragMove: updateLinkDrag(intent.clientX, intent.clientY); return true;
    case FrameCardIntent::Kind::linkDragEnd: endLinkDrag(intent.clientX, intent.clientY); return true;
    default: return false;
    }
}

void CanvasHost::beginLinkDrag(const std::string& fromId, const std::string& side, double clientX, double clientY) {
    auto doc = document();
    if (!doc || !doc->workspace().frame(fromId)) return;
    const Point p = canvasPoint({clientX, clientY});
    linkDragState_ = LinkDragState{fromId, LinkDragGesture::sideFromHandle(side), worldPoint(p.x, p.y), {}, {}};
    selection_.clearLinks();
    refreshPreview();
}

void CanvasHost::refreshPreview() {
    auto doc = document();
    std::optional<FrameModel> source = linkDragState_ && doc ? doc->workspace().frame(linkDragState_->fromId) : std::nullopt;
    if (!source) {
        linkLayer_.setPreview(std::nullopt);
        return;
    }
    const FrameModel live = frameWithLivePreview(*source);
    linkLayer_.setPreview(LinkPreview{frameAnchor(live, linkDragState_->fromSide), linkDragState_->fromSide,
                                      linkDragState_->currentWorld, linkDragState_->targetSide,
                                      linkDragState_->targetId.has_value()});
}

void CanvasHost::updateLinkDrag(double clientX, double clientY) {
    auto doc = document();
    if (!linkDragState_ || !doc) return;
    const Point p = canvasPoint({clientX, clientY});
    const Point world = worldPoint(p.x, p.y);
    const auto& frames = doc->workspace().frames();
    LinkDragState next;
    if (hasLivePreview()) {
        std::vector<FrameModel> live;
        live.reserve(frames.size());
        for (const auto& frame : frames) live.push_back(frameWithLivePreview(frame));
        next = LinkDragGesture::follow(*linkDragState_, world, live);
    } else {
        next = LinkDragGesture::follow(*linkDragState_, world, frames);
    }
    const auto previousTarget = linkDragState_->targetId;
    linkDragState_ = std::move(next);
    refreshPreview();
    if (previousTarget != linkDragState_->targetId) {
        if (previousTarget) bridge_.repaintFrameChrome(*previousTarget);
        if (linkDragState_->targetId) bridge_.repaintFrameChrome(*linkDragState_->targetId);
    }
}

void CanvasHost::endLinkDrag(double clientX, double clientY) {
    if (!linkDragState_) return;
    updateLinkDrag(clientX, clientY);
    const LinkDragState state = std::move(*linkDragState_);
    linkDragState_.reset();
    linkLayer_.setPreview(std::nullopt);
    if (state.targetId) bridge_.repaintFrameChrome(*state.targetId);
    auto doc = document();
    if (!state.targetId || !state.targetSide || *state.targetId == state.fromId || !doc) return;
    LinkModel link;
    link.id = LinkDragGesture::newLinkID();
    link.fromId = state.fromId;
    link.fromSide = state.fromSide;
    link.toId = *state.targetId;
    link.toSide = *state.targetSide;
    doc->workspace().createLink(link);
}

void CanvasHost::cancelLinkDrag() {
    if (!linkDragState_) return;
    const auto target = linkDragState_->targetId;
    linkDragState_.reset();
    linkLayer_.setPreview(std::nullopt);
    if (target) bridge_.repaintFrameChrome(*target);
}

bool CanvasHost::deleteSelectedLink() {
    const auto id = selection_.linkID();
    if (!id) return false;
    const std::string linkID = *id;
    selection_.clearLinks();
    if (auto doc = document()) doc->workspace().deleteLink(linkID);
    pushLinksFromWorkspace();
    return true;
}

} // namespace vantora
