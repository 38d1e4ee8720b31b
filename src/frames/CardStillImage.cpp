#include "frames/CardStillImage.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace vantora {

namespace {
bool stillsEnabled = true;
std::chrono::microseconds settleSlice{4000};
int settleTurns = 0;
} // namespace

void CardStillImage::setQueueSlice(std::chrono::microseconds slice) { settleSlice = slice; }
int CardStillImage::queueTurns() { return settleTurns; }

// The stills whose drawing rested, waiting for their texture, and the ones whose texture was
// made and whose owner is still to be redrawn. One for the main thread, never destroyed (a still
// may outlive the statics at exit).
class CardStillImage::SettleQueue {
public:
    static SettleQueue& shared() {
        static SettleQueue* queue = new SettleQueue;
        return *queue;
    }

    void add(CardStillImage& still) {
        if (still.queued_) return;
        still.queued_ = true;
        waiting_.push_back(&still);
        if (!timer_) scheduleTurn();
    }
    void remove(CardStillImage& still) {
        if (still.queued_) {
            still.queued_ = false;
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &still));
        }
        if (still.redrawPending_) {
            still.redrawPending_ = false;
            made_.erase(std::find(made_.begin(), made_.end(), &still));
        }
    }

private:
    // One turn: textures until the slice is spent (at least one), then the next turn at idle
    // priority again; once none waits, every owner whose texture was made is redrawn, so the
    // textures of a batch reach the screen in one frame.
    void work() {
        timer_ = 0;
        ++settleTurns;
        const auto start = std::chrono::steady_clock::now();
        while (!waiting_.empty()) {
            CardStillImage* still = waiting_.front();
            waiting_.pop_front();
            still->queued_ = false;
            if (still->settle() && !still->redrawPending_) {
                still->redrawPending_ = true;
                made_.push_back(still);
            }
            if (std::chrono::steady_clock::now() - start >= settleSlice) break;
        }
        if (!waiting_.empty()) {
            scheduleTurn();
            return;
        }
        std::vector<CardStillImage*> made;
        made.swap(made_);
        for (CardStillImage* still : made) {
            still->redrawPending_ = false;
            if (still->owner_) gtk_widget_queue_draw(still->owner_);
        }
    }

    void scheduleTurn() { timer_ = Clock::current().schedule(Clock::Duration(0), [this] { work(); }); }

    std::deque<CardStillImage*> waiting_;
    std::vector<CardStillImage*> made_;
    Clock::TimerID timer_ = 0;
};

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
    if (queued_) SettleQueue::shared().remove(*this);
}

void CardStillImage::leaveQueue() {
    if (queued_ || redrawPending_) SettleQueue::shared().remove(*this);
}

void CardStillImage::drop() {
    cancelTimer();
    leaveQueue();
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
        SettleQueue::shared().add(*this);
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

bool CardStillImage::settle() {
    GtkWidget* owner = owner_;
    if (!owner || !node_ || !gtk_widget_get_mapped(owner)) return false;
    if (texture_ && phase_.x == texturePhase_.x && phase_.y == texturePhase_.y) return false;
    GtkNative* native = gtk_widget_get_native(owner);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!renderer || !gsk_renderer_is_realized(renderer)) return false;
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node_, &bounds);
    // In device pixels from the window's grid: the card's origin lies at the phase.
    const double scale = std::max(1, gtk_widget_get_scale_factor(owner));
    const double px = phase_.x * scale, py = phase_.y * scale;
    const double x0 = std::floor(bounds.origin.x * scale + px), y0 = std::floor(bounds.origin.y * scale + py);
    const double x1 = std::ceil((bounds.origin.x + bounds.size.width) * scale + px);
    const double y1 = std::ceil((bounds.origin.y + bounds.size.height) * scale + py);
    const double w = x1 - x0, h = y1 - y0;
    if (!(w > 0) || !(h > 0) || w * h > maximumPixels) return false;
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
    if (!made) return false;
    if (texture_) g_object_unref(texture_);
    texture_ = made;
    texturePhase_ = phase_;
    textureRect_ = GRAPHENE_RECT_INIT(static_cast<float>((x0 - px) / scale), static_cast<float>((y0 - py) / scale),
                                      static_cast<float>(w / scale), static_cast<float>(h / scale));
    ++renderCount_;
    return true;
}

} // namespace vantora
