/*
 * Turns pointer positions into frame positions, sizes, selections and viewports. The functions
 * keep nothing between calls: a drag or resize works from the values recorded at the press, and
 * the caller holds that state and stores each result in it. For a frame drag, beginFrameDrag
 * records the origins, snapScene builds the snap geometry from them, updateFrameDrag gives the
 * pressed frame's position, and frameDragTargets spreads the resulting offset over the moved
 * frames. Marquee rectangles pass through worldRect before they are compared with frames, and the
 * zoom commands return a complete viewport to apply.
 */
#include "canvas/CanvasGestures.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vantora::CanvasGestures {

// --- Frame drag ---------------------------------------------------------------------------

std::optional<FrameDragState> beginFrameDrag(const std::string& id, Point start, const std::vector<FrameModel>& frames,
                                             const std::vector<std::string>& selection, bool deselectOnClick) {
    if (std::find(selection.begin(), selection.end(), id) == selection.end()) return std::nullopt;
    const FrameModel* pressed = nullptr;
    FrameDragState state;
    state.id = id;
    state.startClient = start;
    state.deselectOnClick = deselectOnClick;
    // The views point into the strings of `selection`, which outlives this local set.
    const std::unordered_set<std::string_view> selected(selection.begin(), selection.end());
    for (const auto& frame : frames) {
        if (frame.id == id && !pressed) pressed = &frame;
        // When an id occurs twice the first frame counts, as for `pressed`. `origins` and `order`
        // are filled together and so hold the same ids, which frameDragTargets relies on.
        if (!selected.contains(frame.id) || state.origins.contains(frame.id)) continue;
        state.origins.emplace(frame.id, Point{frame.x, frame.y});
        state.order.push_back(frame.id);
    }
    // The id can still be selected although no frame carries it any more.
    if (!pressed) return std::nullopt;
    // Current starts equal to the anchor, so moved() is false and offset() is zero until the
    // caller stores a step.
    state.anchorX = state.currentX = pressed->x;
    state.anchorY = state.currentY = pressed->y;
    return state;
}

// Dragged cards are taken at their origins, not where they are now, because updateFrameDrag
// applies the whole distance since the press. Live positions would count the movement twice.
// Dragged cards are also kept out of the targets, so the group cannot snap to itself.
SnapScene snapScene(const FrameDragState& state, const std::vector<FrameModel>& frames) {
    SnapScene scene;
    std::vector<Rect> targets;
    targets.reserve(frames.size());
    for (const auto& frame : frames) {
        auto origin = state.origins.find(frame.id);
        if (origin == state.origins.end()) {
            targets.push_back(frame.cardRect());
            continue;
        }
        const Rect card{origin->second.x, origin->second.y, frame.w + FrameModel::chromeWidth,
                        frame.h + FrameModel::chromeHeight};
        // The first dragged card starts the union; with none found `moving` stays empty and no
        // snapping takes place.
        scene.moving = scene.moving ? scene.moving->unionWith(card) : card;
    }
    scene.targets = FrameSnapping::Targets(std::move(targets));
    return scene;
}

std::optional<FrameDragStep> updateFrameDrag(const FrameDragState& state, Point canvasPoint, double scale,
                                             const std::vector<FrameModel>& frames, bool snap, bool altHeld) {
    return updateFrameDrag(state, canvasPoint, scale, snapScene(state, frames), snap, altHeld);
}

std::optional<FrameDragStep> updateFrameDrag(const FrameDragState& state, Point canvasPoint, double scale,
                                             const SnapScene& scene, bool snap, bool altHeld) {
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!(scale > 0)) return std::nullopt;
    FrameDragStep step;
    // Measured from the press, not from the previous step, so rounding and snapping do not add up.
    // A pointer 60 points to the right at scale 0.5 gives 120 world units.
    Point delta{(canvasPoint.x - state.startClient.x) / scale, (canvasPoint.y - state.startClient.y) / scale};
    // Multiplying by the scale turns the world delta back into screen points, so the threshold
    // feels the same at every zoom. At scale 0.5 a delta of 4 world units is 2 points, which does
    // not snap yet.
    if (snap && !altHeld && scene.moving && scale * std::hypot(delta.x, delta.y) >= snapStartDistance) {
        FrameSnapping::Result result = scene.targets.snap(*scene.moving, delta, scale);
        delta = result.delta;
        step.guides = std::move(result.guides);
    }
    // The state is not changed here; frameDragTargets sees this position only once the caller has
    // written it to currentX and currentY.
    step.current = {state.anchorX + delta.x, state.anchorY + delta.y};
    return step;
}

