/*
 * Draws a page's comment pins and answers hits on them from one cached placement per dot. setPins
 * matches the kept dots to a new list and then runs layoutPins, which a scroll change or a new
 * allocation runs too. Hit testing and drawing read those placements, so a dot without one is
 * neither drawn nor clickable. dotOrder_ and dots_ hold the same ids and must change together,
 * because the at() lookups throw on an id that the map lacks.
 */
#include "comments/PinOverlayView.hpp"

#include "comments/CommentStyles.hpp"
#include "comments/PinColor.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <chrono>

namespace vantora {

namespace {

GdkRGBA rgba(const VTColor& color, double alphaFactor = 1) {
    return GdkRGBA{static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
                   static_cast<float>(color.alpha * alphaFactor)};
}

graphene_rect_t grect(const Rect& r) {
    graphene_rect_t out;
    graphene_rect_init(&out, static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                       static_cast<float>(r.height));
    return out;
}

} // namespace

PinOverlayView::PinOverlayView() {
    set_name("pinOverlay");
    CommentStyles::setCursor(*this, "pointer");  // the overlay is hit only on its dots
    click_ = Gtk::GestureClick::create();
    click_->set_button(GDK_BUTTON_PRIMARY);
    click_->signal_pressed().connect([this](int, double x, double y) {
        auto id = dotAt(x, y);
        if (!id) return;
        // Claiming the sequence denies it to other gestures following the same press, so a dot's
        // click is not also handled as a drag or click further up.
        click_->set_state(Gtk::EventSequenceState::CLAIMED);
        clickDot(*id);
    });
    add_controller(click_);
}

PinOverlayView::~PinOverlayView() {
    // A Dot holds its layout as a raw reference and has no destructor, so whoever drops a dot must
    // unref it: here, and in setPins for stale ones.
    for (auto& [id, dot] : dots_) {
        if (dot.layout) g_object_unref(dot.layout);
    }
}

void PinOverlayView::setPins(const std::vector<PinModel>& pins) {
    pins_ = pins;
    // The keys are views into the strings of `pins`, which outlives this local map.
    std::unordered_map<std::string_view, bool> present;
    present.reserve(pins.size());
    for (const auto& pin : pins) present.emplace(pin.annotationId, true);
    // Stale dots go (their outlines with them).
    if (dots_.size() > 0) {
        // The predicate erases from dots_ while erase_if removes the same id from dotOrder_, which
        // keeps the two in step.
        std::erase_if(dotOrder_, [&](const std::string& id) {
            if (present.contains(id)) return false;
            auto it = dots_.find(id);
            if (it != dots_.end()) {
                if (it->second.layout) g_object_unref(it->second.layout);
                dots_.erase(it);
            }
            return true;
        });
    }
    for (const auto& pin : pins) {
        // A known id keeps its layout, its scale and its place in the stack; only its pin data is
        // replaced. An id repeated in the list lands on the same dot, and the last entry wins.
        auto [it, made] = dots_.try_emplace(pin.annotationId);
        Dot& dot = it->second;
        if (made) {
            dot.order = nextOrder_++;
            dotOrder_.push_back(pin.annotationId);
            ++dotsMade_;
        }
        dot.pin = pin;
        const std::string text = std::to_string(pin.number);
        if (!dot.layout || dot.layoutText != text) {
            if (!dot.layout) {
                dot.layout = gtk_widget_create_pango_layout(GTK_WIDGET(gobj()), nullptr);
                PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
                // An absolute size is in device units, so the number is 9 pixels high whatever the
                // font resolution setting.
                pango_font_description_set_absolute_size(font, 9 * PANGO_SCALE);
                pango_layout_set_font_description(dot.layout, font);
                pango_font_description_free(font);
            }
            pango_layout_set_text(dot.layout, text.c_str(), -1);
            dot.layoutText = text;
        }
    }
    layoutPins();
}

void PinOverlayView::setScroll(double x, double y) {
    if (x == scrollX_ && y == scrollY_) return;
    // Stored even while the widget has no size; the next real allocation places the dots with
    // these values.
    scrollX_ = x;
    scrollY_ = y;
    layoutPins();
}

void PinOverlayView::layoutPins() {
    const double w = get_width();
    const double h = get_height();
    // Without a real size the earlier placements stay as they are and the layout is not counted.
    if (!(w > 0) || !(h > 0)) return;
    ++layoutCount_;
    for (auto& [id, dot] : dots_) dot.placement = PinOverlayLayout::place(dot.pin, w, h, scrollX_, scrollY_);
    queue_draw();
}

std::optional<PinOverlayLayout::Placement> PinOverlayView::placement(const std::string& id) const {
    auto it = dots_.find(id);
    return it == dots_.end() ? std::nullopt : it->second.placement;
}

// Counts pins that have an area, whether or not they have been placed yet.
std::size_t PinOverlayView::outlineCount() const {
    std::size_t n = 0;
    for (const auto& [id, dot] : dots_) n += dot.pin.hasArea() ? 1 : 0;
    return n;
}

std::optional<std::string> PinOverlayView::dotAt(double x, double y) const {
    // Newest first, the reverse of the drawing order, so the first hit is the dot seen on top. The
    // test is on the dot's square with its edges included: a dot at x = 10 takes 10 to 32.
    for (auto it = dotOrder_.rbegin(); it != dotOrder_.rend(); ++it) {
        const Dot& dot = dots_.at(*it);
        if (!dot.placement) continue;
        const Rect& r = dot.placement->dot;
        if (x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height) return *it;
    }
    return std::nullopt;
}

std::string PinOverlayView::dotLabel(const std::string& id) const {
    auto it = dots_.find(id);
    if (it == dots_.end()) return {};
    return std::string(it->second.pin.resolved ? "Resolved comment" : "Comment") + " " + std::to_string(it->second.pin.number);
}

double PinOverlayView::dotScale(const std::string& id) const {
    auto it = dots_.find(id);
    return it == dots_.end() ? 1 : it->second.scale;
}

void PinOverlayView::clickDot(const std::string& id) {
    auto it = dots_.find(id);
    if (it == dots_.end()) return;
    it->second.scale = 1.2;
    queue_draw();
    // The dot is looked up again by id because setPins may have erased it within the 120 ms, and
    // `alive` covers the view itself being destroyed.
    Clock::current().schedule(std::chrono::milliseconds(120), [this, id, alive = lifetime_.weak()] {
        if (!alive) return;
        auto dot = dots_.find(id);
        if (dot == dots_.end()) return;
        dot->second.scale = 1;
        queue_draw();
    });
    // Reported last: the handler may call setPins, which can invalidate `it`, and nothing here
    // uses it afterwards.
    if (onClickPin) onClickPin(id);
}

bool PinOverlayView::contains_vfunc(double x, double y) const { return dotAt(x, y).has_value(); }

// Asks for no room, so the overlay never enlarges its parent and takes whatever it is allocated;
// -1 means no baseline.
void PinOverlayView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                   int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void PinOverlayView::size_allocate_vfunc(int, int, int) { layoutPins(); }

// The caller must have checked that dot.placement is set. The snapshot's pushes and saves nest, so
// each pop and restore has to stay in its present order.
void PinOverlayView::drawDot(GtkSnapshot* s, const Dot& dot) {
    const Rect& r = dot.placement->dot;
    const bool resolved = dot.pin.resolved;
    gtk_snapshot_save(s);
    if (dot.scale != 1) {
        // Scales about the dot's centre rather than the overlay's origin. With a dot from 10 to 32
        // the centre is 21, and at 1.2 its left edge moves to 21 - 11 × 1.2 = 7.8.
        graphene_point_t centre = GRAPHENE_POINT_INIT(static_cast<float>(r.midX()), static_cast<float>(r.midY()));
        gtk_snapshot_translate(s, &centre);
        gtk_snapshot_scale(s, static_cast<float>(dot.scale), static_cast<float>(dot.scale));
        graphene_point_t back = GRAPHENE_POINT_INIT(static_cast<float>(-r.midX()), static_cast<float>(-r.midY()));
        gtk_snapshot_translate(s, &back);
    }
    // Opacity is applied to the finished group, so fill, border and number fade as one. The
    // border's own 0.4 then comes out at 0.4 × 0.6 = 0.24.
    if (resolved) gtk_snapshot_push_opacity(s, 0.6);
    GskRoundedRect round;
    const graphene_rect_t bounds = grect(r);
    gsk_rounded_rect_init_from_rect(&round, &bounds, static_cast<float>(r.width / 2));
    if (!resolved) {
        const GdkRGBA shadow{0, 0, 0, 0.5f};
        gtk_snapshot_append_outset_shadow(s, &round, &shadow, 0, 2, 0, 4);
    }
    const GdkRGBA fill = rgba(resolved ? PinColor::resolvedDot : PinColor::dot(dot.pin.color));
    gtk_snapshot_push_rounded_clip(s, &round);
    gtk_snapshot_append_color(s, &fill, &bounds);
    gtk_snapshot_pop(s);
    const GdkRGBA border{1, 1, 1, resolved ? 0.4f : 1.0f};
    const float widths[4] = {2, 2, 2, 2};
    const GdkRGBA colors[4] = {border, border, border, border};
    gtk_snapshot_append_border(s, &round, widths, colors);
    if (dot.layout) {
        int lw = 0, lh = 0;
        pango_layout_get_pixel_size(dot.layout, &lw, &lh);
        // Centres the number by its measured size: 8 pixels wide in a dot with midX 21, it starts
        // at 17. Dividing by 2.0 keeps the half pixel of odd sizes.
        graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(r.midX() - lw / 2.0), static_cast<float>(r.midY() - lh / 2.0));
        gtk_snapshot_save(s);
        gtk_snapshot_translate(s, &at);
        const GdkRGBA white{1, 1, 1, 1};
        gtk_snapshot_append_layout(s, dot.layout, &white);
        gtk_snapshot_restore(s);
    }
    if (resolved) gtk_snapshot_pop(s);
    gtk_snapshot_restore(s);
}

