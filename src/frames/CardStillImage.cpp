#include "frames/CardStillImage.hpp"

#include <algorithm>
#include <cmath>

namespace vantora {

namespace {
bool stillsEnabled = true;
} // namespace

void CardStillImage::setEnabled(bool enabled) { stillsEnabled = enabled; }
bool CardStillImage::enabled() { return stillsEnabled; }

CardStillImage::~CardStillImage() { drop(); }

const void* CardStillImage::identity(GskRenderNode* node) {
    while (node) {
        switch (gsk_render_node_get_node_type(node)) {
        case GSK_TRANSFORM_NODE: node = gsk_transform_node_get_child(node); continue;
        case GSK_DEBUG_NODE: node = gsk_debug_node_get_child(node); continue;
        case GSK_CONTAINER_NODE:
            if (gsk_container_node_get_n_children(node) == 1) {
                node = gsk_container_node_get_child(node, 0);
                continue;
            }
            return node;
        default: return node;
        }
    }
    return nullptr;
}

void CardStillImage::cancelTimer() {
    if (timer_ && clock_) clock_->cancel(timer_);
    timer_ = 0;
    clock_ = nullptr;
}

void CardStillImage::drop() {
    cancelTimer();
    owner_ = nullptr;
    if (texture_) g_object_unref(texture_);
    texture_ = nullptr;
    if (node_) gsk_render_node_unref(node_);
    node_ = nullptr;
    hasKey_ = false;
}

void CardStillImage::scheduleSettle(GtkWidget* owner) {
    owner_ = owner;
    if (timer_) return;
    clock_ = &Clock::current();
    timer_ = clock_->schedule(settleDelay, [this, alive = lifetime_.weak()] {
        if (!alive) return;
        timer_ = 0;
        clock_ = nullptr;
        settle();
    });
}

void CardStillImage::draw(GtkWidget* owner, GtkSnapshot* snapshot, GskRenderNode* node, const Key& key, graphene_point_t phase,
                          bool allowed) {
    lastUsedTexture_ = false;
    if (!node) return;
    if (!allowed || !stillsEnabled) {
        drop();
        gtk_snapshot_append_node(snapshot, node);
        gsk_render_node_unref(node);
        return;
    }
    const bool samePhase = hasKey_ && phase.x == phase_.x && phase.y == phase_.y;
    if (hasKey_ && key == key_) {
        if (texture_) {
            if (!samePhase) {
                // The same drawing moved within a pixel (a drag that snapped, a pan by a part of a
                // point): the texture stays on the pixel grid, at most half a pixel from where the
                // nodes would draw, and the texture of the new place is made once it rests.
                if (node_) gsk_render_node_unref(node_);
                node_ = gsk_render_node_ref(node);
                phase_ = phase;
                cancelTimer();
                if (phase_.x != texturePhase_.x || phase_.y != texturePhase_.y) scheduleSettle(owner);
            }
            graphene_rect_t at = textureRect_;
            if (phase_.x != texturePhase_.x || phase_.y != texturePhase_.y) {
                const double scale = std::max(1, gtk_widget_get_scale_factor(owner));
                auto gridShift = [scale](double from, double to) {
                    double shift = from - to;  // points; whole pixels from the texture's own grid
                    if (shift > 0.5 / scale) shift -= 1 / scale;
                    if (shift < -0.5 / scale) shift += 1 / scale;
                    return static_cast<float>(shift);
                };
                at.origin.x += gridShift(texturePhase_.x, phase_.x);
                at.origin.y += gridShift(texturePhase_.y, phase_.y);
            }
            gtk_snapshot_append_texture(snapshot, texture_, &at);
            gsk_render_node_unref(node);
            lastUsedTexture_ = true;
            return;
        }
        // The same drawing again, still settling; a new place within a pixel waits anew.
        if (!samePhase) cancelTimer();
    } else {
        drop();
        key_ = key;
        hasKey_ = true;
    }
    // The same drawing again (still settling) or a new one: the nodes are drawn, and held.
    if (node_) gsk_render_node_unref(node_);
    node_ = gsk_render_node_ref(node);
    phase_ = phase;
    scheduleSettle(owner);
    gtk_snapshot_append_node(snapshot, node);
    gsk_render_node_unref(node);
}

void CardStillImage::settle() {
    GtkWidget* owner = owner_;
    if (!owner || !node_ || !gtk_widget_get_mapped(owner)) return;
    if (texture_ && phase_.x == texturePhase_.x && phase_.y == texturePhase_.y) return;
    GtkNative* native = gtk_widget_get_native(owner);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!renderer || !gsk_renderer_is_realized(renderer)) return;
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node_, &bounds);
    // In device pixels from the window's grid: the card's origin lies at the phase.
    const double scale = std::max(1, gtk_widget_get_scale_factor(owner));
    const double px = phase_.x * scale, py = phase_.y * scale;
    const double x0 = std::floor(bounds.origin.x * scale + px), y0 = std::floor(bounds.origin.y * scale + py);
    const double x1 = std::ceil((bounds.origin.x + bounds.size.width) * scale + px);
    const double y1 = std::ceil((bounds.origin.y + bounds.size.height) * scale + py);
    const double w = x1 - x0, h = y1 - y0;
    if (!(w > 0) || !(h > 0) || w * h > maximumPixels) return;
    const graphene_point_t shift = GRAPHENE_POINT_INIT(static_cast<float>(px), static_cast<float>(py));
    GskTransform* by = gsk_transform_translate(nullptr, &shift);
    if (scale != 1) by = gsk_transform_scale(by, static_cast<float>(scale), static_cast<float>(scale));
    // No shift and no scale is no transform at all (GSK gives none for the identity).
    GskRenderNode* drawn = by ? gsk_transform_node_new(node_, by) : gsk_render_node_ref(node_);
    if (by) gsk_transform_unref(by);
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(w),
                                                        static_cast<float>(h));
    GdkTexture* made = gsk_renderer_render_texture(renderer, drawn, &viewport);
    gsk_render_node_unref(drawn);
    if (!made) return;
    if (texture_) g_object_unref(texture_);
    texture_ = made;
    texturePhase_ = phase_;
    textureRect_ = GRAPHENE_RECT_INIT(static_cast<float>((x0 - px) / scale), static_cast<float>((y0 - py) / scale),
                                      static_cast<float>(w / scale), static_cast<float>(h / scale));
    ++renderCount_;
    gtk_widget_queue_draw(owner);
}

} // namespace vantora
