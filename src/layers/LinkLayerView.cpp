/*
 * Draws the links between cards as polylines with arrowheads, finds the link under the pointer and
 * lets its bends be dragged. Setters take links, obstacles and view; resolveRoutes then fills
 * autoRoutes_, whose slots match links_ by index, so it has to run again whenever links_ or the
 * scale changes. Drawing, hit testing, cursor choice and the start of a drag take their points
 * from screenRoute, which keeps what is seen and what can be grabbed the same. A drag runs
 * pressed, dragged, released and edits temporary state; the result goes to the delegate as world
 * bends. The finished drawing is kept as a render node and replayed, moved and scaled, while a
 * view transform is shown.
 */
#include "layers/LinkLayerView.hpp"

#include "layers/LinkOrthogonalMath.hpp"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantora {

namespace L = LinkOrthogonalMath;

namespace {

// Colour channels run from 0 to 255 and are divided by 255 when drawn; alpha is already 0 to 1.
struct Style {
    double r, g, b, alpha, width, arrow;
};

constexpr Style selectedStyle{56, 189, 248, 0.95, 3, 10};
constexpr Style hoveredStyle{254, 99, 55, 0.9, 2.5, 9.5};
constexpr Style plainStyle{254, 99, 55, 0.75, 2, 9};

// Tells whether the segment set by bend number index lies horizontally, so that its value is a y
// and not an x. Segments alternate: where isHorizontal(fromSide) holds, bend 0 is vertical (an x),
// bend 1 horizontal (a y), bend 2 vertical again; from the other sides it is the reverse.
bool bendIsHorizontal(std::size_t index, LinkSide fromSide) { return (index % 2 == 1) == isHorizontal(fromSide); }

// Rounds halves away from zero, so both signs behave alike: 2.5 gives 3 and -2.5 gives -3, where a
// plain floor(v + 0.5) would give -2.
double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Builds the path and leaves the stroking to the caller. An empty route gives a lone start point
// at fallback.
void strokePolyline(cairo_t* cr, const std::vector<Point>& w, Point fallback) {
    const Point first = w.empty() ? fallback : w.front();
    cairo_move_to(cr, first.x, first.y);
    for (std::size_t i = 1; i < w.size(); ++i) cairo_line_to(cr, w[i].x, w[i].y);
}

// Puts the tip at end, pointing along the direction from prev. In the turned coordinates a size of
// 10 has its back corners at (-10, -5.5) and (-10, 5.5) and a notch at (-7, 0). The save and
// restore keep the translation and rotation from reaching the next link.
void fillArrow(cairo_t* cr, Point end, Point prev, double size) {
    cairo_save(cr);
    cairo_translate(cr, end.x, end.y);
    cairo_rotate(cr, std::atan2(end.y - prev.y, end.x - prev.x));
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, -size, -0.55 * size);
    cairo_line_to(cr, -0.7 * size, 0);
    cairo_line_to(cr, -size, 0.55 * size);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace

LinkLayerView::LinkLayerView() {
    set_name("linkLayer");
    set_can_target(true);
    set_focusable(false);
    // Exact routes can arrive after resolve has returned; resolving again copies them into
    // autoRoutes_, which is what drawing reads.
    cache_.onRoutesArrived = [this] {
        resolveRoutes();
        queue_draw();
    };

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect([this](double x, double y) { pointerMoved({x, y}); });
    motion->signal_leave().connect([this] { pointerLeft(); });
    add_controller(motion);

    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    // A plain pointer, because a RefPtr captured in the gesture's own handlers would make the
    // gesture keep itself alive.
    Gtk::GestureDrag* raw = drag.get();
    drag->signal_drag_begin().connect([this, raw](double x, double y) {
        const bool isDouble = clicks_.press(GTK_WIDGET(gobj()), x, y, GTK_EVENT_CONTROLLER(raw->gobj()));
        if (!pressed({x, y}, isDouble ? 2 : 1)) {
            // A press that hits no link is denied, which leaves the sequence to other gestures.
            raw->set_state(Gtk::EventSequenceState::DENIED);
            return;
        }
        raw->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    drag->signal_drag_update().connect([this, raw](double dx, double dy) {
        double x = 0, y = 0;
        // Only movement counts as a drag: a press and release in place changes nothing.
        if ((dx == 0 && dy == 0) || !raw->get_start_point(x, y)) return;
        // The gesture reports offsets from the press point, while dragged expects a position.
        dragged({x + dx, y + dy});
    });
    drag->signal_drag_end().connect([this](double, double) { released(); });
    add_controller(drag);
}

LinkLayerView::~LinkLayerView() {
    if (lastDrawing_) gsk_render_node_unref(lastDrawing_);
}

// Shows the layer moved and scaled without routing anew; setView is the call that changes the real
// view.
void LinkLayerView::setViewTransform(double tx, double ty, double scale) {
    // A value that is not finite, or a scale of zero or less, falls back to the identity
    // transform.
    if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(scale) || !(scale > 0)) tx = ty = 0, scale = 1;
    if (tx == shownTX_ && ty == shownTY_ && scale == shownScale_) return;
    shownTX_ = tx;
    shownTY_ = ty;
    shownScale_ = scale;
    // With a transform but no kept drawing there is nothing to move, so no redraw is asked for.
    if (lastDrawing_ || !transformed()) queue_draw();
}

void LinkLayerView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                  int& naturalBaseline) const {
    // Asks for no space, so the links do not affect the layout; -1 means no baseline.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

// --- State pushed by the canvas -------------------------------------------------------------

void LinkLayerView::setLinks(std::vector<NativeLink> links, std::vector<Rect> obstacles) {
    links_ = std::move(links);
    // The shared list is replaced only when the obstacles differ, so route requests go on carrying
    // the same pointer across pushes that leave them unchanged. The copy has to be made before
    // obstacles is moved from below.
    if (!sharedObstacles_ || *sharedObstacles_ != obstacles) {
        sharedObstacles_ = std::make_shared<const std::vector<Rect>>(obstacles);
    }
    obstacles_ = std::move(obstacles);
    std::set<std::string> ids;
    for (const auto& link : links_) ids.insert(link.id);
    cache_.retain(ids);
    // A hovered link that has gone is forgotten without telling the delegate.
    if (hoverId_ && !ids.contains(*hoverId_)) hoverId_.reset();
    resolveRoutes();
    queue_draw();
}

void LinkLayerView::setPreview(std::optional<LinkPreview> preview) {
    if (preview == preview_) return;
    preview_ = std::move(preview);
    queue_draw();
}

void LinkLayerView::setView(double scale, double px, double py) {
    if (scale == scale_ && px == px_ && py == py_) return;
    const bool scaleChanged = scale != scale_;
    scale_ = scale;
    px_ = px;
    py_ = py;
    // Cached routes include the scale but not the pan, so a pan alone needs no routing:
    // screenRoute adds px_ and py_ to the points.
    if (scaleChanged) resolveRoutes();
    queue_draw();
}

void LinkLayerView::setLiveRouteIDs(std::optional<std::set<std::string>> ids) {
    if (ids == liveRouteIDs_) return;
    liveRouteIDs_ = std::move(ids);
    // Nothing to draw differently until the canvas pushes the moved cards; when the gesture
    // ends the next push routes whatever was kept.
}

void LinkLayerView::resolveRoutes() {
    ++resolveCount_;
    std::vector<LinkRouteCache::Request> requests;
    // Maps each request back to its link. With three links of which the middle one has fitting
    // bends, positions is {0, 2} and autoRoutes_[1] stays empty.
    std::vector<std::size_t> positions;
    requests.reserve(links_.size());
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const NativeLink& link = links_[i];
        // Links with bends that reach their target side need no automatic route to be drawn,
        // but a drag of them starts from the stored bends; the automatic route is still
        // kept for links whose bends do not fit.
        if (link.bends && !link.bends->empty()) {
            // With both ends and all bends at 0, the answer can depend only on the number of bends
            // and the two sides, which is the question here: do the stored bends fit at all.
            std::vector<double> probe(link.bends->size(), 0);
            if (L::manualRoute({0, 0}, {0, 0}, link.fromSide, link.toSide, probe)) continue;
        }
        requests.push_back({link.id, {link.from, link.to, link.fromSide, link.toSide, scale_, sharedObstacles_}});
        positions.push_back(i);
    }
    auto resolved = cache_.resolve(requests, liveRouteIDs_);
    autoRoutes_.assign(links_.size(), {});
    // Skipped links count as exact, so they do not hold routesAreExact at false.
    autoQuality_.assign(links_.size(), LinkRouteCache::Quality::exact);
    for (std::size_t j = 0; j < positions.size(); ++j) {
        autoRoutes_[positions[j]] = std::move(resolved[j].points);
        autoQuality_[positions[j]] = resolved[j].quality;
    }
}

bool LinkLayerView::routesAreExact() const {
    return std::all_of(autoQuality_.begin(), autoQuality_.end(),
                       [](LinkRouteCache::Quality q) { return q == LinkRouteCache::Quality::exact; }) &&
           !cache_.hasPendingWork();
}

// --- Routes ---------------------------------------------------------------------------------

std::vector<double> LinkLayerView::toWorld(const std::vector<double>& screenBends, LinkSide fromSide) const {
    std::vector<double> world;
    world.reserve(screenBends.size());
    for (std::size_t i = 0; i < screenBends.size(); ++i) {
        // The inverse of the conversion in screenRoute: a horizontal segment holds a y and drops
        // py_, a vertical one an x and drops px_. With scale 2 and py_ 10, a screen y of 110
        // becomes (110 - 10) / 2 = 50.
        const double pan = bendIsHorizontal(i, fromSide) ? py_ : px_;
        world.push_back((screenBends[i] - pan) / scale_);
    }
    return world;
}

LinkLayerView::ScreenRoute LinkLayerView::screenRoute(const NativeLink& link,
                                                      const std::optional<std::vector<double>>& overriding) const {
    // An index past the end makes the full version look the link up by its id.
    return screenRoute(link, overriding, links_.size());
}

LinkLayerView::ScreenRoute LinkLayerView::screenRoute(const NativeLink& link,
                                                      const std::optional<std::vector<double>>& overriding,
                                                      std::size_t knownIndex) const {
    // Overriding bends, used during a drag, win over the stored ones. If the chosen list is empty
    // or does not fit the two sides, the automatic route is taken instead.
    const std::optional<std::vector<double>>& bends = overriding ? overriding : link.bends;
    const Point p0 = toScreen(link.from), p3 = toScreen(link.to);
    if (bends && !bends->empty()) {
        std::vector<double> screen;
        screen.reserve(bends->size());
        for (std::size_t i = 0; i < bends->size(); ++i) {
            screen.push_back((*bends)[i] * scale_ + (bendIsHorizontal(i, link.fromSide) ? py_ : px_));
        }
        if (auto route = L::manualRoute(p0, p3, link.fromSide, link.toSide, screen)) return {std::move(*route), screen};
    }
    // The automatic route: cached (without the pan), or routed here when the link was not
    // resolved (a link found by position only).
    std::vector<Point> points;
    std::size_t index = knownIndex;
    // The index is a hint, trusted only if the id at that place matches; otherwise the link is
    // searched for.
    if (index >= links_.size() || links_[index].id != link.id) {
        auto it = std::find_if(links_.begin(), links_.end(), [&](const NativeLink& l) { return l.id == link.id; });
        index = static_cast<std::size_t>(it - links_.begin());
    }
    if (index < links_.size() && index < autoRoutes_.size() && !autoRoutes_[index].empty()) {
        points = autoRoutes_[index];
    } else {
        // Routed with the same scale and without the pan, so the shift below is right for both
        // sources.
        points = LinkRouteCache::routeExactly({link.from, link.to, link.fromSide, link.toSide, scale_, sharedObstacles_});
    }
    for (Point& p : points) {
        p.x += px_;
        p.y += py_;
    }
    // Taken after the pan is added, so these are screen values, as in the manual case. They let a
    // drag begin on a link that has no stored bends.
    auto screenBends = L::bends(points, link.fromSide);
    return {std::move(points), std::move(screenBends)};
}

std::pair<std::vector<Point>, LinkSide> LinkLayerView::previewRoute(const LinkPreview& preview) const {
    const Point p0 = toScreen(preview.from), p3 = toScreen(preview.to);
    LinkSide toSide;
    if (preview.toSide) {
        toSide = *preview.toSide;
    } else {
        // With no side given, the link enters the side facing its start, along the longer
        // distance. For dx 100 and dy 40 it runs right and enters at the left; for dx 40 and dy
        // -100 it runs up and enters at the bottom. Ties count as horizontal.
        const double dx = p3.x - p0.x, dy = p3.y - p0.y;
        if (std::abs(dy) <= std::abs(dx)) toSide = dx >= 0 ? LinkSide::left : LinkSide::right;
        else toSide = dy >= 0 ? LinkSide::top : LinkSide::bottom;
    }
    std::vector<Rect> screen;
    screen.reserve(obstacles_.size());
    for (const Rect& r : obstacles_) {
        screen.push_back({r.minX() * scale_ + px_, r.minY() * scale_ + py_, (r.maxX() - r.minX()) * scale_,
                          (r.maxY() - r.minY()) * scale_});
    }
    // Routed directly in screen coordinates on each call, outside the cache.
    return {L::route(p0, p3, preview.fromSide, toSide, screen, LinkRouteCache::stub, LinkRouteCache::clearance,
                     LinkRouteCache::bendPenalty),
            toSide};
}

std::optional<std::string> LinkLayerView::linkId(Point shown) const {
    // Under a view transform the pointer is over the moved drawing, so the point is taken back to
    // the coordinates the links were drawn in.
    const Point at = transformed() ? fromShown(shown) : shown;
    // Runs backwards because later links are drawn on top, so the topmost one wins where links
    // cross. Testing before the decrement lets the unsigned index stop at 0.
    for (std::size_t i = links_.size(); i-- > 0;) {
        const auto route = screenRoute(links_[i], std::nullopt, i);
        if (L::isPoint(at, route.points, hitTolerance)) return links_[i].id;
    }
    return std::nullopt;
}

// Limits the layer to its lines, so the pointer reaches what lies beneath the gaps. During a bend
// drag the whole area counts, since the pointer may leave the line.
bool LinkLayerView::contains_vfunc(double x, double y) const {
    if (x < 0 || y < 0 || x >= get_width() || y >= get_height()) return false;
    if (bendDrag_) return true;
    return linkId({x, y}).has_value();
}

// --- Drawing --------------------------------------------------------------------------------

void LinkLayerView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const int width = get_width(), height = get_height();
    if (width <= 0 || height <= 0 || (links_.empty() && !preview_)) return;
    if (transformed() && lastDrawing_) {
        // A pan or zoom being shown: the last drawing, moved.
        GtkSnapshot* s = snapshot->gobj();
        gtk_snapshot_save(s);
        graphene_point_t by = GRAPHENE_POINT_INIT(static_cast<float>(shownTX_), static_cast<float>(shownTY_));
        // Translating before scaling puts x at x * scale + tx: with scale 2 and tx 10, 30 lands on
        // 70.
        gtk_snapshot_translate(s, &by);
        gtk_snapshot_scale(s, static_cast<float>(shownScale_), static_cast<float>(shownScale_));
        gtk_snapshot_append_node(s, lastDrawing_);
        gtk_snapshot_restore(s);
        return;
    }
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GskRenderNode* drawing = gsk_cairo_node_new(&bounds);
    cairo_t* cr = gsk_cairo_node_get_draw_context(drawing);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

