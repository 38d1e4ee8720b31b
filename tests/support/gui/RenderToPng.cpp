/*
 * Draws a widget's render nodes into an off-screen texture, saves that as a PNG, and reads single
 * pixels back from such files. renderUntil() is the loop on top: render, let the given check look
 * at the file, wait for a repaint, try again. The waits run the main loop, so timers, layout and
 * other handlers fire during these calls and may change the widget.
 */
#include "support/gui/RenderToPng.hpp"

#include "support/TestSupport.hpp"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vantora::test {

std::filesystem::path renderOutputDir() {
    const char* binary = std::getenv("VANTORA_BINARY_DIR");
    // An empty variable counts as unset; it would otherwise give the relative path "look-renders"
    // in the working directory.
    std::filesystem::path dir = binary && *binary ? std::filesystem::path(binary) / "look-renders"
                                                  : std::filesystem::temp_directory_path() / "vantora-look-renders";
    std::error_code ignored;
    // A folder that cannot be created does not throw here; saving into it then fails instead.
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

bool renderWidgetToPng(Gtk::Widget& widget, const std::filesystem::path& file) {
    GtkWidget* raw = widget.gobj();
    const int width = gtk_widget_get_width(raw);
    const int height = gtk_widget_get_height(raw);
    GtkNative* native = gtk_widget_get_native(raw);
    if (width <= 0 || height <= 0 || !native) return false;
    GskRenderer* renderer = gtk_native_get_renderer(native);
    if (!renderer) return false;
    GdkPaintable* paintable = gtk_widget_paintable_new(raw);
    // A widget tree with a layout pending (a resize queued by a timer just now) draws nothing
    // until the frame clock has laid it out: the main loop runs until it has, for 2 s at most.
    GskRenderNode* node = nullptr;
    // The monotonic clock counts microseconds.
    const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    for (;;) {
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, width, height);
        node = gtk_snapshot_free_to_node(snapshot);
        if (node || g_get_monotonic_time() > deadline) break;
        // FALSE keeps the iteration from blocking, so the deadline is still checked when nothing
        // happens; the 1 ms sleep keeps the loop from spinning meanwhile.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    bool ok = false;
    if (node) {
        // The size was read before the loop above, so the picture keeps it even if the main loop
        // has resized the widget since.
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        ok = texture && gdk_texture_save_to_png(texture, file.c_str());
        if (texture) g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return ok;
}

bool waitForRepaint(Gtk::Widget& widget, std::chrono::milliseconds timeout) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj());
    if (!clock) return false;
    int painted = 0;
    const gulong id = g_signal_connect(clock, "after-paint",
                                       G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++*static_cast<int*>(data); }),
                                       &painted);
    // An idle frame clock paints nothing, so a draw is queued to get a frame.
    widget.queue_draw();
    const bool ok = runMainLoopUntil([&] { return painted > 0; }, timeout);
    // Needed after a time-out too: the handler holds the address of the local counter.
    g_signal_handler_disconnect(clock, id);
    return ok;
}

bool renderUntil(Gtk::Widget& widget, const std::filesystem::path& file,
                 const std::function<bool(const std::filesystem::path&)>& shows, std::chrono::milliseconds timeout) {
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    while (true) {
        if (renderWidgetToPng(widget, file) && shows(file)) return true;
        // The deadline is tested after an attempt, so even a zero timeout renders once, and a call
        // can overrun by its last wait and render.
        if (g_get_monotonic_time() >= deadline) return false;
        // A frame without news is quick; pace the attempts so a busy machine gets on with the page.
        if (!waitForRepaint(widget, std::chrono::milliseconds(500))) runMainLoopFor(std::chrono::milliseconds(50));
        runMainLoopFor(std::chrono::milliseconds(50));
    }
}

// A file that does not load and a point outside the picture both give 0, 0, 0, 0, which is also
// what a fully transparent pixel gives.
Pixel pixelAt(const std::filesystem::path& file, int x, int y) {
    Pixel pixel;
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    if (!texture) return pixel;
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    if (x >= 0 && y >= 0 && x < width && y < height) {
        // Rows are packed without padding, four bytes a pixel: in a picture 100 wide, the pixel at
        // x 3, y 2 starts at byte (2 * 100 + 3) * 4 = 812.
        std::string data(static_cast<std::size_t>(width) * height * 4, '\0');
        gdk_texture_download(texture, reinterpret_cast<guchar*>(data.data()), static_cast<gsize>(width) * 4);
        // Downloads are premultiplied B, G, R, A in memory (CAIRO_FORMAT_ARGB32).
        const auto* p =
            reinterpret_cast<const unsigned char*>(data.data()) + (static_cast<std::size_t>(y) * width + x) * 4;
        pixel.a = p[3];
        // Undoes the multiplication by alpha: a stored 64 at alpha 128 becomes 64 * 255 / 128 =
        // 127. Alpha 0 holds no colour and would divide by zero.
        auto unpremultiply = [&](int v) { return pixel.a ? std::min(255, v * 255 / pixel.a) : 0; };
        pixel.b = unpremultiply(p[0]);
        pixel.g = unpremultiply(p[1]);
        pixel.r = unpremultiply(p[2]);
    }
    g_object_unref(texture);
    return pixel;
}

} // namespace vantora::test
