#include "canvas/FrameLayerView.hpp"

#include "frames/FrameCardView.hpp"

#include <gsk/gsk.h>
#include <gtkmm/snapshot.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vantora {

namespace {

// A rectangle side in whole pixels: finite, at least 0 and at most 2^20 (far beyond any
// screen; the canvas clips what lies outside it).
int pixelLength(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    return static_cast<int>(std::min(std::round(value), 1048576.0));
}

float layerCoordinate(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<float>(std::clamp(value, -1.0e7, 1.0e7));
}

} // namespace

void FrameLayerView::allocateAt(Gtk::Widget& child, const Rect& rect) const {
    GskTransform* transform = nullptr;
    if (hasViewTransform()) {
        graphene_point_t by = GRAPHENE_POINT_INIT(layerCoordinate(viewTX_), layerCoordinate(viewTY_));
        transform = gsk_transform_translate(transform, &by);
        transform = gsk_transform_scale(transform, static_cast<float>(viewScale_), static_cast<float>(viewScale_));
    }
    graphene_point_t origin = GRAPHENE_POINT_INIT(layerCoordinate(rect.x), layerCoordinate(rect.y));
    transform = gsk_transform_translate(transform, &origin);
    gtk_widget_allocate(child.gobj(), pixelLength(rect.width), pixelLength(rect.height), -1, transform);
}

void FrameLayerView::setViewMoving(bool moving) {
    if (moving == viewMoving_) return;
    viewMoving_ = moving;
    // Cards passing under a still pointer while the view moves do not light up; each takes the
    // pointer's last word when the view rests.
    std::optional<Point> pointer;
    if (!moving) pointer = pointerInLayer();
    for (GtkWidget* raw = gtk_widget_get_first_child(gobj()); raw; raw = gtk_widget_get_next_sibling(raw)) {
        if (kindOf(raw) == ChildKind::card) static_cast<FrameCardView*>(Glib::wrap(raw))->setHoverHeld(moving, pointer);
    }
}

std::optional<Point> FrameLayerView::pointerInLayer() {
    GtkNative* native = gtk_widget_get_native(gobj());
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    GdkSeat* seat = surface ? gdk_display_get_default_seat(gdk_surface_get_display(surface)) : nullptr;
    GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    double x = 0, y = 0;
    if (!device || !gdk_surface_get_device_position(surface, device, &x, &y, nullptr)) return std::nullopt;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    const graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x - sx), static_cast<float>(y - sy));
    graphene_point_t inLayer;
    if (!gtk_widget_compute_point(GTK_WIDGET(native), gobj(), &at, &inLayer)) return std::nullopt;
    return Point{inLayer.x, inLayer.y};
}

void FrameLayerView::setViewTransform(double tx, double ty, double scale) {
    if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(scale) || !(scale > 0)) tx = ty = 0, scale = 1;
    if (tx == viewTX_ && ty == viewTY_ && scale == viewScale_) return;
    const bool wasScaled = viewScale_ != 1;
    viewTX_ = tx;
    viewTY_ = ty;
    viewScale_ = scale;
    // A scaled layer draws its cards' nodes, not their still textures (which would blur).
    if (wasScaled != (scale != 1)) {
        for (GtkWidget* raw = gtk_widget_get_first_child(gobj()); raw; raw = gtk_widget_get_next_sibling(raw)) {
            if (kindOf(raw) == ChildKind::card) static_cast<FrameCardView*>(Glib::wrap(raw))->setDrawnScaled(scale != 1);
        }
    }
    queue_allocate();
}

FrameLayerView::FrameLayerView() {
    set_name("frameLayer");
    set_overflow(Gtk::Overflow::HIDDEN);
    // A managed layer is disposed by its parent before its C++ object goes; the children must
    // leave while the layer's widget still exists.
    release_.connect(*this, [this] { removeAllChildren(); });
}

FrameLayerView::~FrameLayerView() { release_.run(); }

