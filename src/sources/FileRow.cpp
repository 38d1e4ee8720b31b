/*
 * Builds a row whose checkbox, background and selection flag change together through
 * setSelected(). A user's action arrives either as the checkbox's toggled signal or as a click
 * elsewhere on the row, and both end in one call of the row's callback.
 */
#include "sources/FileRow.hpp"

#include "sources/AddFrameForm.hpp"

#include <gtkmm/gestureclick.h>
#include <pangomm/layout.h>

namespace vantora {

FileRow::FileRow(std::string path, bool initiallySelected, OnToggle onToggle)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4), path_(std::move(path)), onToggle_(std::move(onToggle)) {
    installAddFrameStyle();
    add_css_class("vt-file-row");
    set_margin_top(0);
    label_.set_text(path_);
    label_.set_xalign(0);
    label_.set_hexpand(true);
    label_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    checkbox_.set_valign(Gtk::Align::CENTER);
    checkbox_.set_margin_start(6);
    label_.set_margin_end(6);
    checkbox_.set_margin_top(2);
    checkbox_.set_margin_bottom(2);
    append(checkbox_);
    append(label_);
    setSelected(initiallySelected);
    // set_active() emits this signal too, so without the updating_ test a row tap would report
    // twice and a plain setSelected() would call the callback.
    checkbox_.signal_toggled().connect([this] {
        if (!updating_) toggled();
    });
    // A click on the checkbox is the checkbox's own; anywhere else on the row flips it once.
    auto click = Gtk::GestureClick::create();
    click->signal_released().connect([this](int, double x, double y) {
        Gtk::Widget* hit = pick(x, y, Gtk::PickFlags::DEFAULT);
        // Walks up from the widget under the pointer, because the hit may be a child inside the
        // checkbox.
        for (Gtk::Widget* w = hit; w; w = w->get_parent()) {
            if (w == &checkbox_) return;
            if (w == this) break;
        }
        rowTap();
    });
    add_controller(click);
}

void FileRow::setSelected(bool selected) {
    isSelected_ = selected;
    updating_ = true;
    checkbox_.set_active(selected);
    updating_ = false;
    if (selected) add_css_class("selected");
    else remove_css_class("selected");
}

void FileRow::toggled() {
    setSelected(checkbox_.get_active());
    if (onToggle_) onToggle_(path_, isSelected_);
}

void FileRow::rowTap() {
    setSelected(!isSelected_);
    if (onToggle_) onToggle_(path_, isSelected_);
}

} // namespace vantora
