/*
 * Computes new origins for the align, distribute and tidy-up commands and a new frame order for
 * the stacking commands, returning results without touching its inputs. positions() is the way in
 * for arrangements: it turns away fewer than two frames, hands tidy up and the two distributions
 * to their own routines, and aligns the rest against the box around all the frames. Titles, keys,
 * symbols and minimum counts come from one table, info(). Shortcut labels are looked up by a
 * command's index in its list of all commands, so reordering that list changes which label a
 * command gets. reordered() knows only ids.
 */
#include "frames/FrameArrangement.hpp"

#include "platform/Shortcuts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantora {

namespace {

// One row of the command table. The views point at string literals, so they stay valid for the
// whole run. `control` adds Control to the Option that each arrangement uses, which tells the two
// "h" commands and the two "v" commands apart.
struct ArrangementInfo {
    std::string_view title;
    std::string_view key;
    bool control;
    std::string_view symbol;
    int minimum;
};

constexpr ArrangementInfo info(FrameArrangement a) {
    switch (a) {
    case FrameArrangement::left: return {"Align Left", "a", false, "align.horizontal.left", 2};
    case FrameArrangement::horizontalCenter: return {"Align Horizontal Centers", "h", false, "align.horizontal.center", 2};
    case FrameArrangement::right: return {"Align Right", "d", false, "align.horizontal.right", 2};
    case FrameArrangement::top: return {"Align Top", "w", false, "align.vertical.top", 2};
    case FrameArrangement::verticalCenter: return {"Align Vertical Centers", "v", false, "align.vertical.center", 2};
    case FrameArrangement::bottom: return {"Align Bottom", "s", false, "align.vertical.bottom", 2};
    case FrameArrangement::horizontalSpacing: return {"Distribute Horizontally", "h", true, "distribute.horizontal.center", 3};
    case FrameArrangement::verticalSpacing: return {"Distribute Vertically", "v", true, "distribute.vertical.center", 3};
    case FrameArrangement::tidyUp: return {"Tidy Up", "t", true, "square.grid.2x2", 2};
    }
    // A value from outside the enumeration gets the first row, so callers need no failure path.
    return {"Align Left", "a", false, "align.horizontal.left", 2};
}

// Nearest whole number, halves away from zero.
double roundHalfAway(double v) { return std::round(v); }

struct Bounds {
    double minX, minY, maxX, maxY;
};

// The edges start at opposite infinities so the first frame sets all four. An empty list would
// leave them infinite, so callers check the frame count first. Spans 10–50 and 30–100 in x give 10
// and 100.
Bounds boundsOf(std::span<const FrameModel> frames) {
    Bounds b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const FrameModel& f : frames) {
        b.minX = std::min(b.minX, f.x);
        b.minY = std::min(b.minY, f.y);
        b.maxX = std::max(b.maxX, f.x + f.w);
        b.maxY = std::max(b.maxY, f.y + f.h);
    }
    return b;
}

// Spaces frames evenly along one axis while the first and last stay put. With x and width 0/10,
// 20/30 and 90/10, the span is 100, the widths sum to 50 and the gap is 50 / 2 = 25, so the
// origins become 0, 35 and 90.
std::map<std::string, Point> distribute(std::span<const FrameModel> frames, bool horizontal) {
    const size_t n = frames.size();
    if (n <= 2) return {};
    auto coordinate = [horizontal](const FrameModel* f) { return horizontal ? f->x : f->y; };
    auto size = [horizontal](const FrameModel* f) { return horizontal ? f->w : f->h; };

    std::vector<const FrameModel*> sorted;
    sorted.reserve(n);
    for (const FrameModel& f : frames) sorted.push_back(&f);
    // Equal coordinates fall back to the id, so the result does not depend on the caller's order.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const FrameModel* a, const FrameModel* b) {
        if (coordinate(a) != coordinate(b)) return coordinate(a) < coordinate(b);
        return a->id < b->id;
    });

    const double start = coordinate(sorted.front());
    // The span ends at the far edge of the frame that starts last, even when an earlier, larger
    // frame reaches beyond it.
    const double end = coordinate(sorted.back()) + size(sorted.back());
    double sum = 0;
    for (const FrameModel* f : sorted) sum += size(f);
    // The gap turns negative when the frames need more room than the span has. Three 50-wide
    // frames at 0, 10 and 50 give (100 − 150) / 2 = −25 and overlap evenly at 0, 25 and 50.
    const double gap = (end - start - sum) / static_cast<double>(n - 1);

    std::map<std::string, Point> result;
    double p = start;
    for (size_t i = 0; i < n; ++i) {
        const FrameModel* f = sorted[i];
        // The last frame keeps its place exactly; the running sum could drift from it by a unit
        // in the last place.
        const double at = i + 1 == n ? coordinate(f) : p;
        result[f->id] = horizontal ? Point{at, f->y} : Point{f->x, at};
        p += size(f) + gap;
    }
    return result;
}

} // namespace

std::string_view rawValue(FrameArrangement a) { return info(a).title; }

