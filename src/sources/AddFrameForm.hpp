#pragma once
// Pieces shared by the add-frame dialog's forms: the small caption label, a segmented control
// (a row of linked toggle buttons, at most one highlighted) and the dialog's style sheet.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

// A caption: system font 11, medium weight, colour text2. Managed: its container owns it.
Gtk::Label* makeFieldLabel(const std::string& text);

// Installs the add-frame forms' style sheet on the default display (once).
void installAddFrameStyle();

// A row of segments of which at most one is highlighted. A click highlights the segment and
// calls `onSelect` with its index, also when it was highlighted already.
class SegmentedControl : public Gtk::Box {
public:
    explicit SegmentedControl(const std::vector<std::string>& labels);
    std::optional<int> selectedSegment() const { return selected_; }
    // Highlights a segment (nothing: none); calls nothing.
    void setSelectedSegment(std::optional<int> index);
    int segmentCount() const { return static_cast<int>(buttons_.size()); }
    Gtk::ToggleButton& segment(int index) { return *buttons_.at(static_cast<std::size_t>(index)); }
    std::function<void(int)> onSelect;

private:
    std::vector<Gtk::ToggleButton*> buttons_;  // managed: the box owns them
    std::optional<int> selected_;
    bool updating_ = false;
};

} // namespace vantora
