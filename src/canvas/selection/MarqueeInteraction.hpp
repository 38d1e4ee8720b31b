#pragma once
// Sweeping a selection rectangle over the canvas (a press on empty canvas), and the section
// tool's rectangle, which is the same sweep while the tool is armed. The interaction owns the
// sweep from the press to the release: the rectangle is drawn and the frames it meets are
// matched at the next frame-clock tick with the newest point; a click (no sweep) selects the
// smallest section under it. Cancelling (Escape) puts back the selection it started from, or
// disarms the section tool.

#include "canvas/CanvasGesturesMarqueeView.hpp"
#include "canvas/CanvasInteraction.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class CanvasSelection;
class GesturePreviewClock;
class SectionToolInteraction;
class VantoraDocument;

class MarqueeInteraction final : public CanvasInteraction {
public:
    // All borrowed. `clock` paces the matching; `view` draws the rectangle; `sectionTool` draws
    // a section with the sweep while armed.
    MarqueeInteraction(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection,
                       GesturePreviewClock& clock, CanvasGesturesMarqueeView& view, SectionToolInteraction& sectionTool)
        : document_(document), selection_(selection), clock_(clock), view_(view), sectionTool_(sectionTool) {}

    // Canvas points (origin top-left).
    void begin(Point canvas, bool additive);
    void update(Point canvas);
    void end();
    void cancel() override;
    bool isActive() const override { return start_.has_value(); }
    // CanvasInteraction: every press on empty canvas that nothing before took starts a sweep
    // (Shift or Ctrl: added to the selection); it waits for its release when the focus goes.
    bool press(GestureRoute route, const PointerEvent& event) override;
    bool drag(GestureRoute route, const PointerEvent& event) override;
    bool release(GestureRoute route, const PointerEvent& event) override;
    // Escape cancels the running sweep.
    bool key(CanvasKey key) override {
        if (key != CanvasKey::escape || !isActive()) return false;
        cancel();
        return true;
    }
    bool outlastsFocusLoss() const override { return true; }
    // The live preview's tick: draws and matches the newest point, when one is waiting.
    void applyPending();
    const std::optional<Rect>& worldRect() const { return worldRect_; }

private:
    bool sectionDrawArmed() const;
    void apply(Point canvas);
    void reset();

    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    GesturePreviewClock& clock_;
    CanvasGesturesMarqueeView& view_;
    SectionToolInteraction& sectionTool_;
    std::optional<Point> start_;
    std::vector<std::string> base_;
    std::optional<Rect> worldRect_;
    std::optional<Point> pending_;  // the newest point, drawn at the next tick
};

} // namespace vantora
