/*
 * Turns the cards' double-precision geometry and colours into the values GTK, GSK and Graphene
 * take, and answers small questions about the pointer, the opacity and the pixel grid. Allocated
 * sizes go through pixelLength and positions through coordinate, so a NaN, infinite or huge number
 * is bounded before it reaches GTK. No state is kept between calls.
 */
#include "frames/CardViewSupport.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantora::CardViewSupport {

int pixelLength(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    // Halves round up: 10.5 gives 11, while 0.4 gives 0. The cap comes before the cast, as
    // converting a double beyond int's range is undefined.
    return static_cast<int>(std::min(std::round(value), 1048576.0));
}

float coordinate(double value) {
    // Tested first because clamp would let a NaN through; an infinity becomes 0 too, not the
    // limit.
    if (!std::isfinite(value)) return 0;
    return static_cast<float>(std::clamp(value, -1.0e7, 1.0e7));
}

void place(Gtk::Widget& child, const Rect& rect) {
    graphene_point_t origin = GRAPHENE_POINT_INIT(coordinate(rect.x), coordinate(rect.y));
    // The size is rounded to whole pixels but the origin keeps its fraction. The call takes
    // ownership of the transform, so it is not released here.
    gtk_widget_allocate(child.gobj(), pixelLength(rect.width), pixelLength(rect.height), -1,
                        gsk_transform_translate(nullptr, &origin));
}

graphene_rect_t grect(const Rect& r) {
    // A negative size becomes 0; Graphene would read it as a rectangle reaching the other way.
    return GRAPHENE_RECT_INIT(coordinate(r.x), coordinate(r.y), coordinate(std::max(0.0, r.width)),
                              coordinate(std::max(0.0, r.height)));
}

GdkRGBA rgba(const VTColor& c) {
    return GdkRGBA{static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                   static_cast<float>(c.alpha)};
}

GskRoundedRect rounded(const Rect& r, double tl, double tr, double br, double bl) {
    // In a 100 × 30 rectangle the limit is 15, so a radius of 20 is drawn as 15.
    const double limit = std::max(0.0, std::min(r.width, r.height) / 2);
    auto corner = [&](double v) {
        const float k = static_cast<float>(std::min(v, limit));
        return graphene_size_t{k, k};
    };
    GskRoundedRect out;
    graphene_rect_t bounds = grect(r);
    graphene_size_t a = corner(tl), b = corner(tr), c = corner(br), d = corner(bl);
    gsk_rounded_rect_init(&out, &bounds, &a, &b, &c, &d);
    return out;
}

void fillRounded(GtkSnapshot* s, const Rect& r, double radius, const VTColor& color) {
    GskRoundedRect shape = rounded(r, radius, radius, radius, radius);
    gtk_snapshot_push_rounded_clip(s, &shape);
    const GdkRGBA c = rgba(color);
    graphene_rect_t bounds = grect(r);
    gtk_snapshot_append_color(s, &c, &bounds);
    gtk_snapshot_pop(s);
}

void setCursorName(Gtk::Widget& widget, const char* name) { gtk_widget_set_cursor_from_name(widget.gobj(), name); }

bool primaryButtonHeld(Gtk::Widget& widget) {
    GdkDisplay* display = gtk_widget_get_display(widget.gobj());
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!pointer || !surface) return false;
    // Asks the window system (the device's cached state lags behind presses elsewhere).
    double x = 0, y = 0;
    GdkModifierType mask{};
    gdk_surface_get_device_position(surface, pointer, &x, &y, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

double chromeOpacity(const Gtk::Widget& widget) {
    const double opacity = widget.get_opacity();
    // 128/255 is about 0.50196 and comes back as 0.5; 129/255, about 0.506, is returned unchanged.
    return opacity <= 128.0 / 255.0 + 1e-9 ? std::min(opacity, 0.5) : opacity;
}

graphene_point_t pixelPhase(Gtk::Widget& widget, double scale, graphene_point_t point) {
    graphene_point_t phase = GRAPHENE_POINT_INIT(0, 0);
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (!native) return phase;
    graphene_point_t at;
    if (gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native), &point, &at)) {
        // At scale 2, x = 10.75 is device pixel 21.5, so the phase is 0.5 / 2 = 0.25. floor,
        // unlike truncation, keeps the phase from going negative left of the origin.
        phase.x = static_cast<float>((at.x * scale - std::floor(at.x * scale)) / scale);
        phase.y = static_cast<float>((at.y * scale - std::floor(at.y * scale)) / scale);
    }
    return phase;
}

} // namespace vantora::CardViewSupport