// Searches the same titles that rawValue() hands out, so the two directions cannot drift apart.
// The match is exact, including case.
std::optional<FrameArrangement> frameArrangementFromRaw(std::string_view raw) {
    for (FrameArrangement a : allFrameArrangements) {
        if (rawValue(a) == raw) return a;
    }
    return std::nullopt;
}

std::string_view keyEquivalent(FrameArrangement a) { return info(a).key; }

KeyModifiers keyModifiers(FrameArrangement a) { return {.command = false, .option = true, .control = info(a).control}; }

// The search cannot miss for a named arrangement, since the array lists all nine; tidyUp, for
// instance, gives index 8.
std::string shortcutLabel(FrameArrangement a) {
    const auto index = std::find(allFrameArrangements.begin(), allFrameArrangements.end(), a) - allFrameArrangements.begin();
    return shortcutLabel("arrangeFrames", static_cast<int>(index));
}

std::string shortcutLabel(FrameStacking s) {
    const auto index = std::find(allFrameStackings.begin(), allFrameStackings.end(), s) - allFrameStackings.begin();
    return shortcutLabel("restackFrames", static_cast<int>(index));
}

std::string_view symbolName(FrameArrangement a) { return info(a).symbol; }

int minimumSelection(FrameArrangement a) { return info(a).minimum; }

std::map<std::string, Point> positions(FrameArrangement arrangement, std::span<const FrameModel> frames) {
    if (frames.size() < 2) return {};
    switch (arrangement) {
    case FrameArrangement::tidyUp: return tidyPositions(frames);
    case FrameArrangement::horizontalSpacing: return distribute(frames, true);
    case FrameArrangement::verticalSpacing: return distribute(frames, false);
    default: break;
    }
    // The box is taken once from the original rectangles, so no frame's new place influences
    // another's.
    const Bounds b = boundsOf(frames);
    std::map<std::string, Point> result;
    for (const FrameModel& f : frames) {
        // Starting from the present origin keeps the axis that the command does not align.
        Point origin{f.x, f.y};
        switch (arrangement) {
        case FrameArrangement::left: origin.x = b.minX; break;
        // Centres the frame on the middle of the box: in a box from 0 to 100, a frame 40 wide goes
        // to (0 + 100 − 40) / 2 = 30.
        case FrameArrangement::horizontalCenter: origin.x = (b.minX + b.maxX - f.w) * 0.5; break;
        case FrameArrangement::right: origin.x = b.maxX - f.w; break;
        case FrameArrangement::top: origin.y = b.minY; break;
        case FrameArrangement::verticalCenter: origin.y = (b.minY + b.maxY - f.h) * 0.5; break;
        case FrameArrangement::bottom: origin.y = b.maxY - f.h; break;
        default: break;
        }
        result[f.id] = origin;
    }
    return result;
}

// Fills a grid row by row from the top-left corner of the frames' present box. The column count
// follows the box's shape, and the frames' present positions decide who goes in which row and
// column.
std::map<std::string, Point> tidyPositions(std::span<const FrameModel> frames) {
    const size_t n = frames.size();
    if (n < 2) return {};
    const Bounds box = boundsOf(frames);
    double maxW = -std::numeric_limits<double>::infinity(), maxH = -std::numeric_limits<double>::infinity();
    for (const FrameModel& f : frames) {
        maxW = std::max(maxW, f.w);
        maxH = std::max(maxH, f.h);
    }
    // At least 1, so that H / W below never divides by zero.
    const double W = std::max(maxW, 1.0), H = std::max(maxH, 1.0);

    double gap = roundHalfAway(std::min(W, H) * 0.08);
    // Eight percent of the smaller side, held between 16 and 80: a side of 100 gives 8 and so 16,
    // 400 gives 32, 2000 gives 160 and so 80.
    gap = gap < 16 ? 16 : std::min(gap, 80.0);

    const double width = box.maxX - box.minX, height = box.maxY - box.minY;
    // A box less than 1 high uses its width alone, which avoids dividing by almost nothing. The
    // floor of 0.01 on the next line keeps the square root's input positive.
    double aspect = height >= 1 ? width / height : width;
    aspect = std::isnan(aspect) ? 0.01 : std::max(aspect, 0.01);

    // The column count is clamped to [1, n] while still a floating-point value, so the
    // conversion below is always in range (a value that is not a number gives 1).
    const double wanted = roundHalfAway(std::sqrt((H / W) * aspect * static_cast<double>(n)));
    // Six equal squares spread over a 600 × 400 box want sqrt(1 × 1.5 × 6) = 3 columns, which
    // makes two rows.
    const double clamped = std::isnan(wanted) ? 1.0 : std::min(std::max(wanted, 1.0), static_cast<double>(n));
    const auto columns = static_cast<size_t>(clamped);

    std::vector<const FrameModel*> sorted;
    sorted.reserve(n);
    for (const FrameModel& f : frames) sorted.push_back(&f);
    // Ordering by vertical centre rather than top edge keeps a short frame in line with a tall
    // neighbour it is centred on.
    std::stable_sort(sorted.begin(), sorted.end(), [](const FrameModel* a, const FrameModel* b) {
        const double ca = a->y + a->h * 0.5, cb = b->y + b->h * 0.5;
        if (ca != cb) return ca < cb;
        return a->x < b->x;
    });

    std::vector<std::vector<const FrameModel*>> rows;
    // Cuts the sorted list into rows. `columns` is at least 1, so the loop advances, and the last
    // row may be shorter than the others.
    for (size_t i = 0; i < n; i += columns) {
        rows.emplace_back(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                          sorted.begin() + static_cast<std::ptrdiff_t>(std::min(n, i + columns)));
        std::stable_sort(rows.back().begin(), rows.back().end(), [](const FrameModel* a, const FrameModel* b) {
            if (a->x != b->x) return a->x < b->x;
            return a->id < b->id;
        });
    }

    // The first row is always full because `columns` is at most n, so each column receives a real
    // width and no infinity remains.
    std::vector<double> columnWidths(columns, -std::numeric_limits<double>::infinity());
    std::vector<double> rowHeights(rows.size(), -std::numeric_limits<double>::infinity());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t j = 0; j < rows[r].size(); ++j) {
            columnWidths[j] = std::max(columnWidths[j], rows[r][j]->w);
            rowHeights[r] = std::max(rowHeights[r], rows[r][j]->h);
        }
    }

    std::map<std::string, Point> result;
    // Each step is the widest frame of the column or the tallest of the row plus the gap, so cells
    // do not overlap. A first column with widths 100 and 60 and a gap of 16 puts the second column
    // 116 from the left edge.
    double y = box.minY;
    for (size_t r = 0; r < rows.size(); ++r) {
        double x = box.minX;
        for (size_t j = 0; j < rows[r].size(); ++j) {
            result[rows[r][j]->id] = {x, y};
            x += columnWidths[j] + gap;
        }
        y += rowHeights[r] + gap;
    }
    return result;
}

