#include "platform/ui/ScaledChildHost.hpp"

#include "platform/ui/ReducedDrawing.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vantora {

namespace {
constexpr float maxPictureSide = 4096;
}

ScaledChildHost::ScaledChildHost() {
    set_overflow(Gtk::Overflow::HIDDEN);
    // A managed host is disposed by its parent before its C++ object goes; the child must be
    // unparented while the host's widget still exists.
    release_.connect(*this, [this] { releaseChild(); });
    // Shown again (a card back on screen), the child has to draw before its factor changes.
    signal_map().connect([this] { drawnAtAllocation_ = false; });
}

ScaledChildHost::~ScaledChildHost() {
    release_.run();
    dropPicture();
    dropReduced();
}

void ScaledChildHost::releaseChild() {
    if (restTimer_ && restClock_) restClock_->cancel(restTimer_);
    restTimer_ = 0;
    restClock_ = nullptr;
    endSettling();
    cached_ = false;
    dropReduced();
    if (child_ && gobj()) gtk_widget_unparent(child_);
    child_ = nullptr;
}

namespace {

// Marks a reduced drawing's cairo surface with the number of its reduction: a later drawing is
// another surface, without the mark, even where it lies at the same address.
const cairo_user_data_key_t reducedDrawingKey{};
std::uintptr_t lastReducedMark = 0;

} // namespace

void ScaledChildHost::dropReduced() {
    if (reduced_) g_object_unref(reduced_);
    reduced_ = nullptr;
    reducedMark_ = 0;
}

GskRenderNode* ScaledChildHost::reducedDrawing(GskRenderNode* node) {
    // The child's node is the allocation's scale over one cairo node of the whole allocation.
    const double device = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(gobj())));
    const double shownX = scaleX_ * device, shownY = scaleY_ * device;
    if (renderFactor_ != 1 || std::max(shownX, shownY) > reduceBelowScale ||
        gsk_render_node_get_node_type(node) != GSK_TRANSFORM_NODE) {
        dropReduced();
        return nullptr;
    }
    GskRenderNode* drawing = gsk_transform_node_get_child(node);
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(drawing, &bounds);
    // The allocation's transform is a scale only (GSK calls that category 2D affine, with no move).
    GskTransform* transform = gsk_transform_node_get_transform(node);
    float sx = 0, sy = 0, dx = 1, dy = 1;
    if (gsk_transform_get_category(transform) >= GSK_TRANSFORM_CATEGORY_2D_AFFINE)
        gsk_transform_to_affine(transform, &sx, &sy, &dx, &dy);
    cairo_surface_t* surface =
        gsk_render_node_get_node_type(drawing) == GSK_CAIRO_NODE ? gsk_cairo_node_get_surface(drawing) : nullptr;
    if (!surface || dx != 0 || dy != 0 || bounds.origin.x != 0 || bounds.origin.y != 0 ||
        std::abs(bounds.size.width - logicalWidth_) > 0.5 || std::abs(bounds.size.height - logicalHeight_) > 0.5) {
        dropReduced();
        return nullptr;
    }
    const int width = std::max(1, static_cast<int>(std::lround(logicalWidth_ * shownX)));
    const int height = std::max(1, static_cast<int>(std::lround(logicalHeight_ * shownY)));
    const auto mark = reinterpret_cast<std::uintptr_t>(cairo_surface_get_user_data(surface, &reducedDrawingKey));
    if (!reduced_ || mark != reducedMark_ || gdk_texture_get_width(reduced_) != width ||
        gdk_texture_get_height(reduced_) != height) {
        dropReduced();
        reduced_ = reduceCairoDrawing(drawing, width, height);
        if (!reduced_) return nullptr;
        reducedMark_ = ++lastReducedMark;
        cairo_surface_set_user_data(surface, &reducedDrawingKey, reinterpret_cast<void*>(reducedMark_), nullptr);
    }
    const graphene_rect_t shown = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(logicalWidth_ * scaleX_),
                                                     static_cast<float>(logicalHeight_ * scaleY_));
    return gsk_texture_node_new(reduced_, &shown);
}

void ScaledChildHost::dropPicture() {
    if (picture_) gsk_render_node_unref(picture_);
    picture_ = nullptr;
    if (pictureTexture_) g_object_unref(pictureTexture_);
    pictureTexture_ = nullptr;
}

