#pragma once
// The shared palette: thirteen named colours every view draws with, and the application's
// style sheet built from them. Colours are plain values (sRGB fractions 0…1) usable from CSS,
// cairo and GDK; grey "white level" colours have three equal components.

#include <array>
#include <string>
#include <string_view>

namespace Gdk {
class RGBA;
}

namespace vantora {

struct VTColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // A grey of the given white level.
    static constexpr VTColor white(double level, double alpha = 1) { return {level, level, level, alpha}; }
    constexpr VTColor withAlpha(double newAlpha) const { return {red, green, blue, newAlpha}; }

    // "rgba(r%, g%, b%, a)" with enough digits to read back the same fractions.
    std::string css() const;
    Gdk::RGBA gdk() const;

    friend constexpr bool operator==(const VTColor&, const VTColor&) = default;
};

class VTDesign {
public:
    VTDesign() = delete;

    static constexpr VTColor bg{0.047, 0.047, 0.047, 1};
    static constexpr VTColor bg2{0.086, 0.086, 0.086, 1};
    static constexpr VTColor bg3{0.122, 0.122, 0.122, 1};
    static constexpr VTColor bg4{0.157, 0.157, 0.157, 1};
    static constexpr VTColor accent{0.996, 0.388, 0.216, 1};
    static constexpr VTColor accentBg = accent.withAlpha(0.15);
    static constexpr VTColor accentBdr = accent.withAlpha(0.35);
    static constexpr VTColor text = VTColor::white(0.886);
    static constexpr VTColor text2 = VTColor::white(0.533);
    static constexpr VTColor text3 = VTColor::white(0.45);
    static constexpr VTColor border = VTColor::white(1.0, 0.07);
    static constexpr VTColor border2 = VTColor::white(1.0, 0.13);
    static constexpr VTColor danger{0.95, 0.36, 0.36, 1};

    struct NamedColor {
        std::string_view name;
        VTColor color;
    };
    // The thirteen colours in palette order, with their names ("bg", …, "danger").
    static const std::array<NamedColor, 13>& palette();

    // The CSS name of a palette colour: "vt_" + its name, usable as "@vt_accent" in style
    // sheets loaded after the application's own.
    static std::string cssColorName(std::string_view name);

    // The application's style sheet: a @define-color for every palette colour, then the rules
    // of the shared look (dark windows, glass fallback, toasts, alerts).
    static std::string css();
};

} // namespace vantora
