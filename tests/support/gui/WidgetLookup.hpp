#pragma once
// Finding what a user sees below a widget (popovers included: they are children of the widget
// they belong to): a shown label by its text, a widget by its name, the first popover, the
// window's shown tooltip.

#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/widget.h>

#include <string>

namespace vantora::test {

// A mapped, laid-out label showing exactly `text` (menu items are buttons around such a label).
inline Gtk::Widget* shownLabel(Gtk::Widget& root, const std::string& text) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&root);
        label && label->get_mapped() && label->get_width() > 0 && label->get_text().raw() == text) {
        return label;
    }
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = shownLabel(*child, text)) return found;
    }
    return nullptr;
}

// The first widget below `root` (itself included, depth first) whose name is `name`.
inline Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name().raw() == name) return &root;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = findNamed(*child, name)) return found;
    }
    return nullptr;
}

// The first popover below `root` (a drop-down's list, a menu button's menu).
inline Gtk::Popover* popoverBelow(Gtk::Widget& root) {
    if (auto* popover = dynamic_cast<Gtk::Popover*>(&root)) return popover;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Popover* found = popoverBelow(*child)) return found;
    }
    return nullptr;
}

// The tooltip shown in `window`, when one is: GTK puts a tooltip's popup below the window whose
// widget it describes.
inline Gtk::Widget* shownTooltip(Gtk::Widget& window) {
    for (Gtk::Widget* child = window.get_first_child(); child; child = child->get_next_sibling()) {
        if (g_str_equal(G_OBJECT_TYPE_NAME(child->gobj()), "GtkTooltipWindow") && child->get_mapped()) return child;
    }
    return nullptr;
}

} // namespace vantora::test
