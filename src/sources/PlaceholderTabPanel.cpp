/*
 * Fills the panel with its single wrapped label, which is a member and so lives as long as the
 * panel.
 */
#include "sources/PlaceholderTabPanel.hpp"

namespace vantora {

PlaceholderTabPanel::PlaceholderTabPanel(const std::string& name, const std::string& text)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10), label_(text) {
    set_name(name);
    label_.add_css_class("vt-placeholder-panel");
    label_.set_xalign(0);
    label_.set_wrap(true);
    append(label_);
}

} // namespace vantora
