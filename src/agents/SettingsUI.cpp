/*
 * Builds the labels, buttons, cards and centred column of the settings window. A label's tone
 * lives only in its CSS class: setText writes it, toneOf reads it back, and the rules added by
 * installStyle give the verified and problem tones their colours. A card builds its header and
 * subtitle through the same label function and the same addRow that later rows use. The column
 * places its one child itself, with measuring and allocation sharing one width calculation.
 */
#include "agents/SettingsUI.hpp"

#include "look/LabelFont.hpp"
#include "look/VTDesign.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Symbols.hpp"

#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>
#include <pango/pango.h>

#include <algorithm>

namespace vantora {

namespace {

// Indexed by the numeric value of SettingsTone, so the order must follow the enum: problem is 3
// and picks the last class.
constexpr const char* toneClasses[] = {"vt-text2", "vt-text", "vt-settings-verified", "vt-settings-problem"};

constexpr const char* settingsCSS = R"css(
.vt-settings-root { background-color: @vt_bg; }
.vt-settings-card {
  background-color: @vt_bg2;
  border-radius: 14px;
  border: 1px solid alpha(white, 0.07);
}
.vt-settings-card .vt-settings-symbol { color: @vt_accent; }
.vt-settings-verified { color: #30d158; }
.vt-settings-problem { color: #ff9f0a; }
.vt-settings-root scrolledwindow, .vt-settings-root viewport { background-color: transparent; }
)css";

} // namespace

namespace SettingsUI {

void installStyle() {
    static bool installed = false;
    if (installed) return;
    auto display = Gdk::Display::get_default();
    // Without a display the flag stays false, so a later call tries again.
    if (!display) return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(settingsCSS);
    // One above the application priority lets these rules win over providers added at that
    // priority.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    installed = true;
}

void setFont(Gtk::Label& label, double size, int weight) { setLabelFont(label, size, weight); }

void setText(Gtk::Label& label, const std::string& text, SettingsTone tone) {
    label.set_text(text);
    // All tone classes go first, so exactly one remains. Otherwise toneOf would report the lowest
    // one left over.
    for (const char* name : toneClasses) label.remove_css_class(name);
    label.add_css_class(toneClasses[static_cast<int>(tone)]);
}

SettingsTone toneOf(const Gtk::Label& label) {
    // The bound must grow together with toneClasses and the enum.
    for (int i = 0; i < 4; ++i) {
        if (label.has_css_class(toneClasses[i])) return static_cast<SettingsTone>(i);
    }
    return SettingsTone::text2;
}

Gtk::Label* label(const std::string& text, double size, int weight, SettingsTone tone) {
    auto* made = Gtk::make_managed<Gtk::Label>();
    made->set_wrap(true);
    // Breaks inside a word when it doesn't fit on a line, so a long path or identifier can't force
    // the label wide.
    made->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    made->set_xalign(0);
    made->set_halign(Gtk::Align::START);
    made->set_selectable(false);
    setFont(*made, size, weight);
    setText(*made, text, tone);
    return made;
}

Gtk::Button* button(const std::string& title, std::function<void()> action, const std::string& id) {
    auto* made = Gtk::make_managed<Gtk::Button>(title);
    made->set_name(id);
    made->set_hexpand(false);
    made->set_halign(Gtk::Align::START);
    made->signal_clicked().connect(std::move(action));
    return made;
}

} // namespace SettingsUI

SettingsCard::SettingsCard(const std::string& title, const std::string& subtitle, const std::string& symbol)
    : Gtk::Box(Gtk::Orientation::VERTICAL) {
    add_css_class("vt-settings-card");
    stack_.set_margin_start(18);
    stack_.set_margin_end(18);
    stack_.set_margin_top(16);
    stack_.set_margin_bottom(16);
    stack_.set_halign(Gtk::Align::FILL);
    append(stack_);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 9);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->add_css_class("vt-settings-symbol");
    image->set_size_request(18, -1);
    Symbols::setImage(*image, symbol, 18);
    title_ = SettingsUI::label(title, 14, SettingsUI::semibold, SettingsTone::text);
    header->append(*image);
    header->append(*title_);
    // addRow stretches the header across the card; the subtitle follows in the same way, so both
    // stand above rows added later.
    addRow(*header);
    subtitle_ = SettingsUI::label(subtitle, 12);
    addRow(*subtitle_);
}

void SettingsCard::addRow(Gtk::Widget& row) {
    row.set_hexpand(true);
    row.set_halign(Gtk::Align::FILL);
    stack_.append(row);
}

SettingsColumn::SettingsColumn(Gtk::Widget& child) : child_(child) {
    // The child is parented directly, without a container class to look after it, so this class
    // must also measure, allocate and unparent it.
    child_.set_parent(*this);
    set_hexpand(true);
    // The column is managed: its scroller disposes it before its C++ object goes, and GTK
    // finalizes a widget only after its children have been unparented. Once only: a managed
    // child goes with its last reference.
    release_.connect(*this, [this] {
        // The parent is checked first, so a child that has been moved elsewhere is left alone.
        if (child_.get_parent() == this) child_.unparent();
    });
}

SettingsColumn::~SettingsColumn() { release_.run(); }

// Wrapped labels get taller as the column narrows, so the height has to be asked for a given
// width.
Gtk::SizeRequestMode SettingsColumn::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

// A width of 1000 gives 780, 600 gives 552, and anything under 48 gives 0 instead of a negative
// width.
int SettingsColumn::childWidth(int width) const { return std::max(0, std::min(maxWidth, width - 2 * sideMargin)); }

void SettingsColumn::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                   int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        int childMinimum = 0;
        int childNatural = 0;
        int ignored = 0;
        child_.measure(orientation, -1, childMinimum, childNatural, ignored, ignored);
        minimum = childMinimum + 2 * sideMargin;
        // The natural width is 828 whatever the child would like, unless its minimum is larger.
        natural = std::max(minimum, maxWidth + 2 * sideMargin);
        return;
    }
    // A negative forSize means no width is given; the height is then worked out for the full 780.
    int width = forSize < 0 ? maxWidth + 2 * sideMargin : forSize;
    int childMinimum = 0;
    int childNatural = 0;
    int ignored = 0;
    child_.measure(orientation, childWidth(width), childMinimum, childNatural, ignored, ignored);
    minimum = childMinimum + topMargin + bottomMargin;
    natural = childNatural + topMargin + bottomMargin;
}

void SettingsColumn::size_allocate_vfunc(int width, int height, int) {
    int inner = childWidth(width);
    int childMinimum = 0;
    int childNatural = 0;
    int ignored = 0;
    child_.measure(Gtk::Orientation::HORIZONTAL, -1, childMinimum, childNatural, ignored, ignored);
    // GTK expects a child to get at least its minimum width, so that outranks the 780 limit and
    // the margins.
    inner = std::max(inner, childMinimum);
    // At 1000 by 500 the child is 780 wide at x 110 and y 26, with 442 left for its height.
    Gtk::Allocation allocation((width - inner) / 2, topMargin, inner, std::max(0, height - topMargin - bottomMargin));
    child_.size_allocate(allocation, -1);
}

} // namespace vantora
