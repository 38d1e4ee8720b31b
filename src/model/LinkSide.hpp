#pragma once
// The side of a frame card where a flow link leaves or enters.

#include <optional>
#include <string_view>

namespace vantora {

enum class LinkSide { left, right, top, bottom };

inline constexpr LinkSide allLinkSides[] = {LinkSide::left, LinkSide::right, LinkSide::top, LinkSide::bottom};

constexpr std::string_view rawValue(LinkSide side) {
    switch (side) {
    case LinkSide::left: return "left";
    case LinkSide::right: return "right";
    case LinkSide::top: return "top";
    case LinkSide::bottom: return "bottom";
    }
    return "left";
}

// Accepts exactly "left", "right", "top" and "bottom".
constexpr std::optional<LinkSide> linkSideFromRaw(std::string_view raw) {
    for (LinkSide side : allLinkSides) {
        if (rawValue(side) == raw) return side;
    }
    return std::nullopt;
}

// True for left and right: a link leaves or enters those sides horizontally.
constexpr bool isHorizontal(LinkSide side) { return side == LinkSide::left || side == LinkSide::right; }

// The outward unit vector of the side (y grows downwards).
struct SideTangent {
    double dx;
    double dy;
};
constexpr SideTangent tangent(LinkSide side) {
    switch (side) {
    case LinkSide::left: return {-1, 0};
    case LinkSide::right: return {1, 0};
    case LinkSide::top: return {0, -1};
    case LinkSide::bottom: return {0, 1};
    }
    return {0, 0};
}

} // namespace vantora
