#pragma once
// The frame-clock pacing of what gestures show before they write: the live preview of a frame
// drag or resize (at most one refresh per frame-clock tick) and the viewport of scrolls and
// pinches (written once per tick; at once when the canvas is not on screen). The rules are
// CanvasGesturesPacing's; this object owns the tick callbacks and counts what they cost.
// Main thread only.

#include "canvas/CanvasGesturesPacing.hpp"
#include "model/ViewportModel.hpp"
#include "platform/Task.hpp"

#include <functional>
#include <optional>

namespace Gtk {
class Widget;
}

namespace vantora {

class GesturePreviewClock {
public:
    // `widget` (borrowed: the canvas, which owns this clock) gives the frame clock. `refresh`
    // places what the running gesture previews (false: nothing was previewed); `writeViewport`
    // writes a due viewport to the store (false: there is no store); `ended` follows the end of
    // a preview (what only a preview shows goes).
    GesturePreviewClock(Gtk::Widget& widget, std::function<bool()> refresh,
                        std::function<bool(const ViewportModel&)> writeViewport, std::function<void()> ended);
    GesturePreviewClock(const GesturePreviewClock&) = delete;
    GesturePreviewClock& operator=(const GesturePreviewClock&) = delete;

    void schedulePreview();
    void endPreview();
    bool isPreviewRunning() const { return pacer_.running(); }
    // The live previews paid so far and their time in seconds.
    int previewRefreshes() const { return previewRefreshes_; }
    double previewSeconds() const { return previewSeconds_; }

    void queueViewport(const ViewportModel& viewport);
    // The viewport queued and not written yet.
    const std::optional<ViewportModel>& pendingViewport() const { return coalescer_.pending(); }
    // The viewport a gesture starts from: the queued one, else `stored` (the store's).
    ViewportModel baseViewport(const ViewportModel& stored) const {
        return pendingViewport() ? *pendingViewport() : stored;
    }
    // Drops the queued viewport without writing it.
    void dropViewport();
    int viewportWrites() const { return viewportWrites_; }

private:
    Gtk::Widget& widget_;
    std::function<bool()> refresh_;
    std::function<bool(const ViewportModel&)> writeViewport_;
    std::function<void()> ended_;
    GesturePreviewPacer pacer_;
    unsigned previewTick_ = 0;
    int previewRefreshes_ = 0;
    double previewSeconds_ = 0;
    ViewportCoalescer coalescer_;
    unsigned viewportTick_ = 0;
    int viewportWrites_ = 0;
    Lifetime lifetime_;  // last: the tick callbacks check it
};

} // namespace vantora
