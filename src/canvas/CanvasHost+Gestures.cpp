// The canvas's gestures: the ticks of the live preview (paced by the frame clock; what each
// gesture shows is its features', which listen to the ticks), and the modes and regions the
// window's pointer routing asks (CanvasRoutingTarget). The hand cursor's rule is HandCursor's. The arithmetic is CanvasGestures's; the routing
// rules are CanvasGesturesRouting's; the gestures are the interactions' (CanvasInteraction).

#include "canvas/CanvasHost.hpp"

#include "canvas/CanvasInteraction.hpp"
#include "canvas/links/LinksPart.hpp"

#include "model/VantoraDocument.hpp"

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

std::optional<std::string> CanvasHost::cardAt(Point canvas) const {
    for (Gtk::Widget* view = picker_.widgetAt(canvas); view; view = view->get_parent()) {
        if (auto* card = dynamic_cast<FrameCardView*>(view)) return card->id();
        if (auto* host = dynamic_cast<CardChromeHostView*>(view)) {
            if (host->card()) return host->card()->id();
            return std::nullopt;
        }
        if (view == this) break;
    }
    return std::nullopt;
}

std::optional<CardGrip> CanvasHost::gripAt(Point canvas) const {
    Gtk::Widget* view = picker_.widgetAt(canvas);
    return view ? FrameCardView::gripOf(*view) : std::nullopt;
}

std::optional<CardGrip> CanvasHost::pressGrip(Point canvas, std::uint32_t eventTime) {
    Gtk::Widget* view = picker_.widgetAt(canvas);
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
    case CanvasRegion::dock: return picker_.isRegionOf(*dock_, canvas);
    case CanvasRegion::commentsPanel: return picker_.isRegionOf(*annotationPanel_, canvas);
    case CanvasRegion::control:
        // A button, field or other control on the way up from the deepest view under the point.
        for (Gtk::Widget* view = picker_.widgetAt(canvas); view && view != this; view = view->get_parent()) {
            if (isControl(view->gobj())) return true;
        }
        return false;
    case CanvasRegion::selectedPage:
        // The selected card's page (outside comment mode): scrolling over it scrolls the page.
        if (input_.annotationMode || !selection_.primaryFrameID()) return false;
        for (Gtk::Widget* view = picker_.widgetAt(canvas); view; view = view->get_parent()) {
            if (auto* card = dynamic_cast<FrameCardView*>(view)) return card->id() == *selection_.primaryFrameID();
            if (view == this) break;
        }
        return false;
    default: break;
    }
    // The regions the interactions draw.
    for (const CanvasInteraction* interaction : interactions()) {
        if (interaction->hasRegion(region, canvas)) return true;
    }
    return false;
}

bool CanvasHost::isModalPresented() const { return events_.modalShown(); }

CanvasRoutingTarget::Modes CanvasHost::routingModes() const {
    return {isModalPresented(), input_.spaceHeld, input_.panLocked, input_.annotationMode};
}

void CanvasHost::clearLinkSelection() {
    if (!selection_.linkID()) return;
    selection_.clearLink();
    links().push();
}

// --- Cancelling ------------------------------------------------------------------------------

void CanvasHost::cancelCardGestures() {
    // Each interaction puts back what it previewed; a sweep or a pan waits for its release.
    for (CanvasInteraction* interaction : interactions()) {
        if (!interaction->outlastsFocusLoss()) interaction->cancel();
    }
}

// --- Live preview ---------------------------------------------------------------------------

bool CanvasHost::refreshGesturePreview() {
    bool previewed = false;
    events_.previewTick(previewed);
    return previewed;
}

} // namespace vantora
