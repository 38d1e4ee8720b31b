#pragma once
// Finding widgets of a window by what a test knows of them.

#include <gtkmm/widget.h>

#include <string>

namespace vantora::test {

// The first widget below `root` (itself included, depth first) whose name is `name`.
inline Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name().raw() == name) return &root;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = findNamed(*child, name)) return found;
    }
    return nullptr;
}

} // namespace vantora::test
