/*
 * Computes the opening frame of a project window and the text name its frame is stored under. Both
 * frame functions inset the visible frame and then apply one shared cascade offset, differing just
 * in which edge the y coordinate describes. The name goes from path to hash to magnitude to
 * base-36 digits, with no state kept between calls.
 */
#include "window/WindowPlacement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantora::WindowPlacement {

namespace {

// Clamped at both ends: 3 other windows give 84, 8 or more stay at 224, and a negative count gives
// 0.
double cascadeOffset(int otherProjectWindows) {
    return cascadeStep * std::clamp(otherProjectWindows, 0, maximumCascadeSteps);
}

} // namespace

Rect defaultFrame(const Rect& visibleFrame, int otherProjectWindows) {
    const Rect r = visibleFrame.insetBy(screenInset, screenInset);
    const double d = cascadeOffset(otherProjectWindows);
    return {r.x + d, r.y, r.width - d, r.height - d};
}

Rect defaultFrameTopLeft(const Rect& visibleFrame, int otherProjectWindows) {
    const Rect r = visibleFrame.insetBy(screenInset, screenInset);
    const double d = cascadeOffset(otherProjectWindows);
    return {r.x + d, r.y + d, r.width - d, r.height - d};
}

std::uint64_t pathHash(const std::string& path) {
    std::uint64_t hash = 1469598103934665603ULL;
    // Read as unsigned so that bytes above 127 in a UTF-8 path are not sign-extended into the
    // upper hash bits.
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string base36(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (value == 0) return "0";
    std::string text;
    while (value > 0) {
        text.push_back(digits[value % 36]);
        value /= 36;
    }
    // Remainders come out lowest digit first: 36 is collected as "01" and turned into "10".
    std::reverse(text.begin(), text.end());
    return text;
}

std::string autosaveName(const std::optional<std::filesystem::path>& fileURL) {
    if (!fileURL) return "VantoraWindow.Untitled";
    // The hash read as a signed 64-bit number; its magnitude (2^63 for the smallest value).
    const std::uint64_t hash = pathHash(fileURL->string());
    // Negating in unsigned arithmetic avoids the signed overflow that the smallest value would
    // cause.
    const bool negative = (hash >> 63) != 0;
    const std::uint64_t magnitude = negative ? (~hash + 1) : hash;
    return "VantoraWindow." + base36(magnitude);
}

std::string describe(const Rect& rect) {
    auto number = [](double value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", value);
        return std::string(buffer);
    };
    return "{{" + number(rect.x) + ", " + number(rect.y) + "}, {" + number(rect.width) + ", " + number(rect.height) + "}}";
}

} // namespace vantora::WindowPlacement
