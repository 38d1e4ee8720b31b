#pragma once
// The section tool: creating a section (around the selection, or by drawing one with the
// marquee while the tool is armed), and moving a section with its frames or resizing it by an
// edge or a corner. The interaction owns the running move or resize from the press on the
// section layer (or inside the selected section) to the release: the section's rectangle
// follows in the section layer, a move carries the section's frames as a frame drag, and the
// release stores the frames and the section as one undo step. Cancelling (Escape, the window
// losing the focus) stores nothing and puts the section and its frames back. The rules are
// SectionGestures'.

#include "canvas/CanvasInteraction.hpp"
#include "canvas/SectionGestures.hpp"
#include "platform/Task.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class AnnotationCursorShield;
class CanvasActions;
class CanvasSelection;
class CanvasCoordinates;
class CanvasInputState;
class FrameDragInteraction;
class SectionLayerView;
class SectionsPart;
class VantoraDocument;

class SectionToolInteraction final : public CanvasInteraction {
public:
    // `part` pushes the sections (with the running gesture's rectangle) to the layer.
    // All borrowed.
    SectionToolInteraction(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection,
                           const CanvasCoordinates& coordinates, const CanvasInputState& input,
                           SectionLayerView& layer, AnnotationCursorShield& toolCursor,
                           FrameDragInteraction& frameDrag, SectionsPart& part)
        : document_(document), selection_(selection), coordinates_(coordinates), input_(input), layer_(layer),
          toolCursor_(toolCursor), frameDrag_(frameDrag), part_(part) {}

    // Creating. Without a selection to surround, arms drawing instead.
    void createFromSelection();
    // The canvas's command "createSection" (createFromSelection).
    void addActions(CanvasActions& actions);
    // A new section named "Section N"; its title is renamed on the next turn.
    void create(const Rect& rect);
    bool isDrawArmed() const { return drawArmed_; }
    void setDrawArmed(bool armed);

    // Moving and resizing (canvas points, the layers' coordinates).
    void begin(const std::string& id, std::optional<SectionEdge> edge, Point canvasPoint);
    // A press inside the selected section's rectangle starts moving it; false elsewhere.
    bool beginSelectedDrag(Point canvasPoint);
    void update(Point canvasPoint);
    // Stores the running gesture.
    void commit();
    bool isActive() const override { return gesture_.has_value(); }
    bool takesEscape() const override { return isActive() || drawArmed_; }
    void cancel() override;
    const std::optional<SectionGesture>& gesture() const { return gesture_; }
    // The running gesture's rectangle in place of the stored one.
    void applyPreview(std::vector<NativeSection>& sections) const;

    // The marquee's sweep while drawing is armed ends here: a section around the swept rectangle
    // (world units), or the smallest section under a click is selected.
    void finishDraw(std::optional<Rect> worldRect, Point worldPress);

    // CanvasInteraction: a press on empty canvas inside the selected section moves it; the
    // section titles are its region; Escape disarms drawing.
    bool press(GestureRoute route, const PointerEvent& event) override {
        return route == GestureRoute::canvas && beginSelectedDrag(event.canvas);
    }
    bool drag(GestureRoute route, const PointerEvent& event) override;
    bool release(GestureRoute route, const PointerEvent& event) override;
    bool hasRegion(CanvasRegion region, Point canvas) const override;
    bool key(CanvasKey key) override {
        if (key != CanvasKey::escape || !drawArmed_) return false;
        setDrawArmed(false);
        return true;
    }

private:
    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    const CanvasCoordinates& coordinates_;
    const CanvasInputState& input_;
    SectionLayerView& layer_;
    AnnotationCursorShield& toolCursor_;
    FrameDragInteraction& frameDrag_;
    SectionsPart& part_;
    std::optional<SectionGesture> gesture_;
    bool drawArmed_ = false;
    Lifetime lifetime_;  // last: the deferred rename checks it
};

} // namespace vantora
