/*
 * Nests two pinned bins: the container pins a host once, and content set later is swapped inside
 * that host, so the container's own child stays the same.
 */
#include "look/VTGlassEffectContainerView.hpp"

namespace vantora {

class VTGlassEffectContainerView::Host final : public VTPinnedBin {
public:
    Host() { set_name("glassContainerHost"); }
    void setContent(Gtk::Widget* content) { setPinnedChild(content); }
};

VTGlassEffectContainerView::VTGlassEffectContainerView() {
    set_name("glassContainer");
    host_ = Gtk::make_managed<Host>();
    setPinnedChild(host_);
}

VTGlassEffectContainerView::~VTGlassEffectContainerView() = default;

void VTGlassEffectContainerView::setContentView(Gtk::Widget* content) {
    hostedContentView_ = content;
    host_->setContent(content);
}

} // namespace vantora
