/*
 * Indexes rectangles in a grid of square cells so that a query looks at nearby ones instead of the
 * whole list. Adding stores an entry and puts its index into the cells it covers, or into
 * everywhere_ when the grid cannot take it. A query gathers indices from both, drops repeats, the
 * asker's own entries and those that do not intersect, then sorts the rest. The result lives in a
 * member that the next query overwrites, so callers must copy what they want to keep.
 */
#include "canvas/ToolbarKeepOuts.hpp"

#include <algorithm>
#include <cmath>

namespace vantora {

void ToolbarKeepOuts::clear() {
    entries_.clear();
    // Empties the lists but keeps the cells, so refilling the same area can reuse them.
    for (auto& [key, list] : cells_) list.clear();
    everywhere_.clear();
    seen_.clear();
}

bool ToolbarKeepOuts::cellRange(const Rect& rect, std::int64_t& x0, std::int64_t& y0, std::int64_t& x1, std::int64_t& y1) {
    // Bounds the cell numbers so that the casts to 64-bit integers below stay in range.
    const double limit = 1.0e12;
    const double a = std::floor(rect.minX() / cellSide), b = std::floor(rect.minY() / cellSide);
    const double c = std::floor(rect.maxX() / cellSide), d = std::floor(rect.maxY() / cellSide);
    for (double v : {a, b, c, d}) {
        if (!std::isfinite(v) || std::abs(v) > limit) return false;
    }
    // Counted in doubles, before the casts, to avoid integer overflow. Both ends are included:
    // columns 2 to 4 and rows 1 to 2 make 3 × 2 = 6 cells.
    if ((c - a + 1) * (d - b + 1) > static_cast<double>(maximumCells)) return false;
    x0 = static_cast<std::int64_t>(a), y0 = static_cast<std::int64_t>(b);
    x1 = static_cast<std::int64_t>(c), y1 = static_cast<std::int64_t>(d);
    return true;
}

void ToolbarKeepOuts::add(const Rect& rect, std::uintptr_t owner, std::uint64_t rank) {
    const auto index = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({rect, owner, rank});
    // Zero means not yet seen, as a running query's number is never zero.
    seen_.push_back(0);
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!cellRange(rect, x0, y0, x1, y1)) {
        everywhere_.push_back(index);
        return;
    }
    for (std::int64_t cy = y0; cy <= y1; ++cy) {
        for (std::int64_t cx = x0; cx <= x1; ++cx) cells_[cellKey(cx, cy)].push_back(index);
    }
}

const std::vector<Rect>& ToolbarKeepOuts::near(const Rect& area, std::uintptr_t asker) {
    found_.clear();
    result_.clear();
    if (++query_ == 0) {  // wrapped: forget every mark
        std::fill(seen_.begin(), seen_.end(), 0);
        query_ = 1;
    }
    auto take = [&](std::uint32_t index) {
        if (seen_[index] == query_) return;
        // Marked before the tests below, so an entry spanning several cells is tested once per
        // query even when it is rejected.
        seen_[index] = query_;
        const Entry& entry = entries_[index];
        // An asker of 0 excludes nobody.
        if (asker != 0 && entry.owner == asker) return;
        if (!area.intersects(entry.rect)) return;
        found_.push_back(index);
    };
    for (std::uint32_t index : everywhere_) take(index);
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (cellRange(area, x0, y0, x1, y1)) {
        for (std::int64_t cy = y0; cy <= y1; ++cy) {
            for (std::int64_t cx = x0; cx <= x1; ++cx) {
                auto cell = cells_.find(cellKey(cx, cy));
                if (cell == cells_.end()) continue;
                for (std::uint32_t index : cell->second) take(index);
            }
        }
    } else {
        // A query too large for the grid looks at everything.
        for (std::uint32_t index = 0; index < entries_.size(); ++index) take(index);
    }
    std::sort(found_.begin(), found_.end(), [&](std::uint32_t a, std::uint32_t b) {
        // Lower ranks come first and equal ranks keep the order of adding, so the result does not
        // depend on which cell was visited first.
        if (entries_[a].rank != entries_[b].rank) return entries_[a].rank < entries_[b].rank;
        return a < b;
    });
    result_.reserve(found_.size());
    for (std::uint32_t index : found_) result_.push_back(entries_[index].rect);
    return result_;
}

} // namespace vantora
