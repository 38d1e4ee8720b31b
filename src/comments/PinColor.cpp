/*
 * Maps colour keys to colours through two separate chains of exact compares; a new key missing
 * from either one takes that chain's fallback.
 */
#include "comments/PinColor.hpp"

namespace vantora::PinColor {

VTColor resolve(std::string_view key) {
    if (key == "red") return systemRed;
    if (key == "amber") return systemYellow;
    if (key == "green") return systemGreen;
    if (key == "purple") return systemPurple;
    if (key == "blue") return systemBlue;
    if (key == "orange") return systemOrange;
    return VTDesign::text2;
}

VTColor dot(std::string_view key) {
    // VTColor channels run from 0 to 1; dividing by 255.0 avoids integer division, where 239 / 255
    // is 0.
    if (key == "red") return {239 / 255.0, 68 / 255.0, 68 / 255.0, 1};
    if (key == "amber") return {245 / 255.0, 158 / 255.0, 11 / 255.0, 1};
    if (key == "green") return {34 / 255.0, 197 / 255.0, 94 / 255.0, 1};
    if (key == "purple") return {168 / 255.0, 85 / 255.0, 247 / 255.0, 1};
    if (key == "orange") return systemOrange;
    return {56 / 255.0, 189 / 255.0, 248 / 255.0, 1};
}

} // namespace vantora::PinColor