void FrameLayerView::removeAllChildren() {
    if (!gobj()) return;
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(gobj()))) gtk_widget_unparent(child);
}

std::vector<Gtk::Widget*> FrameLayerView::subviews() const {
    std::vector<Gtk::Widget*> children;
    for (auto* child = const_cast<FrameLayerView*>(this)->get_first_child(); child; child = child->get_next_sibling()) {
        children.push_back(child);
    }
    return children;
}

FrameLayerView::ChildKind FrameLayerView::kindOf(GtkWidget* child) {
    static const GQuark quark = g_quark_from_static_string("vantora-frame-layer-kind");
    if (gpointer known = g_object_get_qdata(G_OBJECT(child), quark)) {
        return static_cast<ChildKind>(GPOINTER_TO_INT(known) - 1);
    }
    Gtk::Widget* wrapper = Glib::wrap(child);
    const ChildKind kind = dynamic_cast<FrameCardView*>(wrapper)        ? ChildKind::card
                           : dynamic_cast<CardChromeHostView*>(wrapper) ? ChildKind::chromeHost
                                                                        : ChildKind::other;
    g_object_set_qdata(G_OBJECT(child), quark, GINT_TO_POINTER(static_cast<int>(kind) + 1));
    return kind;
}

bool FrameLayerView::insertBelowChromeHosts(GtkWidget* card) {
    GtkWidget* firstHostAfterCards = nullptr;
    bool hostSeen = false;
    for (GtkWidget* child = gtk_widget_get_first_child(gobj()); child; child = gtk_widget_get_next_sibling(child)) {
        if (child == card) continue;
        switch (kindOf(child)) {
        case ChildKind::card:
            if (hostSeen) return false;  // a chrome host under a card: the general path
            break;
        case ChildKind::chromeHost:
            if (!hostSeen) firstHostAfterCards = child;
            hostSeen = true;
            break;
        case ChildKind::other: break;
        }
    }
    gtk_widget_insert_before(card, gobj(), firstHostAfterCards);
    return true;
}

void FrameLayerView::childrenRestacked() {
    placedValid_ = false;
    stackIndex_.clear();
}

const std::vector<GtkWidget*>& FrameLayerView::placedChildren() {
    if (placedValid_) return placed_;
    placed_.clear();
    stackIndex_.clear();
    std::size_t index = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(gobj()); child; child = gtk_widget_get_next_sibling(child)) {
        stackIndex_.emplace(child, index++);
        if (gtk_widget_get_child_visible(child)) placed_.push_back(child);
    }
    placedValid_ = true;
    return placed_;
}

void FrameLayerView::insertPlaced(GtkWidget* child) {
    auto known = stackIndex_.find(child);
    if (known == stackIndex_.end()) {
        childrenRestacked();  // not seen by the last walk: walk again
        return;
    }
    const std::size_t index = known->second;
    auto at = std::lower_bound(placed_.begin(), placed_.end(), index,
                               [&](GtkWidget* placed, std::size_t value) { return stackIndex_.at(placed) < value; });
    if (at == placed_.end() || *at != child) placed_.insert(at, child);
}

void FrameLayerView::erasePlaced(GtkWidget* child) {
    auto at = std::find(placed_.begin(), placed_.end(), child);
    if (at != placed_.end()) placed_.erase(at);
}

void FrameLayerView::cardOnScreenChanged(Gtk::Widget& view, bool onScreen) {
    if (view.get_parent() != this) return;
    GtkWidget* card = view.gobj();
    GtkWidget* host = nullptr;
    if (kindOf(card) == ChildKind::card) {
        auto& chromeHost = static_cast<FrameCardView&>(view).chromeHost();
        if (chromeHost.get_parent() == this) host = chromeHost.gobj();
    }
    if (onScreen) offScreen_.erase(card);
    else offScreen_.insert(card);
    if (!placedValid_) return;
    for (GtkWidget* child : {card, host}) {
        if (!child) continue;
        if (onScreen) insertPlaced(child);
        else erasePlaced(child);
        if (!placedValid_) return;
    }
}

