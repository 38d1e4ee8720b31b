/*
 * Holds a card's link handles, grips and toolbar as child widgets, places them from the stored
 * card layout and draws them in sibling order. Controls and layout may arrive in either order,
 * since both queue an allocation that reads whatever is there by then. The toolbar is kept as the
 * last child and takes its own path in the snapshot: its drawing is stripped of its position and
 * handed to the still image, which answers with a texture or the plain nodes.
 */
#include "frames/CardChromeHostView.hpp"

#include "frames/CardViewSupport.hpp"
#include "frames/FrameCardView.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>

namespace vantora {

using namespace CardViewSupport;
using namespace FrameCardLogic;

CardChromeHostView::CardChromeHostView(FrameCardView* card) : card_(card) {
    set_name("cardChromeHost");
    set_visible(false);
    set_opacity(0);
    set_can_target(false);
}

// Detaches whatever is still attached, the borrowed toolbar included. The controls themselves are
// destroyed after this body, when they no longer have a parent.
CardChromeHostView::~CardChromeHostView() {
    if (!gobj()) return;
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

Rect CardChromeHostView::layerRect() const { return card_ ? chromeHostRect(card_->visualRect()) : Rect{}; }

CardChromeHostView::Controls& CardChromeHostView::controls() {
    if (controls_) return *controls_;
    controls_ = std::make_unique<Controls>();
    Controls& made = *controls_;
    // Below the toolbar, which stays topmost.
    GtkWidget* below = toolbar_ && toolbar_->get_parent() == this ? toolbar_->gobj() : nullptr;
    for (Gtk::Widget* control : {static_cast<Gtk::Widget*>(&made.left), static_cast<Gtk::Widget*>(&made.right),
                                 static_cast<Gtk::Widget*>(&made.top), static_cast<Gtk::Widget*>(&made.bottom),
                                 static_cast<Gtk::Widget*>(&made.corner), static_cast<Gtk::Widget*>(&made.bar)}) {
        // Each control goes directly before the toolbar, which keeps their order; with a null
        // sibling it is appended at the end instead.
        gtk_widget_insert_before(control->gobj(), gobj(), below);
    }
    queue_allocate();
    return made;
}

// Any name other than the three tested gives the right handle.
LinkHandleView& CardChromeHostView::handle(std::string_view side) {
    Controls& made = controls();
    if (side == "left") return made.left;
    if (side == "top") return made.top;
    if (side == "bottom") return made.bottom;
    return made.right;
}

// The controls come first because set_parent() appends: the toolbar then ends up last, hence on
// top. Null only detaches the old one.
void CardChromeHostView::setToolbar(Gtk::Widget* toolbar) {
    if (toolbar) controls();
    if (toolbar_ && toolbar_->get_parent() == this) toolbar_->unparent();
    toolbar_ = toolbar;
    if (toolbar_) toolbar_->set_parent(*this);
}

void CardChromeHostView::placeControls(const CardLayout& layout) {
    layout_ = layout;
    queue_allocate();
}

void CardChromeHostView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                       int& minimumBaseline, int& naturalBaseline) const {
    const Rect r = layerRect();
    // A minimum of 0 lets the host be given any size; the natural size is that of its rectangle in
    // the layer, empty without a card.
    minimum = 0;
    natural = pixelLength(orientation == Gtk::Orientation::HORIZONTAL ? r.width : r.height);
    minimumBaseline = naturalBaseline = -1;
}

void CardChromeHostView::size_allocate_vfunc(int, int, int) {
    // Card coordinates are negative left of and above the card; adding the margin turns them into
    // the host's own.
    auto shifted = [](Rect r) {
        r.x += chromeMargin;
        r.y += chromeMargin;
        return r;
    };
    if (controls_) {
        Controls& made = *controls_;
        const std::pair<Gtk::Widget*, Rect> controls[] = {
            {&made.left, layout_.leftHandle},     {&made.right, layout_.rightHandle},
            {&made.top, layout_.topHandle},       {&made.bottom, layout_.bottomHandle},
            {&made.corner, layout_.cornerGrip},   {&made.bar, layout_.bottomBar}};
        for (const auto& [control, rect] : controls) {
            // The results are not used: GTK warns when a widget is allocated without having been
            // measured.
            int min = 0, nat = 0, b1 = 0, b2 = 0;
            control->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
            control->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
            place(*control, shifted(rect));
        }
    }
    if (toolbar_ && toolbar_->get_parent() == this) {
        int min = 0, nat = 0, b1 = 0, b2 = 0;
        toolbar_->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        toolbar_->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*toolbar_, shifted(layout_.toolbar));
    }
}

