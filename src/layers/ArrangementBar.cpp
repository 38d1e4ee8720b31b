/*
 * Builds a hidden floating bar and turns presses on its buttons into callbacks. The constructor
 * sets only name, style and place; build adds the style sheet, the arrangement buttons, the
 * separators and the two trailing buttons, once per bar. The bar decides nothing itself: it never
 * shows itself, and a press with no callback set does nothing.
 */
#include "layers/ArrangementBar.hpp"

#include "platform/Shortcuts.hpp"
#include "platform/ui/Symbols.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>

namespace vantora {

namespace {

constexpr const char* barCSS = R"CSS(
.vt-arrangement-bar { background: @vt_bg2; border-radius: 10px; padding: 4px 6px; }
.vt-arrangement-bar button { min-width: 0; min-height: 0; padding: 0; border: none; box-shadow: none;
                             background: transparent; color: @vt_text; }
.vt-arrangement-bar button:hover { background: alpha(@vt_text, 0.08); }
.vt-arrangement-bar button:active { background: alpha(@vt_text, 0.14); }
.vt-arrangement-bar separator { min-width: 1px; background: @vt_border2; margin: 5px 3px; }
)CSS";

// The flag keeps the result, so the sheet is added once for all bars, and a failed attempt is
// repeated when another bar is built.
void installCSS() {
    static bool installed = false;
    if (!installed) installed = StyleSheet::addToDefaultDisplay(barCSS, 1);
}

} // namespace

ArrangementBar::ArrangementBar() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 2) {
    set_name("canvas.arrangementBar");
    add_css_class("vt-arrangement-bar");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, accessibilityLabel, -1);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::START);
    set_margin_top(topInset);
    set_visible(false);
}

ArrangementBar::~ArrangementBar() = default;

// Also nullptr for an index past the end, or for a slot that build was given no item for.
Gtk::Button* ArrangementBar::arrangementButton(std::size_t index) {
    return index < arrangementButtons_.size() ? arrangementButtons_[index] : nullptr;
}

void ArrangementBar::styleButton(Gtk::Button& button, std::string_view symbol, const std::string& description) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    const auto display = Gdk::Display::get_default();
    // Without a display the symbol cannot be looked up, so that case takes the dashed square too.
    if (!display || !Symbols::isAvailable(symbol, display) || !Symbols::setImage(*image, symbol, 15)) {
        Symbols::setImage(*image, "square.dashed", 15);
    }
    gtk_accessible_update_property(GTK_ACCESSIBLE(image->gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   description.c_str(), -1);
    button.set_child(*image);
    button.set_has_frame(false);
    button.set_focus_on_click(false);
    button.set_size_request(buttonWidth, buttonHeight);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, description.c_str(), -1);
}

// The separator is managed: the caller must append it, and the bar then owns it.
Gtk::Separator& ArrangementBar::newSeparator() {
    auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
    separator->set_size_request(-1, separatorHeight);
    separator->set_valign(Gtk::Align::CENTER);
    return *separator;
}

void ArrangementBar::build(const std::vector<Item>& arrangements) {
    if (built_) return;
    // Set before any child is added; a second run would append the member widgets and connect
    // their handlers again.
    built_ = true;
    installCSS();
    distributeSeparator_.set_size_request(-1, separatorHeight);
    distributeSeparator_.set_valign(Gtk::Align::CENTER);
    distributeSeparator_.set_name("canvas.arrange.distributeSeparator");
    // Items past itemCount are ignored; with fewer, the remaining slots stay nullptr.
    for (std::size_t index = 0; index < arrangements.size() && index < itemCount; ++index) {
        const Item& item = arrangements[index];
        // The groups come out as 0–2, 3–5, 6–7 and 8.
        if (index == 3 || index == 8) append(newSeparator());
        // A member rather than a new separator, so it can be reached through distributeSeparator()
        // and hidden apart from the others.
        if (index == 6) append(distributeSeparator_);
        auto* button = Gtk::make_managed<Gtk::Button>();
        styleButton(*button, item.symbol, item.title);
        button->set_tooltip_text(item.tooltip);
        button->set_name("canvas.arrange." + std::to_string(index));
        const int tag = static_cast<int>(index);
        // The callback is looked up at the press, so onArrange may be set or replaced after build.
        // The tag is captured by value because the loop's index is gone by then.
        button->signal_clicked().connect([this, tag] {
            if (onArrange) onArrange(tag);
        });
        // A plain pointer without ownership; it is valid as long as the button stays in the bar.
        arrangementButtons_[index] = button;
        append(*button);
    }
    append(newSeparator());
    styleButton(createSectionButton_, "square.dashed", "Create Section");
    createSectionButton_.set_tooltip_text("Create Section  " + shortcutLabel("createSection"));
    createSectionButton_.set_name("canvas.arrange.section");
    createSectionButton_.signal_clicked().connect([this] {
        if (onCreateSection) onCreateSection();
    });
    append(createSectionButton_);
    styleButton(batchCaptureButton_, "arrow.triangle.2.circlepath", "Update Selected Screenshots");
    batchCaptureButton_.set_tooltip_text("Update Selected Screenshots from Simulators");
    batchCaptureButton_.set_name("canvas.capture.batch");
    batchCaptureButton_.signal_clicked().connect([this] {
        if (onRefreshCaptures) onRefreshCaptures();
    });
    append(batchCaptureButton_);
}

} // namespace vantora
