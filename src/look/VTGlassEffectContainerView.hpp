#pragma once
// Groups several glass panels: callers set a horizontal box of panels as its content. Without
// the system glass container there is no merging of neighbouring panels, so `spacing` is kept
// but changes nothing visible; the gaps between panels come from the content box's own spacing.
// The container paints nothing and sets no look of its own.

#include "look/VTGlassEffectView.hpp"

namespace vantora {

class VTGlassEffectContainerView : public VTPinnedBin {
public:
    VTGlassEffectContainerView();
    ~VTGlassEffectContainerView() override;

    double spacing() const { return spacing_; }
    void setSpacing(double spacing) { spacing_ = spacing; }

    Gtk::Widget* contentView() const { return hostedContentView_; }
    void setContentView(Gtk::Widget* content);

private:
    class Host;
    Host* host_ = nullptr;                      // owned through the parent link, never replaced
    Gtk::Widget* hostedContentView_ = nullptr;  // borrowed; lives in the host
    double spacing_ = 0;
};

} // namespace vantora
