/*
 * Draws the canvas background as one small opaque tile, repeated over the parts of the view that
 * nothing covers. The setters store the viewport and the covered rectangles and queue a redraw
 * when they change. Each snapshot computes the grid afresh, renders the tile again only if its key
 * no longer matches, and then fills the uncovered rectangles. A hidden grid or a missing tile
 * falls back to the plain background colour.
 */
#include "canvas/CanvasBackdropView.hpp"

#include "look/VTDesign.hpp"

#include <cairo.h>
#include <gdkmm/rgba.h>
#include <gtkmm/native.h>
#include <gtkmm/snapshot.h>

#include <cmath>

namespace vantora {

namespace {
// White at alpha 0.055.
constexpr VTColor dotColor = VTColor::white(1, 0.055);
} // namespace

CanvasBackdropView::CanvasBackdropView() {
    set_name("canvasBackdrop");
    // Pointer events pass through to whatever else is under the pointer.
    set_can_target(false);
    set_hexpand(true);
    set_vexpand(true);
    // A new display scale needs a tile with a different number of device pixels, so the kept one
    // is given up.
    property_scale_factor().signal_changed().connect([this] {
        renderedGridKey_.reset();
        queue_draw();
    });
}

CanvasBackdropView::~CanvasBackdropView() = default;

// Panning keeps the tile and only shifts where it repeats; a change of scale drops its key.
void CanvasBackdropView::setView(double scale, double px, double py) {
    if (scale == canvasScale_ && px == canvasPX_ && py == canvasPY_) return;
    if (scale != canvasScale_) renderedGridKey_.reset();
    canvasScale_ = scale;
    canvasPX_ = px;
    canvasPY_ = py;
    queue_draw();
}

void CanvasBackdropView::setCovered(const std::vector<Rect>& covered) {
    if (covered == covered_) return;
    covered_ = covered;
    queue_draw();
}

double CanvasBackdropView::backingScale() const {
    return get_native() ? static_cast<double>(get_scale_factor()) : BackdropGrid::fallbackBacking;
}

BackdropGrid CanvasBackdropView::currentGrid() const {
    return BackdropGrid::compute(canvasScale_, canvasPX_, canvasPY_, get_width(), get_height(), backingScale());
}

// Renders one tile of the given device pixels with the dot at its centre, where BackdropGrid's
// layer offset expects it. Returns null for an unusable size or when cairo cannot make the
// surface.
Glib::RefPtr<Gdk::Texture> CanvasBackdropView::tileImage(int pixels, double backing) {
    if (pixels <= 0 || pixels > BackdropGrid::maximumTilePixels || !(backing > 0)) return {};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return {};
    }
    cairo_t* cr = cairo_create(surface);
    // Opaque: the canvas's colour under the dot, so the backdrop is one repeat and no fill.
    const VTColor& bg = VTDesign::bg;
    cairo_set_source_rgba(cr, bg.red, bg.green, bg.blue, 1);
    cairo_paint(cr);
    // From here on, units are points: 56 pixels at a backing of 2 make a tile of 28, with the dot
    // centred at 14.
    cairo_scale(cr, backing, backing);
    const double size = pixels / backing;
    cairo_set_source_rgba(cr, dotColor.red, dotColor.green, dotColor.blue, dotColor.alpha);
    cairo_arc(cr, size * 0.5, size * 0.5, BackdropGrid::dotDiameter / 2, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // g_bytes_new copies the pixels, so the surface can be destroyed before the texture is made.
    GBytes* bytes = g_bytes_new(cairo_image_surface_get_data(surface), static_cast<gsize>(stride) * pixels);
    cairo_surface_destroy(surface);
    // Cairo's ARGB32 is premultiplied B, G, R, A in memory on little-endian machines.
    GdkTexture* texture = gdk_memory_texture_new(pixels, pixels, GDK_MEMORY_DEFAULT, bytes, static_cast<gsize>(stride));
    g_bytes_unref(bytes);
    return Glib::wrap(texture);
}

// Asks for no space of its own; the size comes from the expand flags and the parent. A baseline of
// -1 means there is none.
void CanvasBackdropView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                       int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void CanvasBackdropView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* raw = snapshot->gobj();
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    const BackdropGrid grid = currentGrid();
    if (!grid.hidden) {
        // Step and backing together fix the tile's pixels; the pan is left out because it only
        // moves the tile. The key is stored even when rendering gave null, so a failure is not
        // retried on every frame.
        const std::pair<double, double> key{grid.step, grid.backing};
        if (!renderedGridKey_ || *renderedGridKey_ != key) {
            tile_ = tileImage(grid.pixels, grid.backing);
            ++tileRenderCount_;
            renderedGridKey_ = key;
        }
    }
    drawnRects_.clear();
    if (grid.hidden || !tile_) {
        // Copied by value, because the colour object it comes from is a temporary that ends with
        // this statement.
        const GdkRGBA background = VTDesign::bg.gdk().gobj()[0];
        gtk_snapshot_append_color(raw, &background, &bounds);
        drawnRects_.push_back({0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())});
        return;
    }
    // The tile is opaque (the canvas's colour and the dot) and the repeat overhangs the view:
    // every pixel is drawn once. Each rectangle left uncovered gets a repeat of its own, all on
    // the same tile grid, so they join without a seam.
    const Rect& layer = grid.layerFrame;
    // The tile is one step wide in points, which is its pixel count divided by the backing, so
    // each texture pixel maps to one device pixel.
    const graphene_rect_t tile = GRAPHENE_RECT_INIT(static_cast<float>(layer.x), static_cast<float>(layer.y),
                                                    static_cast<float>(grid.step), static_cast<float>(grid.step));
    uncoveredRects(get_width(), get_height(), covered_, drawnRects_);
    for (const Rect& rect : drawnRects_) {
        const graphene_rect_t area = GRAPHENE_RECT_INIT(static_cast<float>(rect.x), static_cast<float>(rect.y),
                                                        static_cast<float>(rect.width), static_cast<float>(rect.height));
        gtk_snapshot_push_repeat(raw, &area, &tile);
        gtk_snapshot_append_texture(raw, tile_->gobj(), &tile);
        gtk_snapshot_pop(raw);
    }
}