void ScaledChildHost::setCachesWhileScaling(bool on) {
    cachesWhileScaling_ = on;
    if (!on) showLiveChild();
}

void ScaledChildHost::showLiveChild() {
    if (restTimer_ && restClock_) restClock_->cancel(restTimer_);
    restTimer_ = 0;
    restClock_ = nullptr;
    // The resolution follows the rested scale.
    const double wanted = wantedRenderFactor();
    const bool factorChanges = wanted != targetRenderFactor_;
    targetRenderFactor_ = wanted;
    if (!cached_ && !factorChanges) return;
    // At a new factor the picture stays until the child has drawn at its new size (see
    // size_allocate_vfunc); otherwise the live child replaces it when it draws.
    if (cached_ && !factorChanges) dropPicture();
    cached_ = false;
    queue_draw();
    queue_resize();
}

void ScaledChildHost::startSettling() {
    settling_ = true;
    if (settleTimer_ && settleClock_) settleClock_->cancel(settleTimer_);
    settleClock_ = &Clock::current();
    settleTimer_ = settleClock_->schedule(Clock::Duration(maxSettleMilliseconds), [this, alive = lifetime_.weak()] {
        if (!alive) return;
        settleTimer_ = 0;
        settleClock_ = nullptr;
        endSettling();
    });
}

void ScaledChildHost::endSettling() {
    if (settleTimer_ && settleClock_) settleClock_->cancel(settleTimer_);
    settleTimer_ = 0;
    settleClock_ = nullptr;
    if (!settling_) return;
    settling_ = false;
    queue_draw();
}

double ScaledChildHost::renderFactorFor(double scale, int width, int height, int deviceScale) {
    if (!std::isfinite(scale) || scale <= 1 || width < 1 || height < 1) return 1;
    const double device = std::max(1, deviceScale);
    // A little upscaling (up to 5 %) is not worth a larger allocation.
    constexpr double tolerance = 1.05;
    std::size_t chosen = std::size(renderFactorSteps) - 1;
    for (std::size_t i = 0; i < std::size(renderFactorSteps); ++i) {
        if (renderFactorSteps[i] * tolerance >= scale) {
            chosen = i;
            break;
        }
    }
    auto wholePixels = [&](double step) {
        return width * step == std::floor(width * step) && height * step == std::floor(height * step);
    };
    // A step that gives no whole pixel size gives way to the next one up, then the caps lower it.
    while (!wholePixels(renderFactorSteps[chosen]) && chosen + 1 < std::size(renderFactorSteps)) ++chosen;
    for (std::size_t i = chosen + 1; i-- > 0;) {
        const double step = renderFactorSteps[i];
        const double w = width * step, h = height * step;
        const bool withinCaps = std::max(w, h) * device <= maxRenderSide && w * h * device * device <= maxRenderArea;
        if (wholePixels(step) && withinCaps) return step;
    }
    return 1;
}

double ScaledChildHost::wantedRenderFactor() const {
    if (!renderFactorHandler_) return 1;
    return renderFactorFor(std::max(scaleX_, scaleY_), logicalWidth_, logicalHeight_,
                           gtk_widget_get_scale_factor(GTK_WIDGET(gobj())));
}

void ScaledChildHost::setRenderFactorHandler(std::function<void(double)> apply) {
    // A child left at a factor is told its way back to 1 once more, with that allocation.
    if (!apply && renderFactorHandler_ && renderFactor_ != 1) retiringHandler_ = std::move(renderFactorHandler_);
    renderFactorHandler_ = std::move(apply);
    targetRenderFactor_ = wantedRenderFactor();
    queue_resize();
}

void ScaledChildHost::armRest() {
    if (restTimer_ && restClock_) restClock_->cancel(restTimer_);
    restClock_ = &Clock::current();
    restTimer_ = restClock_->schedule(Clock::Duration(restMilliseconds), [this, alive = lifetime_.weak()] {
        if (!alive) return;
        restTimer_ = 0;
        restClock_ = nullptr;
        showLiveChild();
    });
}

void ScaledChildHost::setChild(Gtk::Widget* child) { setChild(child ? child->gobj() : nullptr); }