void FrameLayerView::addCardView(Gtk::Widget& view) {
    childrenRestacked();
    if (kindOf(view.gobj()) == ChildKind::card) {
        static_cast<FrameCardView&>(view).setDrawnScaled(viewScale_ != 1);
        static_cast<FrameCardView&>(view).setHoverHeld(viewMoving_);
    }
    if (kindOf(view.gobj()) == ChildKind::card && insertBelowChromeHosts(view.gobj())) {
        raiseCardControls();  // the card may have brought its own chrome host along
    } else {
        gtk_widget_insert_before(view.gobj(), gobj(), nullptr);
        if (kindOf(view.gobj()) == ChildKind::card) raiseCardControls();
    }
    queue_allocate();
}

void FrameLayerView::bringCardToFront(Gtk::Widget& view) {
    if (view.get_parent() != this) return;
    childrenRestacked();
    if (kindOf(view.gobj()) == ChildKind::card && insertBelowChromeHosts(view.gobj())) {
        ++cardMoveCount_;
        queue_allocate();
        return;
    }
    gtk_widget_insert_before(view.gobj(), gobj(), nullptr);
    if (kindOf(view.gobj()) == ChildKind::card) {
        ++cardMoveCount_;
        raiseCardControls();
    }
    queue_allocate();
}

// One walk of the children finds where every card lies. The cards already in the new order
// relative to each other (the longest such run) stay where they are; only the others move, each
// right below the card that ends above it, so an order that already holds leaves GTK's child
// list, the CSS nodes and the layout alone, and a few cards that changed place cost a few moves.
// Whenever the usual state does not hold (a chrome host under a card, another child among the
// cards, something in the list that is not a card here), each card goes forward on its own.
void FrameLayerView::bringCardsToFront(const std::vector<Gtk::Widget*>& cards) {
    auto oneByOne = [&] {
        for (Gtk::Widget* card : cards) bringCardToFront(*card);
    };
    std::vector<GtkWidget*> current;  // the cards, bottom to top
    GtkWidget* firstHost = nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(gobj()); child; child = gtk_widget_get_next_sibling(child)) {
        switch (kindOf(child)) {
        case ChildKind::chromeHost:
            if (!firstHost) firstHost = child;
            break;
        case ChildKind::card:
            if (firstHost) return oneByOne();
            current.push_back(child);
            break;
        case ChildKind::other:
            if (!firstHost) return oneByOne();
            break;
        }
    }
    // The order to reach, bottom to top: the cards not named keep their order below the named
    // ones, which follow in the order given (the last topmost; a card named twice takes its
    // later place, as it would with one move per name).
    std::unordered_set<GtkWidget*> named;
    std::vector<GtkWidget*> namedOrder;
    named.reserve(cards.size());
    for (auto it = cards.rbegin(); it != cards.rend(); ++it) {
        Gtk::Widget* card = *it;
        if (card->get_parent() != this || kindOf(card->gobj()) != ChildKind::card) return oneByOne();
        if (named.insert(card->gobj()).second) namedOrder.push_back(card->gobj());
    }
    std::vector<GtkWidget*> target;
    target.reserve(current.size());
    for (GtkWidget* card : current) {
        if (!named.count(card)) target.push_back(card);
    }
    target.insert(target.end(), namedOrder.rbegin(), namedOrder.rend());
    std::unordered_map<GtkWidget*, std::size_t> place;
    place.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) place.emplace(target[i], i);
    std::vector<std::size_t> places;  // each card's new place, in the current order
    places.reserve(current.size());
    for (GtkWidget* card : current) places.push_back(place.at(card));
    // The longest run of cards whose places rise in the current order stays (patience sorting).
    std::vector<std::size_t> tails;  // tails[k]: the index in `current` that ends the best run of k + 1
    std::vector<std::ptrdiff_t> previous(current.size(), -1);
    for (std::size_t i = 0; i < current.size(); ++i) {
        auto at = std::lower_bound(tails.begin(), tails.end(), places[i],
                                   [&](std::size_t tail, std::size_t value) { return places[tail] < value; });
        if (at != tails.begin()) previous[i] = static_cast<std::ptrdiff_t>(*(at - 1));
        if (at == tails.end()) tails.push_back(i);
        else *at = i;
    }
    if (tails.size() == current.size()) return;  // the order already holds
    std::unordered_set<GtkWidget*> staying;
    for (auto i = tails.empty() ? -1 : static_cast<std::ptrdiff_t>(tails.back()); i >= 0; i = previous[i]) {
        staying.insert(current[i]);
    }
    // From the top down, each card that moves goes right below the one above it in the new order.
    for (std::size_t i = target.size(); i-- > 0;) {
        if (staying.count(target[i])) continue;
        gtk_widget_insert_before(target[i], gobj(), i + 1 < target.size() ? target[i + 1] : firstHost);
        ++cardMoveCount_;
    }
    childrenRestacked();
    queue_allocate();
}

