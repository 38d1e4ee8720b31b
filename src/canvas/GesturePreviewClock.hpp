#pragma once
// The frame-clock pacing of what gestures show before they write: the live preview of a frame
// drag or resize (at most one refresh per frame-clock tick) and the viewport of scrolls, pinches
// and hand-tool pans. A queued viewport is shown at the next tick by moving what is already
// drawn (`previewViewport`: the layers' transform, nothing re-laid out, nothing written); the
// store gets it once the gesture rests (`restMilliseconds` without a new viewport, on the
// platform clock), or at once through `settleViewport` (a press or a key comes first), or at once
// when the canvas is not on screen. The rules are CanvasGesturesPacing's; this object owns the
// tick callbacks and the rest timer, and counts what they cost. Main thread only.

#include "canvas/CanvasGesturesPacing.hpp"
#include "model/ViewportModel.hpp"
#include "platform/Task.hpp"

#include <cstdint>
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
    // `previewViewport` shows a viewport without writing it (false: it cannot, so it is written).
    GesturePreviewClock(Gtk::Widget& widget, std::function<bool()> refresh,
                        std::function<bool(const ViewportModel&)> writeViewport, std::function<void()> ended,
                        std::function<bool(const ViewportModel&)> previewViewport = {});
    ~GesturePreviewClock();
    GesturePreviewClock(const GesturePreviewClock&) = delete;
    GesturePreviewClock& operator=(const GesturePreviewClock&) = delete;

    void schedulePreview();
    void endPreview();
    bool isPreviewRunning() const { return pacer_.running(); }
    // The live previews paid so far and their time in seconds.
    int previewRefreshes() const { return previewRefreshes_; }
    double previewSeconds() const { return previewSeconds_; }

    // How long a gesture's viewport waits without a newer one before it is written.
    static constexpr int restMilliseconds = 150;

    void queueViewport(const ViewportModel& viewport);
    // The viewport queued and not shown yet.
    const std::optional<ViewportModel>& pendingViewport() const { return coalescer_.pending(); }
    // The viewport shown and not written yet.
    const std::optional<ViewportModel>& previewedViewport() const { return previewed_; }
    // The viewport a gesture starts from: the queued one, else the one shown, else `stored`
    // (the store's).
    ViewportModel baseViewport(const ViewportModel& stored) const {
        return pendingViewport() ? *pendingViewport() : previewed_ ? *previewed_ : stored;
    }
    // Writes the viewport queued or shown now (nothing when there is none).
    void settleViewport();
    // Drops the queued and the shown viewport without writing them.
    void dropViewport();
    // Whether a viewport is queued or shown and not written.
    bool viewportUnsettled() const { return pendingViewport().has_value() || previewed_.has_value(); }
    int viewportWrites() const { return viewportWrites_; }
    // The viewports shown without a write (one per tick at most).
    int viewportPreviews() const { return viewportPreviews_; }

private:
    Gtk::Widget& widget_;
    std::function<bool()> refresh_;
    std::function<bool(const ViewportModel&)> writeViewport_;
    std::function<void()> ended_;
    GesturePreviewPacer pacer_;
    unsigned previewTick_ = 0;
    int previewRefreshes_ = 0;
    double previewSeconds_ = 0;
    void writeDue(const ViewportModel& viewport);
    void armRest();
    void cancelRest();

    std::function<bool(const ViewportModel&)> previewViewport_;
    ViewportCoalescer coalescer_;
    unsigned viewportTick_ = 0;
    int viewportWrites_ = 0;
    int viewportPreviews_ = 0;
    std::optional<ViewportModel> previewed_;
    std::uint64_t restTimer_ = 0;
    bool restArmed_ = false;
    Lifetime lifetime_;  // last: the tick callbacks check it
};

} // namespace vantora
