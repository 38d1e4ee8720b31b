/*
 * Lets the user choose a frame size by preset or by typing, and keeps the two in step. Picking a
 * preset writes both entries; typing clears the preset highlight. An entry may hold unfinished
 * text while it is edited; when editing ends, acceptsEntry() decides whether that text becomes the
 * accepted value or gives way to the last one. programmatic_ marks writes made by the code itself,
 * so that textChanged() does not take them for typing.
 */
#include "sources/SizeControlRow.hpp"

#include <gtkmm/eventcontrollerfocus.h>

#include <charconv>
#include <cstdint>
#include <limits>

namespace vantora {

// Reads text that may be half typed: "5" and "-40" give 16, "800" gives 800, "" and "8a" give the
// fallback. There is no upper limit below int64, so "9000" gives 9000 although acceptsEntry()
// refuses it.
std::int64_t SizeControlRow::readDimension(std::string_view text, std::int64_t fallback) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fallback;
    for (char c : digits) {
        if (c < '0' || c > '9') return fallback;
    }
    // Within the signed 64-bit range (the negative end one further).
    std::uint64_t magnitude = 0;
    // Reading into an unsigned type takes no sign, so the sign had to be removed first; a number
    // past 64 bits is reported as an error, not wrapped.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return fallback;
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return fallback;
    if (negative) return minimumSide;
    return std::max<std::int64_t>(minimumSide, static_cast<std::int64_t>(magnitude));
}

bool SizeControlRow::acceptsEntry(std::string_view text) {
    if (text.empty()) return false;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    // Six digits at most keep the value below 1000000, so the conversion below cannot overflow an
    // int. Leading zeros count: "000016" passes, "0000016" does not.
    if (digits.empty() || digits.size() > 6) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value >= minimumSide && value <= maximumEntry;
}

SizeControlRow::SizeControlRow(std::function<void()> onChange)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), onChange_(std::move(onChange)) {
    set_name("vantora.sizeControlRow");
    append(*makeFieldLabel("Frame size"));

    presetControl_ = Gtk::make_managed<SegmentedControl>(
        std::vector<std::string>{presets[0].label, presets[1].label, presets[2].label, presets[3].label});
    presetControl_->set_halign(Gtk::Align::START);
    // applyPreset() is silent, so the change is reported here, once, when both fields already hold
    // the new size.
    presetControl_->onSelect = [this](int index) {
        applyPreset(index);
        if (onChange_) onChange_();
    };
    append(*presetControl_);

    for (Gtk::Entry* field : {&wField_, &hField_}) {
        field->set_width_chars(6);
        field->set_max_width_chars(6);
        field->set_size_request(72, -1);
        field->set_hexpand(false);
        field->add_css_class("vt-add-frame-size-field");
        field->signal_changed().connect([this] { textChanged(); });
        field->signal_activate().connect([this, field] { editingEnded(*field); });
        auto focus = Gtk::EventControllerFocus::create();
        focus->signal_leave().connect([this, field] {
            // A field the focus has left shows no selection (Tab selects all of it on the way in).
            const int at = field->get_position();
            field->select_region(at, at);
            editingEnded(*field);
        });
        field->add_controller(focus);
    }
    wField_.set_name("vantora.sizeControlRow.width");
    hField_.set_name("vantora.sizeControlRow.height");
    auto* widthCaption = Gtk::make_managed<Gtk::Label>("Width");
    auto* heightCaption = Gtk::make_managed<Gtk::Label>("Height");
    widthCaption->add_css_class("vt-field-label");
    heightCaption->add_css_class("vt-field-label");
    sizes_.set_valign(Gtk::Align::CENTER);
    sizes_.append(*widthCaption);
    sizes_.append(wField_);
    sizes_.append(*heightCaption);
    sizes_.append(hField_);
    append(sizes_);
    // Needs presetControl_ and the fields in place; programmatic_ keeps it from calling onChange_
    // during construction.
    applyPreset(1);
}

void SizeControlRow::applyPreset(int index) {
    if (index < 0 || index > 3) return;
    const Preset& preset = presets[static_cast<std::size_t>(index)];
    programmatic_ = true;
    wField_.set_text(std::to_string(preset.width));
    hField_.set_text(std::to_string(preset.height));
    programmatic_ = false;
    // The accepted values must follow the preset, or a refused entry would later bring back an
    // older size.
    acceptedWidth_ = std::to_string(preset.width);
    acceptedHeight_ = std::to_string(preset.height);
    presetControl_->setSelectedSegment(index);
}

void SizeControlRow::textChanged() {
    if (programmatic_) return;
    presetControl_->setSelectedSegment(std::nullopt);
    if (onChange_) onChange_();
}

// An entry outside 16…8192, or not a whole number, is not accepted: the field rings the bell
// and goes back to the value it last accepted.
void SizeControlRow::editingEnded(Gtk::Entry& field) {
    std::string& accepted = &field == &wField_ ? acceptedWidth_ : acceptedHeight_;
    const std::string text = field.get_text();
    // Enter and then leaving the field call this twice; the second call finds the accepted text
    // and ends here.
    if (text == accepted) return;
    if (acceptsEntry(text)) {
        accepted = text;
        return;
    }
    field.error_bell();
    programmatic_ = true;
    field.set_text(accepted);
    programmatic_ = false;
    // textChanged() ignored the write above, so the return is reported here: 9000 typed over 800
    // rings the bell, shows 800 again and calls onChange_.
    if (onChange_) onChange_();
}

} // namespace vantora