    for (std::size_t index = 0; index < links_.size(); ++index) {
        const NativeLink& link = links_[index];
        std::optional<std::vector<double>> override;
        if (draggingBends_ && draggingBends_->first == link.id) override = draggingBends_->second;
        // The dragged link is drawn from the copy made at the press, so a push of links during the
        // drag does not shift the ends its bends were measured against.
        const NativeLink& drawn = bendDrag_ && bendDrag_->link.id == link.id ? bendDrag_->link : link;
        const auto route = screenRoute(drawn, override, index);
        const std::vector<Point> w = L::simplifiedRoute(route.points);
        // Selection wins over hover.
        const Style& style = drawn.selected ? selectedStyle : drawn.hovered ? hoveredStyle : plainStyle;
        cairo_set_source_rgba(cr, style.r / 255, style.g / 255, style.b / 255, style.alpha);
        cairo_set_line_width(cr, style.width);
        if (link.id.starts_with("map-edge-")) {
            const double dashes[] = {6, 5};
            cairo_set_dash(cr, dashes, 2, 0);
        } else {
            // The dash pattern stays set on the context, so a solid link has to clear what a
            // dashed one before it left.
            cairo_set_dash(cr, nullptr, 0, 0);
        }
        strokePolyline(cr, w, toScreen(link.from));
        cairo_stroke(cr);
        const Point end = toScreen(link.to);
        // The arrow follows the last segment; a route with fewer than two points uses the link's
        // start for the direction.
        const Point prev = w.size() >= 2 ? w[w.size() - 2] : toScreen(link.from);
        fillArrow(cr, end, prev, style.width + 7);
    }