void ScaledChildHost::setChild(GtkWidget* child) {
    if (child_ == child) return;
    showLiveChild();
    endSettling();
    dropPicture();
    if (child_) gtk_widget_unparent(child_);
    child_ = child;
    childAllocated_ = false;
    renderFactor_ = 1;  // a child comes at its own 1:1 resolution
    if (child_) gtk_widget_set_parent(child_, GTK_WIDGET(gobj()));
    queue_resize();
}

void ScaledChildHost::setLogicalSize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == logicalWidth_ && height == logicalHeight_) return;
    logicalWidth_ = width;
    logicalHeight_ = height;
    // The child lays out again at its new size anyway: the factor for that size comes with it
    // (a larger page may not fit the caps at the old one).
    targetRenderFactor_ = wantedRenderFactor();
    queue_resize();
}

void ScaledChildHost::setScale(double scaleX, double scaleY) {
    if (!std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX <= 0 || scaleY <= 0) return;
    if (scaleX == scaleX_ && scaleY == scaleY_) return;
    scaleX_ = scaleX;
    scaleY_ = scaleY;
    // A scale change with a picture of the child at hand starts (or continues) a cached run,
    // which ends when the scale has rested. A child with a render factor gets the factor of the
    // new scale only then, with or without a picture.
    const bool run = cachesWhileScaling_ && child_ && (cached_ || picture_);
    if (run) {
        if (!cached_) makePictureTexture();
        cached_ = true;
    }
    if (run || (renderFactorHandler_ && child_ && childAllocated_)) armRest();
    queue_resize();
}

Gtk::SizeRequestMode ScaledChildHost::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void ScaledChildHost::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                    int& minimumBaseline, int& naturalBaseline) const {
    const double size = orientation == Gtk::Orientation::HORIZONTAL ? logicalWidth_ * scaleX_ : logicalHeight_ * scaleY_;
    minimum = 0;
    natural = static_cast<int>(std::ceil(size));
    minimumBaseline = naturalBaseline = -1;
    if (child_) {
        // The child's own request is measured (GTK requires it) but never shrinks the page.
        int childMin = 0, childNat = 0;
        gtk_widget_measure(child_, static_cast<GtkOrientation>(orientation), -1, &childMin, &childNat, nullptr, nullptr);
    }
}

void ScaledChildHost::size_allocate_vfunc(int, int, int) {
    if (!child_) return;
    // During a cached run the child is allocated as it was (same size, the transform of the
    // picture), so nothing changes for it and no allocation stays pending.
    if (!cached_) {
        if (!childAllocated_) targetRenderFactor_ = wantedRenderFactor();
        // A child that has not drawn since it was shown or last changed size keeps its factor
        // until it has (see snapshot_vfunc): a page may not have taken its current size yet, and
        // its zoom would then reach it before its new size.
        const bool mayChange = !childAllocated_ || !cachesWhileScaling_ || drawnAtAllocation_;
        if (targetRenderFactor_ != renderFactor_ && mayChange) {
            drawnAtAllocation_ = false;
            // Until it has painted at its new size the child draws its old buffer at the old
            // size: its last picture is shown instead.
            if (cachesWhileScaling_ && childAllocated_ && (picture_ || pictureTexture_)) startSettling();
            renderFactor_ = targetRenderFactor_;
            // Told in the same turn as the allocation below, so that the child's new size and
            // its own zoom reach it together.
            if (renderFactorHandler_) renderFactorHandler_(renderFactor_);
            else if (retiringHandler_) retiringHandler_(renderFactor_);
            retiringHandler_ = nullptr;
        }
        allocatedScaleX_ = scaleX_ / renderFactor_;
        allocatedScaleY_ = scaleY_ / renderFactor_;
    }
    childAllocated_ = true;
    GskTransform* transform =
        gsk_transform_scale(nullptr, static_cast<float>(allocatedScaleX_), static_cast<float>(allocatedScaleY_));
    const int width = static_cast<int>(std::lround(logicalWidth_ * renderFactor_));
    const int height = static_cast<int>(std::lround(logicalHeight_ * renderFactor_));
    gtk_widget_allocate(child_, width, height, -1, transform);  // takes the transform
}

