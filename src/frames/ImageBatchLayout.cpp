/*
 * Lays a batch of cards out as a row-by-row grid around a point and returns one top-left position
 * per frame, in input order. Card sizes set the column count, then column widths and row heights,
 * which give the size of the whole block. The block is tested as one rectangle against the cards
 * to avoid and, on a collision, moved as a whole to one side of them all. Positions are handed out
 * last, from the block's final corner.
 */
#include "frames/ImageBatchLayout.hpp"

#include "frames/CardGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantora::ImageBatchLayout {

std::vector<Point> positions(std::span<const FrameModel> frames, Point centeredAt, double availableWidth,
                             std::span<const FrameModel> avoiding) {
    const size_t n = frames.size();
    if (n == 0) return {};

    std::vector<Size> sizes;
    sizes.reserve(n);
    double maxCardWidth = -std::numeric_limits<double>::infinity();
    for (const FrameModel& f : frames) {
        sizes.push_back(CardGeometry::cardSize(f.w, f.h));
        maxCardWidth = std::max(maxCardWidth, sizes.back().width);
    }

    // How many of the widest cards, each with one gap, fit into the width plus one gap. The
    // count is limited while still a floating-point value so that the conversion is in range.
    const double fit = std::trunc(std::max(availableWidth + spacing, 1.0) / std::max(maxCardWidth + spacing, 1.0));
    // Caps the grid near a square however wide the space is: 5 frames get at most 3 columns, hence
    // 2 rows.
    const auto squareSide = static_cast<double>(static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(n)))));
    // At least one column, also for a NaN fit, so the divisions by the column count below stay
    // valid.
    double columnCount = std::isnan(fit) ? 1.0 : std::max(fit, 1.0);
    columnCount = std::min(columnCount, squareSide);
    columnCount = std::min(columnCount, static_cast<double>(n));
    const auto columns = static_cast<size_t>(columnCount);
    const size_t rows = (n + columns - 1) / columns;

    std::vector<double> columnWidths(columns, 0.0), rowHeights(rows, 0.0);
    std::vector<bool> columnSeen(columns, false), rowSeen(rows, false);
    for (size_t i = 0; i < n; ++i) {
        const size_t r = i / columns, c = i % columns;
        columnWidths[c] = columnSeen[c] ? std::max(columnWidths[c], sizes[i].width) : sizes[i].width;
        rowHeights[r] = rowSeen[r] ? std::max(rowHeights[r], sizes[i].height) : sizes[i].height;
        columnSeen[c] = rowSeen[r] = true;
    }
    double totalWidth = 0, totalHeight = 0;
    for (double w : columnWidths) totalWidth += w;
    for (double h : rowHeights) totalHeight += h;
    totalWidth += static_cast<double>(columns - 1) * spacing;
    totalHeight += static_cast<double>(rows - 1) * spacing;

    // Centred on the point, rounded to whole units (halves away from zero).
    double x0 = std::round(centeredAt.x - totalWidth * 0.5);
    double y0 = std::round(centeredAt.y - totalHeight * 0.5);

    const Rect block{x0, y0, totalWidth, totalHeight};
    bool collides = false;
    for (const FrameModel& f : avoiding) {
        // Growing each card by the spacing makes a block that merely comes too close count as a
        // collision.
        const Rect grown = CardGeometry::cardRect(f.x, f.y, f.w, f.h).insetBy(-spacing, -spacing);
        if (block.intersects(grown)) {
            collides = true;
            break;
        }
    }
    if (collides) {
        // A collision implies that avoiding has a first element. Starting from its rectangle keeps
        // the origin out of the union.
        Rect all = CardGeometry::cardRect(avoiding[0].x, avoiding[0].y, avoiding[0].w, avoiding[0].h);
        for (const FrameModel& f : avoiding.subspan(1)) all = all.unionWith(CardGeometry::cardRect(f.x, f.y, f.w, f.h));
        // Each candidate lies one spacing beyond the union of all avoided cards, so no second
        // collision test is needed.
        const Point candidates[] = {
            {all.maxX() + spacing, y0},
            {all.minX() - spacing - totalWidth, y0},
            {x0, all.maxY() + spacing},
            {x0, all.minY() - spacing - totalHeight},
        };
        const Point* best = nullptr;
        double bestDistance = 0;
        for (const Point& c : candidates) {
            const double d = std::hypot(c.x - x0, c.y - y0);
            // The shortest move wins; on a tie the earlier candidate stays.
            if (!best || d < bestDistance) {
                best = &c;
                bestDistance = d;
            }
        }
        x0 = best->x;
        y0 = best->y;
    }

    std::vector<Point> result(n);
    double y = y0;
    for (size_t r = 0; r < rows; ++r) {
        double x = x0;
        for (size_t c = 0; c < columns; ++c) {
            const size_t i = r * columns + c;
            // The last row may be short: with 5 frames in 3 columns, index 5 ends it.
            if (i >= n) break;
            result[i] = {x, y};
            x += columnWidths[c] + spacing;
        }
        y += rowHeights[r] + spacing;
    }
    return result;
}

} // namespace vantora::ImageBatchLayout