    if (preview_) {
        const auto [route, toSide] = previewRoute(*preview_);
        (void)toSide;
        const double r = preview_->isOverTarget ? 56 : 254, g = preview_->isOverTarget ? 189 : 99,
                     b = preview_->isOverTarget ? 248 : 55;
        cairo_set_source_rgba(cr, r / 255, g / 255, b / 255, 0.45);
        cairo_set_line_width(cr, 2);
        cairo_set_dash(cr, nullptr, 0, 0);
        strokePolyline(cr, route, toScreen(preview_->from));
        cairo_stroke(cr);
        // The arrowhead appears only once the preview is over a target.
        if (preview_->isOverTarget) {
            const Point p3 = toScreen(preview_->to);
            const Point prev = route.size() >= 2 ? route[route.size() - 2] : toScreen(preview_->from);
            fillArrow(cr, p3, prev, 9);
        }
    }
    // Ends the recording before the node is used. The snapshot takes its own reference, so the one
    // made here can be kept for replay.
    cairo_destroy(cr);
    gtk_snapshot_append_node(snapshot->gobj(), drawing);
    if (lastDrawing_) gsk_render_node_unref(lastDrawing_);
    lastDrawing_ = drawing;  // the reference made here
}

// --- Pointer --------------------------------------------------------------------------------

