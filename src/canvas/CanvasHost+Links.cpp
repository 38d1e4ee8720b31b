// Links on the canvas: dragging a new link out of a card's handle (the rubber band, the target
// card, the new link record), deleting the selected link, and the coordinates the gestures share.
// The rules are LinkDragGesture's; link selection and hover are in CanvasHost+Selection.cpp.

#include "canvas/CanvasHost.hpp"

#include <gtk/gtk.h>

namespace vantora {

Point CanvasHost::canvasPointOfClient(double clientX, double clientY) const {
    auto* self = const_cast<CanvasHost*>(this);
    GtkNative* native = gtk_widget_get_native(self->frameLayer_.gobj());
    if (!native) return {clientX, get_height() - clientY};
    const double nativeHeight = gtk_widget_get_height(GTK_WIDGET(native));
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(clientX), static_cast<float>(nativeHeight - clientY));
    graphene_point_t out;
    if (!gtk_widget_compute_point(GTK_WIDGET(native), GTK_WIDGET(self->frameLayer_.gobj()), &in, &out)) {
        return {clientX, get_height() - clientY};
    }
    return {out.x, out.y};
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
    const Point p = canvasPointOfClient(clientX, clientY);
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
    const Point p = canvasPointOfClient(clientX, clientY);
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