std::vector<std::pair<std::string, Point>> frameDragTargets(const FrameDragState& state) {
    const Point offset = state.offset();
    std::vector<std::pair<std::string, Point>> targets;
    targets.reserve(state.order.size());
    for (const auto& id : state.order) {
        // at() throws for an id without an origin, so code that changes `order` must change
        // `origins` too.
        const Point origin = state.origins.at(id);
        targets.emplace_back(id, Point{origin.x + offset.x, origin.y + offset.y});
    }
    return targets;
}

// --- Frame resize -------------------------------------------------------------------------

double resizeSide(double value) {
    // std::max would return the NaN, since comparing it with the minimum is false, so it has to be
    // replaced first.
    if (std::isnan(value)) value = minimumResizeSide;
    value = std::max(value, minimumResizeSide);
    return std::round(value);  // halves away from zero
}

std::optional<Size> resizedSize(const FrameResizeState& state, Point canvasPoint, double scale) {
    if (!(scale > 0)) return std::nullopt;
    // The "bottom" width still goes through resizeSide: an anchorW of 320.4 comes back as 320.
    const double width = state.mode == "bottom" ? state.anchorW : state.anchorW + (canvasPoint.x - state.startClient.x) / scale;
    const double height = state.anchorH + (canvasPoint.y - state.startClient.y) / scale;
    return Size{resizeSide(width), resizeSide(height)};
}

// --- Pan ----------------------------------------------------------------------------------

ViewportModel pannedViewport(const PanDragState& state, Point client, const ViewportModel& current) {
    // Window and canvas grow the same way here (both y down).
    return current.withPan(state.anchorPanX + (client.x - state.startClient.x),
                           state.anchorPanY + (client.y - state.startClient.y));
}

// --- Marquee ------------------------------------------------------------------------------

Rect normalizedRect(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
}

// Inverts canvas = world × scale + pan. With pan 50 and scale 2, canvas 250 is world 100. The
// scale must not be zero, as nothing here checks it.
Point worldPoint(Point canvasPoint, const ViewportModel& viewport) {
    return {(canvasPoint.x - viewport.panX) / viewport.scale, (canvasPoint.y - viewport.panY) / viewport.scale};
}

Rect worldRect(const Rect& canvasRect, const ViewportModel& viewport) {
    const Point a = worldPoint({canvasRect.minX(), canvasRect.minY()}, viewport);
    const Point b = worldPoint({canvasRect.maxX(), canvasRect.maxY()}, viewport);
    return normalizedRect(a, b);
}

namespace {

// Whether [a0, a0 + aw] and [b0, b0 + bw] (bw > 0) overlap: open intervals overlap, or a
// point-sized a lies strictly inside b.
bool spansMeet(double a0, double aw, double b0, double bw) {
    // A page without extent is never met, and a NaN extent is refused as well.
    if (!(bw > 0)) return false;
    // Strict comparisons mean that touching edges do not count: a marquee over 0 to 100 misses a
    // page over 100 to 200.
    if (aw > 0) return a0 < b0 + bw && b0 < a0 + aw;
    return aw == 0 && a0 > b0 && a0 < b0 + bw;
}

} // namespace

// Both rectangles are normalised because spansMeet expects extents that are not negative. A page
// at x 100 with width -40 is tested as 60 to 100.
bool marqueeMeets(const Rect& marquee, const Rect& page) {
    const Rect m = normalizedRect({marquee.x, marquee.y}, {marquee.maxX(), marquee.maxY()});
    const Rect p = normalizedRect({page.x, page.y}, {page.x + page.width, page.y + page.height});
    return spansMeet(m.x, m.width, p.x, p.width) && spansMeet(m.y, m.height, p.y, p.height);
}

std::vector<std::string> marqueeHits(const std::vector<FrameModel>& frames, const Rect& world) {
    std::vector<std::string> hits;
    for (const auto& frame : frames) {
        if (marqueeMeets(world, Rect{frame.x, frame.y, frame.w, frame.h})) hits.push_back(frame.id);
    }
    return hits;
}

std::vector<std::string> marqueeSelection(const std::vector<std::string>& base, const std::vector<std::string>& hits) {
    std::vector<std::string> result;
    result.reserve(base.size() + hits.size());
    // The views refer to strings in `base` and `hits`, not to the copies in `result`. Base {a, b}
    // with hits {b, c} gives {a, b, c}.
    std::unordered_set<std::string_view> seen;
    for (const auto* list : {&base, &hits}) {
        for (const auto& id : *list) {
            if (seen.insert(id).second) result.push_back(id);
        }
    }
    return result;
}

