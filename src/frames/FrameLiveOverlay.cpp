/*
 * Draws a picture and a status label by hand in a custom GTK widget. The setters only store state
 * and queue work: a new texture queues a redraw, new text a fresh allocation. GTK then calls the
 * allocate step, which places the label, and the snapshot step, which paints the picture first and
 * the label over it. The label is a directly parented child, so this code must measure, place,
 * draw and unparent it itself.
 */
#include "frames/FrameLiveOverlay.hpp"

#include "platform/ui/StyleSheet.hpp"

#include <gtkmm/snapshot.h>

#include <algorithm>

namespace vantora {

namespace {

void installLiveOverlayStyle() {
    static bool installed = false;
    if (installed) return;
    // Kept as the result of the call, so a failed install is tried again by the next overlay.
    installed = StyleSheet::addToDefaultDisplay(
        "label.vt-live-status { background-color: rgba(0, 0, 0, 0.62); color: white; border-radius: 9px;"
        " padding: 3px 9px; font-size: 11px; font-weight: 600; }");
}

} // namespace

FrameLiveOverlay::FrameLiveOverlay() {
    installLiveOverlayStyle();
    set_name("capture.live.preview");
    set_can_target(false);
    set_overflow(Gtk::Overflow::HIDDEN);
    label_.set_name("capture.live.status");
    label_.add_css_class("vt-live-status");
    label_.set_ellipsize(Pango::EllipsizeMode::END);
    label_.set_can_target(false);
    label_.set_visible(false);
    label_.set_parent(*this);
}

FrameLiveOverlay::~FrameLiveOverlay() {
    // A child attached with set_parent has to be detached before its parent is finalized; the
    // checks cover widgets whose GTK object has already gone.
    if (gobj() && label_.gobj() && label_.get_parent()) label_.unparent();
}

void FrameLiveOverlay::setTexture(Glib::RefPtr<Gdk::Texture> texture) {
    if (texture == texture_) return;
    texture_ = std::move(texture);
    // Clearing the picture redraws but does not count.
    if (texture_) ++shown_;
    queue_draw();
}

void FrameLiveOverlay::setStatus(const std::string& text) {
    label_.set_text(text);
    label_.set_visible(!text.empty());
    queue_allocate();
}

void FrameLiveOverlay::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
    // Asks for no space, so neither a large picture nor a long status text can make the card grow.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void FrameLiveOverlay::size_allocate_vfunc(int width, int height, int) {
    if (!label_.get_visible()) return;
    constexpr int inset = 8;
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    label_.measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
    // Natural width within the insets, but not below the label's minimum unless the overlay itself
    // is narrower. With a natural width of 300 and a minimum of 20, an overlay 200 wide gives 184,
    // and one 20 wide gives 20.
    const int w = std::max(std::min(nat, width - 2 * inset), std::min(min, width));
    int hMin = 0, hNat = 0;
    label_.measure(Gtk::Orientation::VERTICAL, w, hMin, hNat, b1, b2);
    Gtk::Allocation place(inset, std::max(0, height - hNat - inset), std::max(w, 0), hNat);
    label_.size_allocate(place, -1);
}

void FrameLiveOverlay::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const double width = get_width();
    const double height = get_height();
    if (texture_ && width > 0 && height > 0) {
        GtkSnapshot* s = snapshot->gobj();
        const GdkRGBA backdrop{0.07f, 0.07f, 0.08f, 1.0f};
        const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        gtk_snapshot_append_color(s, &backdrop, &all);
        const double w = texture_->get_width();
        const double h = texture_->get_height();
        // The smaller ratio keeps the whole picture visible: 1000x2000 in a 400x600 area scales by
        // 0.3 to 300x600, leaving 50 at each side.
        const double scale = std::min(width / w, height / h);
        const graphene_rect_t fitted = GRAPHENE_RECT_INIT(static_cast<float>((width - scale * w) / 2),
                                                          static_cast<float>((height - scale * h) / 2),
                                                          static_cast<float>(scale * w), static_cast<float>(scale * h));
        gtk_snapshot_append_texture(s, texture_->gobj(), &fitted);
    }
    // Overriding the snapshot replaces GTK's default drawing of children, so the label has to be
    // drawn here, with or without a picture.
    if (label_.get_visible()) snapshot_child(label_, snapshot);
}

} // namespace vantora
