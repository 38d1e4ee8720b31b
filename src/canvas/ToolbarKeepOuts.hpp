#pragma once
// What the toolbars of the cards on screen must not cover, indexed for placing many toolbars at
// once (FrameLayerView::placeToolbars). Each rectangle has an owner (the card it keeps clear,
// or none) and a rank; a query visits, in rank order, every rectangle that meets the query and
// is not the asker's own, so a toolbar's place is what a walk over every rectangle in that
// order would give, at the cost of the rectangles near it. The index is a grid of square cells:
// a rectangle is listed in each cell it meets, and one that meets too many cells (a card far
// larger than the screen) is visited by every query.

#include "platform/Geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vantora {

class ToolbarKeepOuts {
public:
    static constexpr double cellSide = 256;          // points
    static constexpr std::size_t maximumCells = 64;  // per rectangle, beyond which it is visited always

    // Empties the index (keeping its storage).
    void clear();
    // Adds `rect` (owner 0: nobody's). Ranks order the visits of a query (lower first).
    void add(const Rect& rect, std::uintptr_t owner, std::uint64_t rank);
    // The rectangles meeting `area` whose owner is not `asker`, in rank order (equal ranks in the
    // order added). The list is valid until the next call.
    const std::vector<Rect>& near(const Rect& area, std::uintptr_t asker);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Rect rect;
        std::uintptr_t owner;
        std::uint64_t rank;
    };
    static std::int64_t cellKey(std::int64_t cx, std::int64_t cy) { return (cx << 32) ^ (cy & 0xffffffff); }
    // The cell range of a rectangle; false when it is not finite or meets too many cells.
    static bool cellRange(const Rect& rect, std::int64_t& x0, std::int64_t& y0, std::int64_t& x1, std::int64_t& y1);

    std::vector<Entry> entries_;
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> cells_;
    std::vector<std::uint32_t> everywhere_;  // visited by every query
    std::vector<std::uint32_t> found_;
    std::vector<std::uint32_t> seen_;  // per entry: the query that last took it
    std::uint32_t query_ = 0;
    std::vector<Rect> result_;
};

} // namespace vantora
