#pragma once
// A tab whose source is not built yet: one line of text, never a spec.

#include "sources/AddFrameTabPanel.hpp"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace vantora {

class PlaceholderTabPanel : public Gtk::Box, public AddFrameTabPanel {
public:
    PlaceholderTabPanel(const std::string& name, const std::string& text);
    Gtk::Widget& view() override { return *this; }
    std::optional<JSONObject> currentSpec() override { return std::nullopt; }

private:
    Gtk::Label label_;
};

} // namespace vantora
