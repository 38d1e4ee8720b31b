// The canvas's gestures: the live preview of a frame drag or resize (FrameDragInteraction owns
// the gesture) paced by the frame clock, the cursor rule, and the modes and regions the window's
// pointer routing asks (CanvasRoutingTarget). The arithmetic is CanvasGestures's; the routing
// rules are CanvasGesturesRouting's; the gestures are the interactions' (CanvasInteraction).

#include "canvas/CanvasHost.hpp"

#include "canvas/CanvasFeatures.hpp"

#include "frames/CardChromeHostView.hpp"
#include "frames/FrameCardView.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace vantora {

namespace {

bool isControl(GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) || GTK_IS_EDITABLE(widget) || GTK_IS_SWITCH(widget) || GTK_IS_RANGE(widget) ||
           GTK_IS_DROP_DOWN(widget) || GTK_IS_CHECK_BUTTON(widget) || GTK_IS_SPIN_BUTTON(widget) ||
           GTK_IS_MENU_BUTTON(widget) || GTK_IS_TEXT_VIEW(widget);
}

} // namespace

// --- Points and regions ---------------------------------------------------------------------

Gtk::Widget* CanvasHost::hitView(Point canvas) const {
    GtkWidget* self = GTK_WIDGET(const_cast<GtkOverlay*>(gobj()));
    GtkNative* native = gtk_widget_get_native(self);
    GtkWidget* picked = nullptr;
    if (native) {
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(canvas.x), static_cast<float>(canvas.y)), out;
        if (gtk_widget_compute_point(self, GTK_WIDGET(native), &in, &out)) {
            picked = gtk_widget_pick(GTK_WIDGET(native), out.x, out.y, GTK_PICK_DEFAULT);
        }
    } else {
        picked = gtk_widget_pick(self, canvas.x, canvas.y, GTK_PICK_DEFAULT);
    }
    return picked ? Glib::wrap(picked) : nullptr;
}

std::optional<std::string> CanvasHost::cardAt(Point canvas) const {
    for (Gtk::Widget* view = hitView(canvas); view; view = view->get_parent()) {
        if (auto* card = dynamic_cast<FrameCardView*>(view)) return card->id();
        if (auto* host = dynamic_cast<CardChromeHostView*>(view)) {
            if (host->card()) return host->card()->id();
            return std::nullopt;
        }
        if (view == this) break;
    }
    return std::nullopt;
}

bool CanvasHost::isRegionOf(const Gtk::Widget& widget, Point canvas) const {
    Gtk::Widget* hit = hitView(canvas);
    return hit && (hit == &widget || hit->is_ancestor(const_cast<Gtk::Widget&>(widget)));
}

std::optional<CardGrip> CanvasHost::cardGripAt(Point canvas) const {
    Gtk::Widget* view = hitView(canvas);
    return view ? FrameCardView::gripOf(*view) : std::nullopt;
}

std::optional<CardGrip> CanvasHost::pressCardGrip(Point canvas, std::uint32_t eventTime) {
    Gtk::Widget* view = hitView(canvas);
    std::optional<CardGrip> grip = view ? FrameCardView::gripOf(*view) : std::nullopt;
    FrameCardView* card = grip ? bridge_.frameManager().card(grip->frameID) : nullptr;
    if (!card) return std::nullopt;
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(canvas.x), static_cast<float>(canvas.y)), at;
    if (!gtk_widget_compute_point(GTK_WIDGET(gobj()), view->gobj(), &in, &at)) return std::nullopt;
    if (!card->pressGrip(*view, at.x, at.y, eventTime)) return std::nullopt;
    if (grip->kind == CardGrip::Kind::move) selectFrame(grip->frameID);
    return grip;
}