void LinkLayerView::setCursorFor(Point at, const std::string& id) {
    auto it = std::find_if(links_.begin(), links_.end(), [&](const NativeLink& l) { return l.id == id; });
    const char* name = "pointer";
    if (it != links_.end()) {
        const auto route = screenRoute(*it);
        if (auto k = L::interiorSegment(at, route.points, hitTolerance)) {
            // A segment moves across its own direction, so a horizontal one shows the up and down
            // cursor. Parts of the link that cannot be dragged keep the hand.
            name = bendIsHorizontal(static_cast<std::size_t>(*k), it->fromSide) ? "ns-resize" : "ew-resize";
        }
    }
    if (cursorName_ == name) return;
    cursorName_ = name;
    gtk_widget_set_cursor_from_name(gobj(), name);
}

void LinkLayerView::pointerMoved(Point at) {
    if (bendDrag_) return;
    const auto id = linkId(at);
    if (id) {
        // Comes before the check for an unchanged link, because moving along one link can pass
        // from a draggable segment to a fixed one.
        setCursorFor(at, *id);
        if (hoverId_ == id) return;
        hoverId_ = id;
        if (delegate_) delegate_->linkLayerDidHoverLink(*this, id);
        return;
    }
    if (!hoverId_) return;
    hoverId_.reset();
    if (delegate_) delegate_->linkLayerDidHoverLink(*this, std::nullopt);
}