// GTK tries the children before it asks this, so the controls can still be picked while the space
// between them lets the pointer through.
bool CardChromeHostView::contains_vfunc(double, double) const { return false; }

void CardChromeHostView::setCovered(bool covered) {
    if (covered_ == covered) return;
    covered_ = covered;
    queue_draw();
}

void CardChromeHostView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (covered_) return;
    // The handles and grips are drawn as they are; the toolbar, topmost, from its still texture
    // while its nodes (from GTK's cache unless it asked for a redraw) are what the texture shows.
    // The texture covers the toolbar alone: the handles and the space between are not blended.
    GtkWidget* bar = toolbar_ && toolbar_->get_parent() == this ? toolbar_->gobj() : nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(gobj()); child; child = gtk_widget_get_next_sibling(child)) {
        if (child == bar) continue;
        gtk_widget_snapshot_child(gobj(), child, snapshot->gobj());
    }
    if (!bar) return;
    // Recorded apart so that the toolbar's nodes can be examined before anything is drawn. The
    // node is null when the toolbar draws nothing.
    GtkSnapshot* own = gtk_snapshot_new();
    gtk_widget_snapshot_child(gobj(), bar, own);
    GskRenderNode* node = gtk_snapshot_free_to_node(own);
    // The texture is of the toolbar's own drawing, without its place in the host: a toolbar that
    // moves above, below or inside its card (its card dragged past others) keeps its texture.
    graphene_point_t offset = GRAPHENE_POINT_INIT(0, 0);
    if (node && gsk_render_node_get_node_type(node) == GSK_TRANSFORM_NODE) {
        GskTransform* transform = gsk_transform_node_get_transform(node);
        // Only a plain translation is taken off. With a scale or rotation the node stays whole and
        // the offset stays 0.
        if (gsk_transform_get_category(transform) >= GSK_TRANSFORM_CATEGORY_2D_TRANSLATE) {
            gsk_transform_to_translate(transform, &offset.x, &offset.y);
            // The child is referenced before its parent is released, as the parent may hold the
            // last reference to it.
            GskRenderNode* drawing = gsk_render_node_ref(gsk_transform_node_get_child(node));
            gsk_render_node_unref(node);
            node = drawing;
        }
    }
    const double scale = std::max(1, get_scale_factor());
    // The phase is the toolbar's origin's.
    const graphene_point_t phase = pixelPhase(*this, scale, offset);
    CardStillImage::Key key;
    key.nodes[0] = CardStillImage::identity(node);
    const Rect at = layout_.toolbar;
    // Size and scale are in the key, the position is not: a toolbar moved from x 100 to x 140 at
    // the same size keeps its key, while a wider one starts a new still.
    key.values = {at.width, at.height, scale};
    gtk_snapshot_save(snapshot->gobj());
    // Puts back the translation taken off above, for the texture and the plain nodes alike.
    gtk_snapshot_translate(snapshot->gobj(), &offset);
    // draw() takes over the reference to the node, so it is not released here. While the layer
    // scales the cards, it drops the texture and appends the nodes.
    still_.draw(gobj(), snapshot->gobj(), node, key, phase, !drawnScaled_);
    gtk_snapshot_restore(snapshot->gobj());
}

void CardChromeHostView::setDrawnScaled(bool scaled) {
    if (scaled == drawnScaled_) return;
    drawnScaled_ = scaled;
    queue_draw();
}

void CardChromeHostView::on_unmap() {
    // Hidden, off screen or in a closed window: the texture goes (see FrameCardView::on_unmap).
    if (still_.holdsTexture()) queue_draw();
    // Also cancels a texture still waiting to be made. The redraw is queued before the base call
    // because GTK ignores such a request from an unmapped widget.
    still_.drop();
    Gtk::Widget::on_unmap();
}

} // namespace vantora