bool CanvasHost::hasRegion(CanvasRegion region, Point canvas) const {
    switch (region) {
    case CanvasRegion::canvas:
        return canvas.x >= 0 && canvas.y >= 0 && canvas.x < get_width() && canvas.y < get_height();
    case CanvasRegion::dock: return isRegionOf(*dock_, canvas);
    case CanvasRegion::commentsPanel: return isRegionOf(*annotationPanel_, canvas);
    case CanvasRegion::control:
        // A button, field or other control on the way up from the deepest view under the point.
        for (Gtk::Widget* view = hitView(canvas); view && view != this; view = view->get_parent()) {
            if (isControl(view->gobj())) return true;
        }
        return false;
    case CanvasRegion::selectedPage:
        // The selected card's page (outside comment mode): scrolling over it scrolls the page.
        if (input_.annotationMode || !selection_.primaryFrameID()) return false;
        for (Gtk::Widget* view = hitView(canvas); view; view = view->get_parent()) {
            if (auto* card = dynamic_cast<FrameCardView*>(view)) return card->id() == *selection_.primaryFrameID();
            if (view == this) break;
        }
        return false;
    default: break;
    }
    // The regions the interactions draw.
    for (const CanvasInteraction* interaction : features_->interactions) {
        if (interaction->hasRegion(region, canvas)) return true;
    }
    return false;
}

bool CanvasHost::isModalPresented() const {
    return features_->addFrames.isModalPresented() || features_->commentEditing.isPinEditorShown();
}

CanvasRoutingTarget::Modes CanvasHost::routingModes() const {
    return {isModalPresented(), input_.spaceHeld, input_.panLocked, input_.annotationMode};
}

void CanvasHost::clearLinkSelection() {
    if (!selection_.linkID()) return;
    selection_.clearLink();
    features_->links.push();
}

// --- Frame drag and resize (FrameDragInteraction) ------------------------------------------

void CanvasHost::moveSelection(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action) {
    auto doc = document();
    if (!doc || targets.empty()) return;
    UndoManager& undo = doc->undoManager();
    undo.beginUndoGrouping();
    for (const auto& [id, to] : targets) doc->workspace().moveFrame(id, to);
    undo.setActionName(action);
    undo.endUndoGrouping();
}

void CanvasHost::cancelCardGestures() {
    // Each interaction puts back what it previewed; a sweep or a pan waits for its release.
    for (CanvasInteraction* interaction : features_->interactions) {
        if (!interaction->outlastsFocusLoss()) interaction->cancel();
    }
}

// --- Live preview ---------------------------------------------------------------------------

FrameModel CanvasHost::frameWithLivePreview(const FrameModel& frame) const { return features_->frameDrag.withLivePreview(frame); }

bool CanvasHost::refreshGesturePreview() {
    features_->marquee.applyPending();
    auto doc = document();
    if (!doc) return false;
    const WorkspaceStore& store = doc->workspace();
    const ViewportModel& viewport = store.viewport();
    std::vector<std::string> affected;
    for (const FrameModel* frame : features_->frameDrag.previewedFrames(store.frames())) {
        const FrameModel live = frameWithLivePreview(*frame);
        bridge_.setFrameCardRect(frame->id, CanvasProjection::screenRect(live.x, live.y, live.w, live.h, viewport),
                                 Size{frame->w, frame->h}, {});
        bridge_.frameManager().setCardOnScreen(frame->id);
        affected.push_back(frame->id);
    }
    if (affected.empty()) return false;
    features_->linkTool.setLiveRouteFrames(affected);
    // Without links or sections there is nothing to re-route or redraw.
    if (!store.links().empty()) features_->links.push();
    if (!store.sections().empty()) features_->sections.push();
    return true;
}

void CanvasHost::endGesturePreview() {
    previewClock_.endPreview();
    features_->linkTool.setLiveRouteFrames({});
}

void CanvasHost::showSnapGuides(const std::vector<FrameSnapping::Guide>& guides) {
    auto doc = document();
    layers_.frameSnapGuideView.show(guides, doc ? doc->workspace().viewport() : ViewportModel::identity());
}

// --- Cursor ---------------------------------------------------------------------------------

void CanvasHost::cursorNeedsUpdate() {
    const bool handTool = input_.spaceHeld || input_.panLocked;
    const bool shield = handTool || features_->frameDrag.isDragging();
    const bool closed = features_->pan.isActive() || features_->frameDrag.isDragging();
    layers_.panCursorShield.setCursorName(closed ? PanCursorShield::closedHand : PanCursorShield::openHand);
    layers_.panCursorShield.set_visible(shield);
}

} // namespace vantora
