/*
 * Hosts, clips and paints a single child widget. VTPinnedBin keeps the link to its child and
 * passes size requests and allocations through to it; VTGlassSurface is a bin that paints fill,
 * child and edge in that order; VTGlassEffectView is a bin whose child is such a surface. Content
 * given to the view therefore sits two levels down, while radius and tint are kept in the view and
 * pushed to the surface on change. A bin holds its own reference to its child, so a child has to
 * be swapped through setPinnedChild().
 */
#include "look/VTGlassEffectView.hpp"

#include "look/VTTheme.hpp"
#include "platform/ui/Popovers.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

// ---------------------------------------------------------------------------------------------
// VTPinnedBin

VTPinnedBin::VTPinnedBin() {
    // A managed bin is disposed by its parent before its C++ object goes; the child must be
    // unparented while the bin's widget still exists.
    release_.connect(*this, [this] { releaseChild(); });
}

// releaseChild() returns at once when the child has already gone, so a second pass after an
// earlier disposal changes nothing.
VTPinnedBin::~VTPinnedBin() { release_.run(); }

void VTPinnedBin::releaseChild() {
    if (!child_) return;
    GtkWidget* child = child_;
    // Cleared before the unparenting, so code that runs during it already finds the bin empty.
    child_ = nullptr;
    // The child may have been moved to another parent meanwhile; then that link is left alone and
    // just the bin's reference is dropped.
    if (gtk_widget_get_parent(child) == GTK_WIDGET(gobj())) gtk_widget_unparent(child);
    g_object_unref(child);
}

Gtk::Widget* VTPinnedBin::pinnedChild() const { return child_ ? Glib::wrap(child_) : nullptr; }

void VTPinnedBin::setPinnedChild(Gtk::Widget* child) {
    GtkWidget* raw = child ? child->gobj() : nullptr;
    // Must come before releaseChild(): releasing and retaking the same child could drop its last
    // reference and destroy it in between.
    if (child_ == raw) return;
    releaseChild();
    if (raw) {
        // Taken before the widget leaves its old parent, which may hold the only reference.
        // releaseChild() gives it back.
        g_object_ref(raw);
        // A widget that still sits elsewhere leaves its old place first.
        if (gtk_widget_get_parent(raw)) gtk_widget_unparent(raw);
        gtk_widget_set_parent(raw, GTK_WIDGET(gobj()));
        child_ = raw;
    }
    queue_resize();
}

Gtk::SizeRequestMode VTPinnedBin::get_request_mode_vfunc() const {
    return child_ ? static_cast<Gtk::SizeRequestMode>(gtk_widget_get_request_mode(child_))
                  : Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void VTPinnedBin::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                int& minimumBaseline, int& naturalBaseline) const {
    minimum = natural = 0;
    // -1 is GTK's value for no baseline. With no child, or a hidden one, the bin asks for 0 by 0.
    minimumBaseline = naturalBaseline = -1;
    if (child_ && gtk_widget_get_visible(child_)) {
        gtk_widget_measure(child_, static_cast<GtkOrientation>(orientation), forSize, &minimum, &natural,
                           &minimumBaseline, &naturalBaseline);
    }
}

void VTPinnedBin::size_allocate_vfunc(int width, int height, int baseline) {
    if (child_ && gtk_widget_get_visible(child_)) gtk_widget_allocate(child_, width, height, baseline, nullptr);
    childAllocated();
    Popovers::presentChildren(*this);
}

// ---------------------------------------------------------------------------------------------
// VTGlassSurface

VTGlassSurface::VTGlassSurface() { set_name("glassSurface"); }

void VTGlassSurface::setCornerRadius(double radius) {
    // NaN would pass through std::max below unchanged, so it is turned away here and the former
    // radius stays. Negative values become 0.
    if (!std::isfinite(radius)) return;
    cornerRadius_ = std::max(radius, 0.0);
    queue_draw();
}

void VTGlassSurface::setFill(const VTColor& fill) {
    fill_ = fill;
    queue_draw();
}

void VTGlassSurface::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const float width = static_cast<float>(get_width());
    const float height = static_cast<float>(get_height());
    if (width <= 0 || height <= 0) return;
    // Like a rounded layer: the radius never exceeds half the shorter side.
    const float radius = std::min(static_cast<float>(cornerRadius_), std::min(width, height) / 2);

    // On a 200 by 40 surface a stored radius of 30 is drawn as 20, which gives fully round ends;
    // the stored value stays 30.
    GskRoundedRect outline;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);
    gsk_rounded_rect_init_from_rect(&outline, &bounds, radius);
    GtkSnapshot* raw = snapshot->gobj();

    // Fill and content share this clip, so content cannot paint over the rounded corners. The edge
    // is appended after the pop, which puts it on top of both.
    gtk_snapshot_push_rounded_clip(raw, &outline);
    const GdkRGBA fill = {static_cast<float>(fill_.red), static_cast<float>(fill_.green),
                          static_cast<float>(fill_.blue), static_cast<float>(fill_.alpha)};
    gtk_snapshot_append_color(raw, &fill, &bounds);
    if (Gtk::Widget* child = content()) snapshot_child(*child, snapshot);
    gtk_snapshot_pop(raw);

    const GdkRGBA edge = {static_cast<float>(edgeColor.red), static_cast<float>(edgeColor.green),
                          static_cast<float>(edgeColor.blue), static_cast<float>(edgeColor.alpha)};
    const float widths[4] = {static_cast<float>(edgeWidth), static_cast<float>(edgeWidth),
                             static_cast<float>(edgeWidth), static_cast<float>(edgeWidth)};
    const GdkRGBA colors[4] = {edge, edge, edge, edge};
    gtk_snapshot_append_border(raw, &outline, widths, colors);
}

// ---------------------------------------------------------------------------------------------
// VTGlassEffectView

VTGlassEffectView::VTGlassEffectView() {
    set_name("glass");
    surface_ = Gtk::make_managed<VTGlassSurface>();
    add_css_class(VTTheme::dark);
    setPinnedChild(surface_);
    // Needs `surface_` to exist, as applySurface() dereferences it without a check.
    applySurface();
}

VTGlassEffectView::~VTGlassEffectView() = default;

void VTGlassEffectView::setCornerRadius(double radius) {
    if (!std::isfinite(radius)) return;
    cornerRadius_ = radius;
    applySurface();
}

void VTGlassEffectView::setTintColor(std::optional<VTColor> tint) {
    tintColor_ = tint;
    applySurface();
}

// A tint replaces the default fill whole, alpha included: a tint with alpha 1 gives an opaque
// panel.
VTColor VTGlassEffectView::surfaceFill() const { return tintColor_ ? *tintColor_ : defaultFill; }

void VTGlassEffectView::applySurface() {
    surface_->setCornerRadius(cornerRadius_);
    surface_->setFill(surfaceFill());
}

void VTGlassEffectView::setContentView(Gtk::Widget* content) {
    hostedContentView_ = content;
    surface_->setContent(content);
}

} // namespace vantora
