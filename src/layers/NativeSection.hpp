#pragma once
// A section as the section layer draws it: a value the canvas projects from the store (see
// CanvasProjection::projectSections), and the geometry of its border (edges, bands, title,
// resizing). No GTK.

#include "platform/Geometry.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

struct NativeSection {
    std::string id;
    std::string name;
    Rect worldRect;
    bool selected = false;
    std::optional<std::string> referenceLabel;
    bool hasTask = false;
    friend bool operator==(const NativeSection&, const NativeSection&) = default;

    // What the title shows: the name, " · ★ " and the reference label, " · Task".
    std::string titleText() const {
        std::string text = name;
        if (referenceLabel) text += " · ★ " + *referenceLabel;
        if (hasTask) text += " · Task";
        return text;
    }
};

// The part of a section's border being dragged; no edge (nothing) moves the whole section.
enum class SectionEdge { left, right, top, bottom, topLeft, topRight, bottomLeft, bottomRight };

namespace SectionGeometry {

// The bands along a section's outline are this wide (half outside, half inside).
inline constexpr double band = 12;
// A section keeps at least this size in world units when drawn or resized.
inline constexpr double minimumWidth = 120;
inline constexpr double minimumHeight = 80;

inline bool hasLeft(SectionEdge e) { return e == SectionEdge::left || e == SectionEdge::topLeft || e == SectionEdge::bottomLeft; }
inline bool hasRight(SectionEdge e) { return e == SectionEdge::right || e == SectionEdge::topRight || e == SectionEdge::bottomRight; }
inline bool hasTop(SectionEdge e) { return e == SectionEdge::top || e == SectionEdge::topLeft || e == SectionEdge::topRight; }
inline bool hasBottom(SectionEdge e) {
    return e == SectionEdge::bottom || e == SectionEdge::bottomLeft || e == SectionEdge::bottomRight;
}

// Moves the rectangle by (dx, dy) without an edge; otherwise moves only the dragged sides, each
// stopping where the rectangle would get smaller than the minimum. The opposite side stays.
inline Rect apply(std::optional<SectionEdge> edge, const Rect& rect, double dx, double dy, double minWidth,
                  double minHeight) {
    if (!edge) return rect.offsetBy(dx, dy);
    double minX = rect.minX(), maxX = rect.maxX(), minY = rect.minY(), maxY = rect.maxY();
    if (hasLeft(*edge)) minX = std::min(minX + dx, maxX - minWidth);
    if (hasRight(*edge)) maxX = std::max(maxX + dx, minX + minWidth);
    if (hasTop(*edge)) minY = std::min(minY + dy, maxY - minHeight);
    if (hasBottom(*edge)) maxY = std::max(maxY + dy, minY + minHeight);
    return {minX, minY, maxX - minX, maxY - minY};
}

// The edge under a point of a border view of width × height (its own coordinates): bands of
// 12 points along each side, corners where two bands meet; nothing inside.
inline std::optional<SectionEdge> edgeAt(Point p, double width, double height) {
    const bool top = p.y <= band, bottom = p.y >= height - band;
    const bool left = p.x <= band, right = p.x >= width - band;
    if (top || bottom) {
        if (left) return top ? SectionEdge::topLeft : SectionEdge::bottomLeft;
        if (right) return top ? SectionEdge::topRight : SectionEdge::bottomRight;
        return top ? SectionEdge::top : SectionEdge::bottom;
    }
    if (left) return SectionEdge::left;
    if (right) return SectionEdge::right;
    return std::nullopt;
}

// The section's rectangle on screen.
inline Rect screenRect(const Rect& world, double scale, double px, double py) {
    return {world.minX() * scale + px, world.minY() * scale + py, (world.maxX() - world.minX()) * scale,
            (world.maxY() - world.minY()) * scale};
}
inline double cornerRadius(double scale) { return std::min(std::max(16 * scale, 4.0), 16.0); }
// The border view's frame: the screen rectangle grown by half a band on every side.
inline Rect borderFrame(const Rect& screen) { return screen.insetBy(-band / 2, -band / 2); }
// The title's frame: 22 high, its bottom 6 points above the top edge; its width the label's
// natural width + 8, at least 60, at most the section's width (but never under 60).
inline Rect titleFrame(const Rect& screen, double labelWidth) {
    const double width = std::min(std::max(labelWidth + 8, 60.0), std::max(screen.width, 60.0));
    return {screen.x, screen.y - 28, width, 22};
}

} // namespace SectionGeometry

} // namespace vantora

namespace vantora {

// A section's context menu as the canvas builds it; the section layer shows it and hands the
// chosen item back. No GTK.
struct SectionMenuItem {
    enum class Action { none, separator, rename, selectFrames, editTask, removeSection, setReference };
    std::string title;
    Action action = Action::none;
    // What the item acts on: the section id, and for a reference the frame id after it.
    std::vector<std::string> represented;
    bool enabled = true;
    bool checked = false;
    std::vector<SectionMenuItem> submenu;

    static SectionMenuItem separator() { return {{}, Action::separator, {}, true, false, {}}; }
    friend bool operator==(const SectionMenuItem&, const SectionMenuItem&) = default;
};
using SectionMenu = std::vector<SectionMenuItem>;

} // namespace vantora