void LinkLayerView::pointerLeft() {
    if (bendDrag_ || !hoverId_) return;
    hoverId_.reset();
    if (delegate_) delegate_->linkLayerDidHoverLink(*this, std::nullopt);
}

// Returns whether a link was hit, which decides if the gesture is claimed. The click is reported
// first, also for a double click; a drag is prepared only on a single click over an interior
// segment.
bool LinkLayerView::pressed(Point at, int clickCount) {
    bendDrag_.reset();
    const auto id = linkId(at);
    if (!id) return false;
    auto it = std::find_if(links_.begin(), links_.end(), [&](const NativeLink& l) { return l.id == *id; });
    if (it == links_.end()) return false;
    const NativeLink link = *it;  // the delegate pushes links again
    if (delegate_) delegate_->linkLayerDidClickLink(*this, link.id);
    if (clickCount == 2) {
        // No bends means back to the automatic route; a link without stored bends has nothing to
        // reset.
        if (link.bends && delegate_) delegate_->linkLayerDidSetBends(*this, std::nullopt, link.id);
        return true;
    }
    const auto route = screenRoute(link);
    if (!route.bends) return true;
    const auto k = L::interiorSegment(at, route.points, hitTolerance);
    if (!k) return true;
    // The segment number is also the index of its bend, which dragged relies on when it writes
    // screenBends[k]. Nothing counts as moved yet.
    bendDrag_ = BendDrag{link, *k, bendIsHorizontal(static_cast<std::size_t>(*k), link.fromSide), *route.bends, false};
    return true;
}

