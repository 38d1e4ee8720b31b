#pragma once
// Glass panels behind floating controls. There is no system glass material here, so a panel
// is drawn as a translucent rounded surface: the tint colour (or bg2 at 0.96 alpha when there
// is none), clipped to `cornerRadius`, with a 1 px border2 edge drawn over its content.
//
// A panel hosts one content widget pinned to its four edges; the panel takes the content's
// size. Setting a new content widget removes the previous one from the tree (a managed widget
// is destroyed then; an unmanaged one stays with its owner).

#include "look/VTDesign.hpp"
#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/widget.h>

#include <optional>

namespace vantora {

// A widget with at most one child that fills it exactly; it takes the child's size request.
class VTPinnedBin : public Gtk::Widget {
public:
    VTPinnedBin();
    ~VTPinnedBin() override;

protected:
    // Takes `child` (nullptr removes the current one from the tree).
    void setPinnedChild(Gtk::Widget* child);
    Gtk::Widget* pinnedChild() const;

    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    // Allocates the child, then places the bin's popovers again (after childAllocated()).
    void size_allocate_vfunc(int width, int height, int baseline) override;
    // The child has its allocation, the popovers are not placed yet: a popover that points at a
    // part of the child takes its new place here.
    virtual void childAllocated() {}

private:
    void releaseChild();
    // Referenced while it is our child, so that a child whose C++ wrapper goes first (a stack
    // widget) is still unparented cleanly.
    GtkWidget* child_ = nullptr;
    WidgetRelease release_;  // runs releaseChild()
};

// The painted surface of a glass panel (the fallback for the system glass material).
class VTGlassSurface final : public VTPinnedBin {
public:
    VTGlassSurface();

    void setCornerRadius(double radius);
    void setFill(const VTColor& fill);
    void setContent(Gtk::Widget* content) { setPinnedChild(content); }
    Gtk::Widget* content() const { return pinnedChild(); }

    double cornerRadius() const { return cornerRadius_; }
    const VTColor& fill() const { return fill_; }
    // The 1 px edge drawn over the surface.
    static constexpr VTColor edgeColor = VTDesign::border2;
    static constexpr double edgeWidth = 1.0;

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    double cornerRadius_ = 0;
    VTColor fill_ = VTDesign::bg2.withAlpha(0.96);
};

class VTGlassEffectView : public VTPinnedBin {
public:
    VTGlassEffectView();
    ~VTGlassEffectView() override;

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);

    const std::optional<VTColor>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<VTColor> tint);

    Gtk::Widget* contentView() const { return hostedContentView_; }
    void setContentView(Gtk::Widget* content);

    // What the surface is filled with: the tint, or bg2 at alpha 0.96 without one.
    VTColor surfaceFill() const;
    static constexpr VTColor defaultFill = VTDesign::bg2.withAlpha(0.96);

    const VTGlassSurface& surface() const { return *surface_; }

private:
    void applySurface();

    VTGlassSurface* surface_ = nullptr;            // owned through the parent link, never replaced
    Gtk::Widget* hostedContentView_ = nullptr;     // borrowed; lives in the surface
    double cornerRadius_ = 0;
    std::optional<VTColor> tintColor_;
};

} // namespace vantora
