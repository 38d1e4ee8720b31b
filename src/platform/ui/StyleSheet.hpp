#pragma once
// Style sheets of our own views, added to the default display once each.

#include <string_view>

namespace vantora::StyleSheet {

// Adds `css` for every widget of the default display, `above` steps over the application
// priority (sheets that use the theme's named colours go above the theme's own). Returns false,
// adding nothing, while there is no display.
bool addToDefaultDisplay(std::string_view css, int above = 0);

} // namespace vantora::StyleSheet