// Subtracts the covered rectangles from the view and writes what is left to out, in whole points.
// The results do not overlap, even where the covering ones do, and a fully covered view gives an
// empty list.
void CanvasBackdropView::uncoveredRects(int width, int height, const std::vector<Rect>& covered, std::vector<Rect>& out) {
    out.clear();
    if (width <= 0 || height <= 0) return;
    const cairo_rectangle_int_t whole{0, 0, width, height};
    // Past this many covering rectangles the region's cost outgrows what it saves: draw it all.
    if (covered.empty() || covered.size() > maximumCovered) {
        out.push_back({0, 0, static_cast<double>(width), static_cast<double>(height)});
        return;
    }
    cairo_region_t* region = cairo_region_create_rectangle(&whole);
    for (const Rect& c : covered) {
        // Whole points only (the layers hand them so); anything else is shrunk to them.
        const double x0 = std::ceil(c.x), y0 = std::ceil(c.y), x1 = std::floor(c.x + c.width), y1 = std::floor(c.y + c.height);
        // Skips rectangles that are empty after rounding or lie wholly outside the view. The
        // negated comparisons also reject NaN.
        if (!(x1 > x0) || !(y1 > y0) || x1 <= 0 || y1 <= 0 || x0 >= width || y0 >= height) continue;
        // Clamped to the view while still doubles, so a huge coordinate cannot overflow the
        // conversion to int.
        const int cx0 = static_cast<int>(std::max(0.0, x0)), cy0 = static_cast<int>(std::max(0.0, y0));
        const int cx1 = static_cast<int>(std::min<double>(width, x1)), cy1 = static_cast<int>(std::min<double>(height, y1));
        const cairo_rectangle_int_t hole{cx0, cy0, cx1 - cx0, cy1 - cy0};
        cairo_region_subtract_rectangle(region, &hole);
    }
    const int count = cairo_region_num_rectangles(region);
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        out.push_back({static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width), static_cast<double>(r.height)});
    }
    cairo_region_destroy(region);
}

} // namespace vantora