void FrameLayerView::removeCardView(Gtk::Widget& view) {
    if (view.get_parent() != this) return;
    childrenRestacked();
    offScreen_.erase(view.gobj());
    view.unparent();
    queue_allocate();
}

void FrameLayerView::cardGeometryChanged() { queue_allocate(); }

void FrameLayerView::raiseCardControls() {
    // One pass: the chrome hosts in child order, and the position of the topmost card.
    std::vector<std::pair<GtkWidget*, int>> hosts;
    int topmostCard = -1;
    int index = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(gobj()); child; child = gtk_widget_get_next_sibling(child), ++index) {
        const ChildKind kind = kindOf(child);
        if (kind == ChildKind::chromeHost) hosts.emplace_back(child, index);
        else if (kind == ChildKind::card) topmostCard = index;
    }
    if (topmostCard < 0 || hosts.empty()) return;
    const bool anyBelow = std::any_of(hosts.begin(), hosts.end(), [&](const auto& host) { return host.second < topmostCard; });
    if (!anyBelow) return;
    for (const auto& host : hosts) gtk_widget_insert_before(host.first, gobj(), nullptr);
    childrenRestacked();
    ++chromeRaiseCount_;
}

void FrameLayerView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                   int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void FrameLayerView::size_allocate_vfunc(int width, int height, int) {
    if (width != lastWidth_ || height != lastHeight_) {
        lastWidth_ = width;
        lastHeight_ = height;
        if (onSizeChanged) onSizeChanged();
    }
    placeToolbars();
    nextCover_.clear();
    auto place = [&](GtkWidget* raw) {
        if (!gtk_widget_get_child_visible(raw) || !gtk_widget_get_visible(raw)) return;
        Gtk::Widget* child = Glib::wrap(raw);
        switch (kindOf(raw)) {
        case ChildKind::card: {
            auto* card = static_cast<FrameCardView*>(child);
            allocateAt(*card, card->visualRect());
            addCover(*card, nextCover_);
            break;
        }
        case ChildKind::chromeHost: allocateAt(*child, static_cast<CardChromeHostView*>(child)->layerRect()); break;
        case ChildKind::other: {
            graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
            gtk_widget_allocate(raw, width, height, -1, gsk_transform_translate(nullptr, &origin));
            break;
        }
        }
    };
    if (offScreen_.empty()) {
        for (GtkWidget* raw = gtk_widget_get_first_child(gobj()); raw; raw = gtk_widget_get_next_sibling(raw)) place(raw);
    } else {
        for (GtkWidget* raw : placedChildren()) place(raw);
    }
    setCover();
}

