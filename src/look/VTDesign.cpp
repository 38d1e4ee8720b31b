/*
 * Turns the palette into the text of one GTK stylesheet. css() writes a named colour definition
 * for each palette entry and then appends a fixed block of rules that refer to those names, so a
 * changed colour value reaches the rules without editing them. The VTColor conversions at the top
 * give the same colour either as CSS text or as a Gdk::RGBA.
 */
#include "look/VTDesign.hpp"

#include <gdkmm/rgba.h>

#include <cstdio>

namespace vantora {

namespace {

// Takes a fraction, not a percentage: 0.5 gives "50.0000%". Four decimals keep shades apart that
// rounding to whole percents would merge.
std::string percent(double fraction) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f%%", fraction * 100.0);
    return buffer;
}

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    return buffer;
}

} // namespace

// Channels are written as percentages but alpha as a plain number: white at alpha 0.08 gives
// "rgba(100.0000%, 100.0000%, 100.0000%, 0.0800)".
std::string VTColor::css() const {
    return "rgba(" + percent(red) + ", " + percent(green) + ", " + percent(blue) + ", " + number(alpha) + ")";
}

Gdk::RGBA VTColor::gdk() const {
    return Gdk::RGBA(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                     static_cast<float>(alpha));
}

const std::array<VTDesign::NamedColor, 13>& VTDesign::palette() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. The array's size is part of the return type: adding a colour means raising 13
    // in the declaration too.
    static const std::array<NamedColor, 13> colors{{
        {"bg", bg},
        {"bg2", bg2},
        {"bg3", bg3},
        {"bg4", bg4},
        {"accent", accent},
        {"accentBg", accentBg},
        {"accentBdr", accentBdr},
        {"text", text},
        {"text2", text2},
        {"text3", text3},
        {"border", border},
        {"border2", border2},
        {"danger", danger},
    }};
    return colors;
}

// "bg2" becomes "vt_bg2". The fixed rules in css() spell this prefix out, so changing it here
// means changing it there as well.
std::string VTDesign::cssColorName(std::string_view name) { return "vt_" + std::string(name); }

std::string VTDesign::css() {
    std::string css = "/* Vantora Studio: the shared dark look. */\n";
    // A palette entry that is renamed or dropped leaves any rule using its old name without a
    // definition.
    for (const auto& [name, color] : palette()) {
        css += "@define-color " + cssColorName(name) + " " + color.css() + ";\n";
    }
    // A raw string, so quotes and parentheses in the rules need no escaping; only the closing CSS
    // delimiter ends it. Nothing is substituted inside, which is why rules reach palette colours
    // through @vt_ names, while the literal colours in the solid-csd rules stay the same whatever
    // the palette holds.
    css += R"CSS(
window.vt-dark {
  background-color: @vt_bg2;
  color: @vt_text;
}
.vt-bg { background-color: @vt_bg; }
.vt-bg2 { background-color: @vt_bg2; }
.vt-bg3 { background-color: @vt_bg3; }
.vt-bg4 { background-color: @vt_bg4; }
.vt-text { color: @vt_text; }
.vt-text2 { color: @vt_text2; }
.vt-text3 { color: @vt_text3; }
.vt-danger { color: @vt_danger; }
window.vt-dark selection { background-color: alpha(@vt_accent, 0.35); color: @vt_text; }
/* A window drawn without a compositor (solid client-side decorations) keeps the toolkit's frame
   as outlines: its inset shadows with a spread are drawn over the whole window at every frame,
   which a software renderer pays for in every pixel (about half of a frame's drawing). */
window.solid-csd {
  box-shadow: inset 0 1px rgba(238, 238, 236, 0.07);
  outline: 3px solid #2d2d2d;
  outline-offset: -4px;
}
window.solid-csd:backdrop { box-shadow: inset 0 1px rgba(238, 238, 236, 0.07); outline-color: #353535; }

/* Alerts and sheets. */
window.vt-alert {
  background-color: @vt_bg2;
  color: @vt_text;
  border: 1px solid @vt_border2;
  border-radius: 12px;
}
window.vt-alert .vt-alert-message { color: @vt_text; }
window.vt-alert .vt-alert-informative { color: @vt_text2; }
window.vt-alert .vt-alert-icon { color: @vt_accent; }
window.vt-alert.vt-alert-critical .vt-alert-icon { color: @vt_danger; }
window.vt-alert button.vt-alert-button {
  background-image: none;
  background-color: @vt_bg4;
  color: @vt_text;
  border: 1px solid @vt_border2;
  box-shadow: none;
  text-shadow: none;
}
window.vt-alert button.vt-alert-button:hover { background-color: shade(@vt_bg4, 1.25); }
window.vt-alert button.vt-alert-button.vt-alert-default {
  background-color: @vt_accent;
  border-color: @vt_accentBdr;
  color: white;
}
window.vt-alert button.vt-alert-button.vt-alert-default:active { background-color: alpha(@vt_accent, 0.85); }
window.vt-alert button.vt-alert-button.vt-alert-destructive { color: @vt_danger; }
window.vt-alert button.vt-alert-button:disabled { opacity: 0.45; }
)CSS";
    return css;
}

} // namespace vantora
