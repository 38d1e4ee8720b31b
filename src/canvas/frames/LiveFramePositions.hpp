#pragma once
// Where the frames stand while a move or a resize runs, before the store has them: one shared
// value that the frame drag writes as its gesture begins, steps and ends, and that whatever draws
// or hit-tests frames mid-gesture reads (the cards, the links, the link tool, the comment press,
// the hand cursor). Outside a gesture every frame stands where the store has it. The canvas owns
// one. No GTK; main thread only.

#include "model/FrameModel.hpp"
#include "platform/Geometry.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace vantora {

class LiveFramePositions {
public:
    // --- Read -----------------------------------------------------------------------------------
    // Whether a move or a resize shows frames elsewhere than the store.
    bool isActive() const { return moving_ || resizing_; }
    // Whether frames are being moved (not resized).
    bool isMoving() const { return moving_; }
    bool isPreviewed(const std::string& id) const {
        return (moving_ && moved_.contains(id)) || (resizing_ && resized_ == id);
    }
    // The frame's rectangle (world units, the page area) as the running gesture shows it.
    Rect rectOf(const FrameModel& frame) const {
        Rect rect{frame.x, frame.y, frame.w, frame.h};
        if (moving_ && moved_.contains(frame.id)) {
            rect.x += offset_.x;
            rect.y += offset_.y;
        }
        if (resizing_ && resized_ == frame.id) {
            rect.width = size_.width;
            rect.height = size_.height;
        }
        return rect;
    }
    // A copy of the frame at its shown rectangle (for readers that take whole frames).
    FrameModel frameOf(const FrameModel& frame) const {
        FrameModel live = frame;
        const Rect rect = rectOf(frame);
        live.x = rect.x;
        live.y = rect.y;
        live.w = rect.width;
        live.h = rect.height;
        return live;
    }

    // --- Written by the frame drag ----------------------------------------------------------------
    // The frames `ids` move together, by `offset` from their store places.
    void beginMove(std::unordered_set<std::string> ids) {
        moved_ = std::move(ids);
        offset_ = {};
        moving_ = true;
    }
    void moveBy(Point offset) { offset_ = offset; }
    // The frame `id` is shown at `size`.
    void beginResize(std::string id, Size size) {
        resized_ = std::move(id);
        size_ = size;
        resizing_ = true;
    }
    void resizeTo(Size size) { size_ = size; }
    // Every frame stands where the store has it again.
    void clear() {
        moving_ = resizing_ = false;
        moved_.clear();
        resized_.clear();
        offset_ = {};
    }

private:
    bool moving_ = false;
    bool resizing_ = false;
    std::unordered_set<std::string> moved_;
    Point offset_;
    std::string resized_;
    Size size_;
};

} // namespace vantora