bool isClick(const std::optional<Rect>& world, double scale) {
    if (!world) return true;
    // Both sides must be small: at scale 0.5 a 6 × 6 world rectangle is 3 × 3 points and a click,
    // while 40 × 1 is a marquee.
    return scale * world->width < clickSize && scale * world->height < clickSize;
}

std::optional<std::string> smallestSectionContaining(const std::vector<SectionModel>& sections, Point world) {
    std::optional<std::string> best;
    double bestArea = 0;
    for (const auto& section : sections) {
        const Rect r = normalizedRect({section.rect.x, section.rect.y},
                                      {section.rect.x + section.rect.width, section.rect.y + section.rect.height});
        // Edges count as inside here, unlike in the marquee test.
        if (!(world.x >= r.x && world.x <= r.maxX() && world.y >= r.y && world.y <= r.maxY())) continue;
        const double area = r.width * r.height;
        // The strict comparison keeps the earlier section when areas are equal. `best` is tested
        // first because bestArea starts at 0, which no area could undercut.
        if (!best || area < bestArea) {
            best = section.id;
            bestArea = area;
        }
    }
    return best;
}

// --- Zoom ---------------------------------------------------------------------------------

std::optional<ViewportModel> dockZoom(const ViewportModel& current, double multiplier, Point centre) {
    const double scale = ViewportModel::clampScale(current.scale * multiplier);
    // Once the scale sits at a clamp limit, further steps in that direction end here.
    if (scale == current.scale) return std::nullopt;
    const double ratio = scale / current.scale;
    ViewportModel next;
    next.scale = scale;
    // Scales the distance from the pan origin to the centre. With centre 400, pan 100 and scale 1
    // to 2, the pan becomes 400 - 2 × 300 = -200, and world 300 stays at canvas 400.
    next.panX = centre.x - ratio * (centre.x - current.panX);
    next.panY = centre.y - ratio * (centre.y - current.panY);
    return next;
}

namespace {

// A side no longer than both margins would give zero or a negative scale: 100 - 160 is -60, so 1
// is used.
double available(double side) { return std::max(side - 2 * fitMargin, 1.0); }

// Solves minX × scale + pan = fitMargin. For minX 50 and scale 2 the pan is -20, which puts the
// corner at 80.
ViewportModel topLeftAt(double scale, double minX, double minY) {
    ViewportModel next;
    next.scale = scale;
    next.panX = fitMargin - minX * scale;
    next.panY = fitMargin - minY * scale;
    return next;
}

} // namespace

ViewportModel fitViewport(const std::vector<const FrameModel*>& frames, double width, double height) {
    if (frames.empty()) return ViewportModel::identity();
    // Starts from the first frame's card, not from zero, which would pull the canvas origin into
    // the box. The pointers must not be null.
    double minX = frames.front()->x, minY = frames.front()->y;
    double maxX = frames.front()->x + frames.front()->w + FrameModel::chromeWidth;
    double maxY = frames.front()->y + frames.front()->h + FrameModel::chromeHeight;
    for (const FrameModel* frame : frames) {
        minX = std::min(minX, frame->x);
        minY = std::min(minY, frame->y);
        maxX = std::max(maxX, frame->x + frame->w + FrameModel::chromeWidth);
        maxY = std::max(maxY, frame->y + frame->h + FrameModel::chromeHeight);
    }
    // The tighter side decides. A canvas of 1160 × 960 leaves 1000 × 800, so a box of 2000 × 800
    // gets min(1, 0.5) = 0.5. If the clamp raises the scale, the box overflows to the right or
    // bottom, because its top-left corner is pinned.
    const double scale = ViewportModel::clampScale(
        std::min(available(height) / std::max(maxY - minY, 1.0), available(width) / std::max(maxX - minX, 1.0)));
    return topLeftAt(scale, minX, minY);
}

ViewportModel zoomToFrame(const FrameModel& frame, double width, double height) {
    const double scale =
        ViewportModel::clampScale(std::min(available(height) / std::max(frame.h + FrameModel::chromeHeight, 1.0),
                                           available(width) / std::max(frame.w + FrameModel::chromeWidth, 1.0)));
    return topLeftAt(scale, frame.x, frame.y);
}

ViewportModel scrollZoom(const ViewportModel& base, double points, Point around) {
    // The exponential keeps the factor positive and makes steps combine: two scrolls of 50 points
    // multiply to the same factor as one of 100.
    return base.zoomed(std::exp(points * scrollZoomRate), around.x, around.y);
}

} // namespace vantora::CanvasGestures
