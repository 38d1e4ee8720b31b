/*
 * Paints a captured screen and turns a pointer press and release into at most one recording
 * action. Hit testing and painting share imageRect, so the area that accepts gestures is the area
 * the picture fills. pressAt leaves a start point in pressed_, releaseAt consumes it, classifies
 * the pair with action and hands the result to onAction. setImage stores the picture at once but
 * has it decoded on a worker, so for a while the old texture is painted in the rectangle of the
 * new picture.
 */
#include "devices/SimulatorRecordingPreview.hpp"

#include "devices/SimulatorLivePreview.hpp"
#include "look/VTDesign.hpp"

#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

SimulatorRecordingPreview::SimulatorRecordingPreview() {
    set_name("capture.recorder.preview");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Simulator recording screen", -1);
    set_hexpand(true);
    set_vexpand(true);
    // A drag gesture sees a plain click too (with no movement): only its ends count.
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    drag->signal_drag_begin().connect([this](double x, double y) {
        // Kept because the drag's end reports an offset from this point, not a position.
        dragStart_ = {x, y};
        pressAt(dragStart_);
    });
    drag->signal_drag_end().connect([this](double dx, double dy) { releaseAt({dragStart_.x + dx, dragStart_.y + dy}); });
    add_controller(drag);
}

SimulatorRecordingPreview::~SimulatorRecordingPreview() = default;

std::optional<SimulatorRecordingAction> SimulatorRecordingPreview::action(Point from, Point to) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    // y grows downwards, so a negative dy is a swipe up. From (0.5, 0.8) to (0.55, 0.5), 0.3
    // passes both 0.12 and 1.3 * 0.05 = 0.065: swipe up. A diagonal move of 0.2 each way fails,
    // since 0.2 is not above 0.26, and is too long for a tap.
    if (std::abs(dy) >= swipeDistance && std::abs(dy) > swipeDominance * std::abs(dx)) {
        return dy < 0 ? SimulatorRecordingAction::swipeUp() : SimulatorRecordingAction::swipeDown();
    }
    if (std::hypot(dx, dy) < tapDistance) return SimulatorRecordingAction::tap(to.x, to.y);
    return std::nullopt;
}

Rect SimulatorRecordingPreview::imageRect(Size bounds, std::optional<Size> pixels) {
    if (!pixels || pixels->width <= 0 || pixels->height <= 0 || bounds.width <= 0 || bounds.height <= 0) return {};
    // The smaller ratio lets both sides fit: 1000 x 2000 pixels in 300 x 400 give 0.2, so 200 x
    // 400 drawn at x 50, y 0.
    const double scale = std::min(bounds.height / pixels->height, bounds.width / pixels->width);
    const double w = scale * pixels->width;
    const double h = scale * pixels->height;
    return {(bounds.width - w) / 2, (bounds.height - h) / 2, w, h};
}

Rect SimulatorRecordingPreview::imageRect() const {
    std::optional<Size> pixels;
    if (image_) pixels = Size{static_cast<double>(image_->width()), static_cast<double>(image_->height())};
    return imageRect({static_cast<double>(get_width()), static_cast<double>(get_height())}, pixels);
}

std::optional<Point> SimulatorRecordingPreview::normalised(Point viewPoint) const {
    const Rect rect = imageRect();
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    if (viewPoint.x < rect.x || viewPoint.y < rect.y || viewPoint.x >= rect.x + rect.width ||
        viewPoint.y >= rect.y + rect.height) {
        return std::nullopt;
    }
    return Point{(viewPoint.x - rect.x) / rect.width, (viewPoint.y - rect.y) / rect.height};
}

void SimulatorRecordingPreview::pressAt(Point viewPoint) {
    // A press outside the picture or while disabled also clears an earlier one, so its release
    // does nothing.
    pressed_ = enabled ? normalised(viewPoint) : std::nullopt;
}

void SimulatorRecordingPreview::releaseAt(Point viewPoint) {
    const std::optional<Point> from = pressed_;
    // Cleared before the early returns, so one press cannot serve two releases.
    pressed_.reset();
    if (!enabled || !from) return;
    const std::optional<Point> to = normalised(viewPoint);
    if (!to) return;
    if (auto recognised = action(*from, *to); recognised && onAction) onAction(*recognised);
}

void SimulatorRecordingPreview::setImage(std::optional<SimulatorCapturedImage> image) {
    // Compares the addresses of the data, not the bytes, and must run before image_ is replaced.
    const bool same = image && image_ && &image->data() == &image_->data();
    image_ = std::move(image);
    if (same) return;
    // Taken for an empty image too, or a decode still under way could bring the removed picture
    // back.
    const std::uint64_t generation = decodes_.next();
    if (!image_) {
        texture_.reset();
        queue_draw();
        return;
    }
    // Decoded on a worker; the texture is handed over on the main thread (a GdkTexture may be
    // made anywhere, but its C++ wrapper only here).
    auto picture = *image_;
    auto decoded = std::make_shared<GdkTexture*>(nullptr);
    postToWorker(
        [picture, decoded] {
            Glib::RefPtr<Gdk::Texture> texture = SimulatorLivePreview::decodeTexture(
                picture.data(), {picture.width(), picture.height()});
            // The local wrapper drops its reference when this lambda ends; the extra one keeps the
            // texture alive until the main thread takes it.
            if (texture) *decoded = static_cast<GdkTexture*>(g_object_ref(texture->gobj()));
        },
        [this, alive = lifetime_.weak(), generation, decoded] {
            GdkTexture* texture = *decoded;
            *decoded = nullptr;
            // Wrapping takes over the worker's reference. It happens before the test for a stale
            // result, so a dropped texture is released as well.
            Glib::RefPtr<Gdk::Texture> wrapped = texture ? Glib::wrap(texture) : Glib::RefPtr<Gdk::Texture>();
            if (!alive || !decodes_.isCurrent(generation)) return;
            texture_ = wrapped;
            queue_draw();
        });
    queue_draw();
}

void SimulatorRecordingPreview::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                              int& minimumBaseline, int& naturalBaseline) const {
    minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? 280 : 350;
    minimumBaseline = naturalBaseline = -1;
}

void SimulatorRecordingPreview::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    const GdkRGBA background{static_cast<float>(VTDesign::bg2.red), static_cast<float>(VTDesign::bg2.green),
                             static_cast<float>(VTDesign::bg2.blue), 1.0f};
    gtk_snapshot_append_color(s, &background, &all);
    const Rect rect = imageRect();
    if (!texture_ || rect.width <= 0 || rect.height <= 0) return;
    const graphene_rect_t area = GRAPHENE_RECT_INIT(static_cast<float>(rect.x), static_cast<float>(rect.y),
                                                    static_cast<float>(rect.width), static_cast<float>(rect.height));
    gtk_snapshot_append_texture(s, texture_->gobj(), &area);
}

} // namespace vantora
