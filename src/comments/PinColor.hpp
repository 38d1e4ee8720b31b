#pragma once
// Comment colours. `PinColor::resolve` gives the colour of a colour key for the comments panel's
// rows and the pin editor's swatches (the desktop's system colours); `PinColor::dot` is the pin
// dots' own palette on the pages. Keys compare exactly ("Orange" is no key). No GTK.

#include "look/VTDesign.hpp"

#include <array>
#include <string_view>

namespace vantora::PinColor {

// The system colours: red, yellow, green, purple, blue, orange (GNOME's palette).
inline constexpr VTColor systemRed{0.878, 0.106, 0.141, 1};     // #E01B24
inline constexpr VTColor systemYellow{0.965, 0.827, 0.176, 1};  // #F6D32D
inline constexpr VTColor systemGreen{0.200, 0.820, 0.478, 1};   // #33D17A
inline constexpr VTColor systemPurple{0.569, 0.255, 0.675, 1};  // #9141AC
inline constexpr VTColor systemBlue{0.208, 0.518, 0.894, 1};    // #3584E4
inline constexpr VTColor systemOrange{1.0, 0.471, 0.0, 1};      // #FF7800
// Resolved pins on the pages: a neutral grey that shows on light and dark pages alike.
inline constexpr VTColor resolvedDot{142 / 255.0, 142 / 255.0, 147 / 255.0, 1};  // #8E8E93
// Secondary and tertiary label colours on the dark look.
inline constexpr VTColor secondaryLabel = VTColor::white(1.0, 0.55);
inline constexpr VTColor tertiaryLabel = VTColor::white(1.0, 0.30);

// The editor's swatches in order: key and name.
struct Swatch {
    std::string_view key;
    std::string_view name;
};
inline constexpr std::array<Swatch, 6> swatches{{
    {"blue", "Blue"}, {"red", "Red"}, {"amber", "Yellow"}, {"green", "Green"}, {"purple", "Purple"}, {"orange", "Orange"},
}};

// Panel rows and editor swatches; any other key gives VTDesign::text2.
VTColor resolve(std::string_view key);
// The dots and outlines on the pages; any other key ("blue" included) gives #38BDF8.
VTColor dot(std::string_view key);

} // namespace vantora::PinColor
