/*
 * Builds the small widgets and the shared CSS for the add-frame forms. The style sheet is one
 * string with the VTDesign colours spliced in, registered for the whole display, and widgets pick
 * up its rules through their CSS classes. The segmented control keeps its toggle buttons and its
 * stored selection in step: a click and a call from code both pass through the same setter, and a
 * flag tells the handler which toggles came from that setter.
 */
#include "sources/AddFrameForm.hpp"

#include "look/VTDesign.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace vantora {

// The size, weight and colour come from the "vt-field-label" rule, so the label has its intended
// look only once installAddFrameStyle has run.
Gtk::Label* makeFieldLabel(const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_selectable(false);
    label->add_css_class("vt-field-label");
    return label;
}

void installAddFrameStyle() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    // With no display yet the flag stays false, so a later call can still install the sheet. Once
    // it is set, further calls do not stack a second provider.
    if (installed || !display) return;
    installed = true;
    // The colours are turned into text here, once; a later change to them would not reach the
    // installed sheet.
    const std::string css = R"(
.vt-field-label { font-size: 11px; font-weight: 500; color: )" + VTDesign::text2.css() + R"(; }
.vt-add-frame-backdrop { background-color: rgba(0, 0, 0, 0.45); }
.vt-add-frame-title { font-size: 14px; font-weight: 600; color: )" + VTDesign::text.css() + R"(; }
.vt-add-frame-field { font-size: 13px; }
.vt-add-frame-status { font-size: 11px; color: )" + VTDesign::text2.css() + R"(; }
.vt-add-frame-size-field { min-width: 72px; }
.vt-segmented > button { padding: 2px 10px; min-height: 22px; }
.vt-segmented > button:checked { background-image: none; background-color: )" + VTDesign::accent.withAlpha(0.85).css() + R"(; color: white; }
.vt-file-row { border-radius: 8px; }
.vt-file-row.selected { background-color: )" + VTDesign::accent.withAlpha(0.14).css() + R"(; }
.vt-file-row label { font-family: monospace; font-size: 11px; color: )" + VTDesign::text.css() + R"(; }
.vt-drop-zone { border-radius: 12px; border: 1px solid )" + VTColor::white(1.0, 0.12).css() + R"(; background-color: rgba(0, 0, 0, 0.12); }
.vt-drop-zone.hovered { background-color: )" + VTDesign::accent.withAlpha(0.09).css() + R"(; border-color: )" + VTDesign::accent.withAlpha(0.6).css() + R"(; }
.vt-drop-zone.highlighted { background-color: )" + VTDesign::accent.withAlpha(0.18).css() + R"(; border-color: )" + VTDesign::accent.withAlpha(0.95).css() + R"(; }
.vt-drop-zone .vt-drop-hint { font-size: 13px; color: )" + VTDesign::text2.css() + R"(; }
.vt-drop-zone .vt-drop-sub { font-size: 11px; color: )" + VTDesign::text3.css() + R"(; }
.vt-drop-zone.hovered .vt-drop-hint, .vt-drop-zone.highlighted .vt-drop-hint { color: )" + VTDesign::text.css() + R"(; }
.vt-drop-zone.hovered .vt-drop-sub, .vt-drop-zone.highlighted .vt-drop-sub { color: )" + VTDesign::text2.css() + R"(; }
.vt-preview-tile { border-radius: 8px; }
.vt-preview-remove { min-width: 18px; min-height: 18px; padding: 0; border-radius: 9px; background: rgba(0, 0, 0, 0.7); color: white; font-weight: bold; font-size: 13px; border: none; box-shadow: none; }
.vt-placeholder-panel { color: )" + VTDesign::text3.css() + R"(; font-size: 12px; }
.vt-add-frame-card button, .vt-add-frame-card entry, .vt-add-frame-card text { transition: none; }
)";
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    // The added 2 puts these rules above providers registered at plain application priority.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
}

SegmentedControl::SegmentedControl(const std::vector<std::string>& labels) : Gtk::Box(Gtk::Orientation::HORIZONTAL) {
    add_css_class("linked");
    add_css_class("vt-segmented");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto* button = Gtk::make_managed<Gtk::ToggleButton>(labels[i]);
        button->set_hexpand(true);
        // Each handler captures its own copy of the index, since the loop variable is gone by the
        // time a click arrives.
        const int index = static_cast<int>(i);
        button->signal_toggled().connect([this, index] {
            // Setting buttons from code also emits toggled; without this return each such change
            // would re-enter the setter and report a selection nobody clicked.
            if (updating_) return;
            // Clicking the highlighted segment first switches its button off; this call switches
            // it back on. With segment 1 highlighted, a click on 0 turns 1 off silently and
            // onSelect then runs once, with 0.
            setSelectedSegment(index);
            if (onSelect) onSelect(index);
        });
        append(*button);
        buttons_.push_back(button);
    }
}

void SegmentedControl::setSelectedSegment(std::optional<int> index) {
    // An index out of range is ignored and the current highlight stays; with three segments, 3 and
    // -1 change nothing. An empty index passes and clears every button.
    if (index && (*index < 0 || *index >= segmentCount())) return;
    selected_ = index;
    updating_ = true;
    for (int i = 0; i < segmentCount(); ++i) buttons_[static_cast<std::size_t>(i)]->set_active(index && *index == i);
    updating_ = false;
}

} // namespace vantora
