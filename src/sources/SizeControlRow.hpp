#pragma once
// The size of the page frames a source tab is about to add: four presets and a width and a
// height field. The row keeps no size of its own: `width()` and `height()` read the fields.

#include "model/PagePresets.hpp"
#include "sources/AddFrameForm.hpp"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantora {

class SizeControlRow : public Gtk::Box {
public:
    struct Preset {
        const char* label;
        int width;
        int height;
    };
    static constexpr std::array<Preset, 4> presets{{
        {"iPhone", 375, 812},
        {"Desktop", static_cast<int>(PagePresets::desktop.width), static_cast<int>(PagePresets::desktop.height)},
        {"iPad", 768, 1024},
        {"XL", 1440, 900},
    }};
    static constexpr int minimumSide = 16;
    static constexpr int maximumEntry = 8192;

    // Shows the Desktop preset; `onChange` is called after every change the user makes.
    explicit SizeControlRow(std::function<void()> onChange);

    std::int64_t width() const { return readDimension(std::string(wField_.get_text()), presets[1].width); }
    std::int64_t height() const { return readDimension(std::string(hField_.get_text()), presets[1].height); }
    // Writes a preset into the fields and highlights it; other indexes change nothing. Calls
    // nothing.
    void applyPreset(int index);

    Gtk::Entry& widthField() { return wField_; }
    Gtk::Entry& heightField() { return hField_; }
    SegmentedControl& presetControl() { return *presetControl_; }

    // A field's text as a size: an optional sign and ASCII digits within int64, at least 16;
    // anything else reads as `fallback`.
    static std::int64_t readDimension(std::string_view text, std::int64_t fallback);
    // Whether an entry is accepted when editing ends: a whole number from 16 to 8192.
    static bool acceptsEntry(std::string_view text);

private:
    void textChanged();
    void editingEnded(Gtk::Entry& field);

    std::function<void()> onChange_;
    Gtk::Entry wField_;
    Gtk::Entry hField_;
    SegmentedControl* presetControl_ = nullptr;  // managed by the row
    Gtk::Box sizes_{Gtk::Orientation::HORIZONTAL, 6};
    std::string acceptedWidth_ = std::to_string(presets[1].width);
    std::string acceptedHeight_ = std::to_string(presets[1].height);
    bool programmatic_ = false;
};

} // namespace vantora