void ScaledChildHost::makePictureTexture() {
    if (pictureTexture_ || !picture_) return;
    // The picture rendered once, in device pixels, outside any drawing of the widget tree.
    const float width = static_cast<float>(logicalWidth_ * pictureScaleX_);
    const float height = static_cast<float>(logicalHeight_ * pictureScaleY_);
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(gobj()));
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!renderer || width < 1 || height < 1) return;
    // A picture drawn from a reduced texture is that texture already (snapshot_vfunc).
    if (gsk_render_node_get_node_type(picture_) == GSK_TEXTURE_NODE) {
        pictureTexture_ = GDK_TEXTURE(g_object_ref(gsk_texture_node_get_texture(picture_)));
        return;
    }
    // At most 4096 pixels a side: a long page at a large scale is cached at a lower resolution
    // (it is blurred only until the scale rests).
    float factor = static_cast<float>(std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(gobj()))));
    factor = std::min({factor, maxPictureSide / width, maxPictureSide / height});
    GskRenderNode* scaled = gsk_render_node_ref(picture_);
    if (factor != 1) {
        GskTransform* scale = gsk_transform_scale(nullptr, factor, factor);
        gsk_render_node_unref(scaled);
        scaled = gsk_transform_node_new(picture_, scale);
        gsk_transform_unref(scale);
    }
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, std::ceil(width * factor), std::ceil(height * factor));
    pictureTexture_ = gsk_renderer_render_texture(renderer, scaled, &viewport);
    gsk_render_node_unref(scaled);
}

void ScaledChildHost::drawPicture(GtkSnapshot* s) {
    // The picture's texture (made when a run started), or its nodes, drawn at the current scale.
    if (pictureTexture_) {
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(logicalWidth_ * scaleX_),
                                                          static_cast<float>(logicalHeight_ * scaleY_));
        gtk_snapshot_append_texture(s, pictureTexture_, &bounds);
    } else if (picture_) {
        gtk_snapshot_save(s);
        gtk_snapshot_scale(s, static_cast<float>(scaleX_ / pictureScaleX_), static_cast<float>(scaleY_ / pictureScaleY_));
        gtk_snapshot_append_node(s, picture_);
        gtk_snapshot_restore(s);
    }
}

bool ScaledChildHost::coversPage(GskRenderNode* node) const {
    // A child that has not painted at its new allocation yet draws its old buffer at the old
    // size: its nodes cover a third (or three times) the page.
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    const double width = logicalWidth_ * scaleX_, height = logicalHeight_ * scaleY_;
    auto close = [](double drawn, double wanted) { return std::abs(drawn - wanted) <= 1 + wanted * 0.01; };
    return close(bounds.origin.x + bounds.size.width, width) && close(bounds.origin.y + bounds.size.height, height);
}

void ScaledChildHost::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (!child_) return;
    GtkSnapshot* s = snapshot->gobj();
    if (cached_ && picture_) {
        drawPicture(s);
        return;
    }
    if (!cachesWhileScaling_) {
        gtk_widget_snapshot_child(GTK_WIDGET(gobj()), child_, s);
        return;
    }
    // The live child, kept as the picture of the next cached run.
    GtkSnapshot* own = gtk_snapshot_new();
    gtk_widget_snapshot_child(GTK_WIDGET(gobj()), child_, own);
    GskRenderNode* node = gtk_snapshot_free_to_node(own);
    if (settling_) {
        if (!node || !coversPage(node)) {
            // Still the old buffer: the picture until the child has painted at its new size.
            if (node) gsk_render_node_unref(node);
            drawPicture(s);
            return;
        }
        endSettling();
    }
    if (node && !drawnAtAllocation_ && coversPage(node)) {
        drawnAtAllocation_ = true;
        // A factor held back for this draw comes now.
        if (!cached_ && targetRenderFactor_ != renderFactor_) queue_allocate();
    }
    dropPicture();
    if (node) {
        pictureScaleX_ = scaleX_;
        pictureScaleY_ = scaleY_;
        if (GskRenderNode* reduced = reducedDrawing(node)) {
            // The texture is the picture: the child's node is let go with this drawing.
            gtk_snapshot_append_node(s, reduced);
            picture_ = reduced;
            gsk_render_node_unref(node);
        } else {
            gtk_snapshot_append_node(s, node);
            picture_ = node;
        }
    }
}

} // namespace vantora