void LinkLayerView::dragged(Point at) {
    if (!bendDrag_) return;
    BendDrag& drag = *bendDrag_;
    const NativeLink& link = drag.link;
    // A segment moves in one direction only; the other pointer coordinate is ignored.
    double v = drag.horizontal ? at.y : at.x;
    const std::size_t k = static_cast<std::size_t>(drag.segment);
    // Keeps the segment at least one stub away from the card on the side the link leaves or
    // enters. At a top side with its anchor at y 200, a pointer at y 250 gives 200 - stub. It
    // applies only to segments running along that side.
    auto keepOutOfStub = [&](LinkSide side, Point anchor) {
        if (side == LinkSide::top && drag.horizontal) v = std::min(v, anchor.y - LinkRouteCache::stub);
        if (side == LinkSide::bottom && drag.horizontal) v = std::max(v, anchor.y + LinkRouteCache::stub);
        if (side == LinkSide::right && !drag.horizontal) v = std::max(v, anchor.x + LinkRouteCache::stub);
        if (side == LinkSide::left && !drag.horizontal) v = std::min(v, anchor.x - LinkRouteCache::stub);
    };
    // The first and last segments border on a card. With a single bend both limits apply, the
    // target's last.
    if (k == 0) keepOutOfStub(link.fromSide, toScreen(link.from));
    if (k + 1 == drag.screenBends.size()) keepOutOfStub(link.toSide, toScreen(link.to));
    drag.screenBends[k] = roundHalfAway(v);
    // Held in world units like stored bends, so screenRoute can use them as an override at the
    // next draw.
    draggingBends_ = std::make_pair(link.id, toWorld(drag.screenBends, link.fromSide));
    drag.moved = true;
    queue_draw();
}

void LinkLayerView::released() {
    if (!bendDrag_) return;
    // The state is moved out and cleared before the delegate is called, so links it pushes in
    // answer are drawn with their own bends and not the leftover drag.
    BendDrag drag = std::move(*bendDrag_);
    bendDrag_.reset();
    draggingBends_.reset();
    queue_draw();
    // A press without movement reports nothing, so a plain click does not turn an automatic route
    // into stored bends.
    if (drag.moved && delegate_) {
        delegate_->linkLayerDidSetBends(*this, toWorld(drag.screenBends, drag.link.fromSide), drag.link.id);
    }
}

} // namespace vantora