// ---- Stacking ------------------------------------------------------------------------------

std::string_view rawValue(FrameStacking s) {
    switch (s) {
    case FrameStacking::bringForward: return "Bring Forward";
    case FrameStacking::sendBackward: return "Send Backward";
    case FrameStacking::bringToFront: return "Bring to Front";
    case FrameStacking::sendToBack: return "Send to Back";
    }
    return "Bring Forward";
}

std::optional<FrameStacking> frameStackingFromRaw(std::string_view raw) {
    for (FrameStacking s : allFrameStackings) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

// The bracket gives only the direction; Option, set in keyModifiers(), separates one step from all
// the way.
std::string_view keyEquivalent(FrameStacking s) {
    return s == FrameStacking::bringForward || s == FrameStacking::bringToFront ? "]" : "[";
}

KeyModifiers keyModifiers(FrameStacking s) {
    const bool allTheWay = s == FrameStacking::bringToFront || s == FrameStacking::sendToBack;
    return {.command = true, .option = allTheWay, .control = false};
}

std::vector<std::string> reordered(FrameStacking stacking, std::span<const std::string> order,
                                   const std::set<std::string>& selected) {
    std::vector<std::string> r(order.begin(), order.end());
    // Flags move together with their ids below. They are char because the elements of vector<bool>
    // are proxies that std::swap cannot take as ordinary references.
    std::vector<char> isSelected(r.size());
    bool any = false;
    for (size_t i = 0; i < r.size(); ++i) {
        isSelected[i] = selected.contains(r[i]);
        any = any || isSelected[i];
    }
    // An empty order leaves here too, so n − 1 below cannot wrap around.
    if (!any) return r;
    const size_t n = r.size();
    switch (stacking) {
    case FrameStacking::bringForward:
        // Going from front to back lets a run move as a block: with B and C selected, a B C
        // becomes B a C and then B C a. A selected frame already in front stays, and one right
        // behind it does not overtake it.
        for (size_t i = 1; i < n; ++i) {
            if (isSelected[i] && !isSelected[i - 1]) {
                std::swap(r[i - 1], r[i]);
                std::swap(isSelected[i - 1], isSelected[i]);
            }
        }
        return r;
    case FrameStacking::sendBackward:
        // The mirror image, from the back. The test before the decrement makes i run from n − 2
        // down to 0 without wrapping.
        for (size_t i = n - 1; i-- > 0;) {
            if (isSelected[i] && !isSelected[i + 1]) {
                std::swap(r[i], r[i + 1]);
                std::swap(isSelected[i], isSelected[i + 1]);
            }
        }
        return r;
    case FrameStacking::bringToFront:
    case FrameStacking::sendToBack: {
        std::vector<std::string> front, back;
        // Splits the order while keeping the sequence inside both parts. With B and D selected, a
        // B c D becomes B D a c for the front and, after the swap, a c B D for the back.
        for (size_t i = 0; i < n; ++i) (isSelected[i] ? front : back).push_back(r[i]);
        if (stacking == FrameStacking::sendToBack) std::swap(front, back);
        front.insert(front.end(), back.begin(), back.end());
        return front;
    }
    }
    return r;
}

} // namespace vantora
