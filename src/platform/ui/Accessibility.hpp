#pragma once
// What assistive technologies read of a widget: its label and its longer description.

#include <gtkmm/widget.h>

#include <string>

namespace vantora::Accessibility {

void setLabel(Gtk::Widget& widget, const std::string& text);
void setDescription(Gtk::Widget& widget, const std::string& text);

} // namespace vantora::Accessibility