void FrameLayerView::addCover(FrameCardView& card, std::vector<Rect>& cover) const {
    // A card fades in (and every card hides) through its opacity: only a card drawn whole hides
    // what lies beneath it.
    if (gtk_widget_get_opacity(GTK_WIDGET(card.gobj())) < 1 || get_opacity() < 1) return;
    const Rect& at = card.visualRect();
    // Clear of the rounded corners, and a point in from every edge (where the outline's
    // smoothing lets the background through), then shrunk to whole points.
    constexpr double margin = 1;
    const double r = FrameCardLogic::cornerRadius + margin;
    const double scale = hasViewTransform() ? viewScale_ : 1;
    const double tx = hasViewTransform() ? viewTX_ : 0, ty = hasViewTransform() ? viewTY_ : 0;
    auto add = [&](double x, double y, double w, double h) {
        const double x0 = std::ceil(tx + scale * x), y0 = std::ceil(ty + scale * y);
        const double x1 = std::floor(tx + scale * (x + w)), y1 = std::floor(ty + scale * (y + h));
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
        if (x1 - x0 < 1 || y1 - y0 < 1) return;
        cover.push_back({x0, y0, x1 - x0, y1 - y0});
    };
    if (!(at.width > 2 * r) || !(at.height > 2 * r)) return;
    add(at.x + margin, at.y + r, at.width - 2 * margin, at.height - 2 * r);  // full width, clear of the corners' rows
    add(at.x + r, at.y + margin, at.width - 2 * r, r - margin);             // the top band between the corners
    add(at.x + r, at.y + at.height - r, at.width - 2 * r, r - margin);      // the bottom band
}

void FrameLayerView::setCover() {
    if (nextCover_ == covered_) return;
    covered_.swap(nextCover_);
    if (onCoverChanged) onCoverChanged(covered_);
}

void FrameLayerView::on_unmap() {
    nextCover_.clear();
    setCover();
    Gtk::Widget::on_unmap();
}

void FrameLayerView::placeToolbars() {
    // Only cards on screen matter: a toolbar on screen can only cover what is on screen too.
    // First the cards whose chrome shows; nothing more while none does (the usual pan).
    auto walk = [&](auto&& each) {
        if (offScreen_.empty()) {
            for (GtkWidget* raw = gtk_widget_get_first_child(gobj()); raw; raw = gtk_widget_get_next_sibling(raw)) each(raw);
        } else {
            for (GtkWidget* raw : placedChildren()) each(raw);
        }
    };
    chromedCards_.clear();
    walk([&](GtkWidget* raw) {
        if (!gtk_widget_get_visible(raw) || kindOf(raw) != ChildKind::chromeHost || !gtk_widget_get_child_visible(raw)) return;
        auto* host = static_cast<CardChromeHostView*>(Glib::wrap(raw));
        if (host->card() && host->toolbar()) chromedCards_.push_back(host->card());
    });
    if (chromedCards_.empty()) return;
    // What of each card on screen a toolbar must not cover.
    toolbarCards_.clear();
    walk([&](GtkWidget* raw) {
        if (!gtk_widget_get_visible(raw) || kindOf(raw) != ChildKind::card || !gtk_widget_get_child_visible(raw)) return;
        auto* card = static_cast<FrameCardView*>(Glib::wrap(raw));
        const bool chromeShown = gtk_widget_get_visible(GTK_WIDGET(card->chromeHost().gobj()));
        toolbarCards_.push_back({card, FrameCardLogic::toolbarKeepOut(card->visualRect(), chromeShown)});
    });
    toolbarFixed_.clear();
    if (addToolbarKeepOut) addToolbarKeepOut(toolbarFixed_);
    // Each toolbar looks only at what lies near its three places: the floating bars' and the
    // toolbars placed before first (two never lie over each other), then the cards, in the order
    // a walk over all of them would take.
    constexpr std::uint64_t cardRanks = std::uint64_t{1} << 40;
    keepOuts_.clear();
    for (std::size_t i = 0; i < toolbarFixed_.size(); ++i) keepOuts_.add(toolbarFixed_[i], 0, i);
    for (std::size_t i = 0; i < toolbarCards_.size(); ++i) {
        keepOuts_.add(toolbarCards_[i].keepOut, reinterpret_cast<std::uintptr_t>(toolbarCards_[i].card), cardRanks + i);
    }
    for (FrameCardView* card : chromedCards_) {
        const Rect& at = card->visualRect();
        const Size size = card->toolbarSize();
        Rect reach = FrameCardLogic::toolbarPills(at.size(), size, FrameCardLogic::ToolbarPlace::above);
        for (auto place : {FrameCardLogic::ToolbarPlace::below, FrameCardLogic::ToolbarPlace::inside}) {
            reach = reach.unionWith(FrameCardLogic::toolbarPills(at.size(), size, place));
        }
        const std::vector<Rect>& near = keepOuts_.near(reach.offsetBy(at.x, at.y), reinterpret_cast<std::uintptr_t>(card));
        const FrameCardLogic::ToolbarPlace place = FrameCardLogic::chooseToolbarPlaceAmong(at, size, [&](auto&& visit) {
            for (const Rect& rect : near) visit(rect);
        });
        card->setToolbarPlace(place);
        const Rect pills = FrameCardLogic::toolbarPills(at.size(), size, place).offsetBy(at.x, at.y);
        toolbarFixed_.push_back(pills);
        keepOuts_.add(pills, 0, toolbarFixed_.size() - 1);
    }
}