void PinOverlayView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double w = get_width();
    const double h = get_height();
    if (!(w > 0) || !(h > 0) || dots_.empty()) return;
    // Outlines first, beneath every dot; a newer outline beneath the older ones.
    bool anyOutline = false;
    // The cairo node covers the whole overlay, so it is made only when some outline will be drawn.
    for (const auto& [id, dot] : dots_) anyOutline = anyOutline || (dot.placement && dot.placement->outline);
    if (anyOutline) {
        const graphene_rect_t all = grect({0, 0, w, h});
        cairo_t* cr = gtk_snapshot_append_cairo(s, &all);
        for (auto it = dotOrder_.rbegin(); it != dotOrder_.rend(); ++it) {
            const Dot& dot = dots_.at(*it);
            if (!dot.placement || !dot.placement->outline) continue;
            const Rect& o = *dot.placement->outline;
            const VTColor base = dot.pin.resolved ? PinColor::resolvedDot : PinColor::dot(dot.pin.color);
            // A small outline gets a smaller radius so that opposite corners do not overlap: 4 ×
            // 10 gives 2. The absolute values matter because insetting a very thin area can leave
            // a negative size.
            const double radius = std::min({PinOverlayLayout::outlineCornerRadius, std::abs(o.width) / 2, std::abs(o.height) / 2});
            cairo_new_sub_path(cr);
            // The arcs run clockwise from the top right corner, and cairo joins each to the next
            // with a straight line, which makes the sides.
            cairo_arc(cr, o.x + o.width - radius, o.y + radius, radius, -G_PI / 2, 0);
            cairo_arc(cr, o.x + o.width - radius, o.y + o.height - radius, radius, 0, G_PI / 2);
            cairo_arc(cr, o.x + radius, o.y + o.height - radius, radius, G_PI / 2, G_PI);
            cairo_arc(cr, o.x + radius, o.y + radius, radius, G_PI, 3 * G_PI / 2);
            cairo_close_path(cr);
            cairo_set_source_rgba(cr, base.red, base.green, base.blue, dot.pin.resolved ? 0.02 : 0.08);
            // Keeps the path, which the dashed stroke below uses again.
            cairo_fill_preserve(cr);
            const double dash[2] = {5, 3};
            cairo_set_dash(cr, dash, 2, 0);
            cairo_set_line_width(cr, 1.5);
            cairo_set_source_rgba(cr, base.red, base.green, base.blue, dot.pin.resolved ? 0.35 : 0.9);
            cairo_stroke(cr);
        }
        cairo_destroy(cr);
    }
    // One dot size of margin on each side, so a dot just outside whose shadow or pop reaches into
    // view is still drawn.
    const Rect visible{-PinOverlayLayout::dotSize, -PinOverlayLayout::dotSize, w + 2 * PinOverlayLayout::dotSize,
                       h + 2 * PinOverlayLayout::dotSize};
    for (const auto& id : dotOrder_) {
        const Dot& dot = dots_.at(id);
        if (!dot.placement) continue;
        const Rect& r = dot.placement->dot;
        if (r.x > visible.x + visible.width || r.y > visible.y + visible.height || r.x + r.width < visible.x ||
            r.y + r.height < visible.y) {
            continue;  // scrolled out of the page area: clipped anyway
        }
        drawDot(s, dot);
    }
}

} // namespace vantora
