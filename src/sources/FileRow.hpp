#pragma once
// One selectable page path (the GitHub tab lists one per page): a checkbox and the path, on an
// accent-tinted background while selected.

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace vantora {

class FileRow : public Gtk::Box {
public:
    using OnToggle = std::function<void(const std::string& path, bool selected)>;
    FileRow(std::string path, bool initiallySelected, OnToggle onToggle);

    const std::string& path() const { return path_; }
    bool isSelected() const { return isSelected_; }
    // Updates the checkbox and the background; calls nothing.
    void setSelected(bool selected);

    Gtk::CheckButton& checkbox() { return checkbox_; }
    Gtk::Label& label() { return label_; }

private:
    void toggled();
    void rowTap();

    std::string path_;
    bool isSelected_ = false;
    Gtk::CheckButton checkbox_;
    Gtk::Label label_;
    OnToggle onToggle_;
    bool updating_ = false;
};

} // namespace vantora