void FrameLayerView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (offScreen_.empty()) {
        for (GtkWidget* child = gtk_widget_get_first_child(gobj()); child; child = gtk_widget_get_next_sibling(child)) {
            gtk_widget_snapshot_child(gobj(), child, snapshot->gobj());
        }
        return;
    }
    for (GtkWidget* child : placedChildren()) gtk_widget_snapshot_child(gobj(), child, snapshot->gobj());
}

FrameLayerView::PickNarrowing::PickNarrowing(FrameLayerView& layer, Point point, double margin) {
    GtkWidget* self = layer.gobj();
    for (GtkWidget* host = gtk_widget_get_first_child(self); host; host = gtk_widget_get_next_sibling(host)) {
        if (kindOf(host) != ChildKind::chromeHost || !gtk_widget_get_can_target(host) || !gtk_widget_get_mapped(host)) continue;
        // The host itself never takes the pointer (CardChromeHostView::contains_vfunc), only
        // its controls, which may reach beyond it (a toolbar wider than a small card's host).
        const graphene_point_t from = GRAPHENE_POINT_INIT(layerCoordinate(point.x), layerCoordinate(point.y));
        graphene_point_t at;
        if (!gtk_widget_compute_point(self, host, &from, &at)) continue;
        bool near = false;
        for (GtkWidget* control = gtk_widget_get_first_child(host); control && !near;
             control = gtk_widget_get_next_sibling(control)) {
            if (!gtk_widget_get_mapped(control)) continue;
            graphene_rect_t bounds;
            if (!gtk_widget_compute_bounds(control, host, &bounds)) {
                near = true;  // not known: left as it is
                continue;
            }
            near = at.x >= bounds.origin.x - margin && at.x <= bounds.origin.x + bounds.size.width + margin &&
                   at.y >= bounds.origin.y - margin && at.y <= bounds.origin.y + bounds.size.height + margin;
        }
        if (near) continue;
        gtk_widget_set_can_target(host, false);
        narrowed_.push_back(GTK_WIDGET(g_object_ref(host)));
    }
}

FrameLayerView::PickNarrowing::~PickNarrowing() {
    for (GtkWidget* host : narrowed_) {
        gtk_widget_set_can_target(host, true);
        g_object_unref(host);
    }
}

bool FrameLayerView::contains_vfunc(double, double) const {
    // The layer itself is never the target: only its cards and chrome hosts are.
    return false;
}

} // namespace vantora
