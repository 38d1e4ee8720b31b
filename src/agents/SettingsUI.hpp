#pragma once
// The small view-making functions every card of the settings window uses, the card container
// and the column the cards scroll in (at most 780 wide, centred, at least 24 on each side).

#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <functional>
#include <string>

namespace vantora {

// How a status line shows its state: neutral text, the primary text colour, green for a
// verified result, orange for a failure or warning.
enum class SettingsTone { text2, text, verified, problem };

namespace SettingsUI {

inline constexpr int regular = 400;
inline constexpr int semibold = 600;

// A wrapping label in the system font of `size` points and `weight`, coloured by `tone`.
Gtk::Label* label(const std::string& text, double size, int weight = regular, SettingsTone tone = SettingsTone::text2);
// A push button; the accessibility identifier goes into the widget's name.
Gtk::Button* button(const std::string& title, std::function<void()> action, const std::string& id);
// Shows `text` in `label` in the given tone (the label's size and weight stay).
void setText(Gtk::Label& label, const std::string& text, SettingsTone tone);
SettingsTone toneOf(const Gtk::Label& label);
// Sets the label's font size and weight.
void setFont(Gtk::Label& label, double size, int weight = regular);
// Installs the settings window's style rules on the default display (once).
void installStyle();

} // namespace SettingsUI

// A card: a rounded panel holding a vertical stack of rows under a header (symbol and title)
// and a subtitle.
class SettingsCard : public Gtk::Box {
public:
    SettingsCard(const std::string& title, const std::string& subtitle, const std::string& symbol);
    // Appends a row, as wide as the card.
    void addRow(Gtk::Widget& row);
    Gtk::Box& stack() { return stack_; }
    Gtk::Label& titleLabel() { return *title_; }

private:
    Gtk::Box stack_{Gtk::Orientation::VERTICAL, 10};
    Gtk::Label* title_ = nullptr;
    Gtk::Label* subtitle_ = nullptr;
};

// The scrolling column: one child, as wide as the space less 48 but at most 780, centred;
// 26 above it and 32 below.
class SettingsColumn : public Gtk::Widget {
public:
    static constexpr int maxWidth = 780;
    static constexpr int sideMargin = 24;
    static constexpr int topMargin = 26;
    static constexpr int bottomMargin = 32;

    explicit SettingsColumn(Gtk::Widget& child);
    ~SettingsColumn() override;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    int childWidth(int width) const;
    Gtk::Widget& child_;
    WidgetRelease release_;  // unparents the child
};

} // namespace vantora
