/*
 * Creates sections, from the selected frames or from a drawn rectangle, and runs the gesture that
 * moves or resizes one. The gesture keeps the stored and the current rectangle; updates change
 * only the current one, which applyPreview puts into the sections to be drawn, and the store gets
 * it at commit. When a section moves with frames in it, a frame drag runs alongside and is begun,
 * updated, ended or cancelled in step with the section. Begin must come first: update, commit and
 * cancel do nothing without a gesture.
 */
#include "canvas/sections/SectionToolInteraction.hpp"

#include "canvas/CanvasActions.hpp"

#include "model/VantoraDocument.hpp"
#include "canvas/CanvasCoordinates.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/AnnotationCursorShield.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/sections/SectionsPart.hpp"
#include "layers/SectionLayerView.hpp"

namespace vantora {

// --- Creating -------------------------------------------------------------------------------

void SectionToolInteraction::addActions(CanvasActions& actions) {
    actions.add("createSection", [this] { createFromSelection(); });
}

void SectionToolInteraction::setDrawArmed(bool armed) {
    if (armed == drawArmed_) return;
    drawArmed_ = armed;
    // The cursor is shared with annotation mode, so disarming hides it only when that mode is off.
    if (armed) toolCursor_.set_visible(true);
    else if (!input_.annotationMode) toolCursor_.set_visible(false);
}

void SectionToolInteraction::createFromSelection() {
    auto doc = document_.lock();
    if (!doc) return;
    std::vector<FrameModel> selected;
    for (const auto& frame : doc->workspace().frames()) {
        if (selection_.isFrameSelected(frame.id)) selected.push_back(frame);
    }
    const auto area = SectionModel::area(selected);
    // When the selected frames give no area, the command arms drawing instead, and finishDraw
    // creates the section later.
    if (!area) {
        setDrawArmed(true);
        return;
    }
    create(*area);
}

void SectionToolInteraction::finishDraw(std::optional<Rect> worldRect, Point pressWorld) {
    // Disarmed before anything is created, so one draw makes at most one section, even when
    // creating it fails.
    setDrawArmed(false);
    auto doc = document_.lock();
    // The viewport's scale goes into the drawn rectangle's rule. The fallback of 1 has no effect
    // on the store, since create does nothing without a document.
    const double scale = doc ? doc->workspace().viewport().scale : 1;
    create(SectionGestures::drawnSectionRect(worldRect, pressWorld, scale));
}

void SectionToolInteraction::create(const Rect& rect) {
    auto doc = document_.lock();
    if (!doc) return;
    // The name is derived from the number of sections before this one is added: with two in the
    // store, the rule gets 2.
    const auto section =
        doc->workspace().createSection(SectionGestures::newSectionName(doc->workspace().sections().size()), rect);
    if (!section) return;
    // Renaming starts on the next turn, once the store's change has laid the title out.
    auto weak = lifetime_.weak();
    // The id is copied into the callback because the section is local to this call. The weak
    // lifetime is checked before any member is touched, as the tool may be gone by then.
    Clock::current().schedule(Clock::Duration(0), [this, weak, id = section->id] {
        if (!weak.alive()) return;
        layer_.beginRenaming(id);
    });
}

// --- Moving and resizing --------------------------------------------------------------------

bool SectionToolInteraction::hasRegion(CanvasRegion region, Point canvas) const {
    return region == CanvasRegion::sectionTitle && layer_.isInteractive(canvas);
}

bool SectionToolInteraction::drag(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::canvas) return false;
    update(event.canvas);
    return true;
}

// Stores the rectangle of the last update; the release point itself is not applied.
bool SectionToolInteraction::release(GestureRoute route, const PointerEvent& /*event*/) {
    if (route != GestureRoute::canvas) return false;
    commit();
    return true;
}

void SectionToolInteraction::begin(const std::string& id, std::optional<SectionEdge> edge, Point canvasPoint) {
    auto doc = document_.lock();
    if (!doc) return;
    const auto section = doc->workspace().section(id);
    if (!section) return;
    bool movesFrames = false;
    if (!edge) {
        // A move carries the section's frames: they become the selection and a frame drag of
        // them starts, driven only by this gesture (no snapping).
        const auto members = doc->workspace().frames(*section);
        // An empty section still moves, just without a frame drag.
        if (!members.empty()) {
            std::vector<std::string> ids;
            for (const auto& frame : members) ids.push_back(frame.id);
            // Has to come before beginDrag, which moves the selected frames; the id passed to it
            // is only the frame the drag is held by.
            selection_.selectFrames(ids);
            frameDrag_.beginDrag(members.front().id, canvasPoint);
            // Asks whether the frame drag really started, since later steps drive it only if it
            // did.
            movesFrames = frameDrag_.isDragging();
        }
    }
    // Standardized so the gesture works on a rectangle with ordered edges. It serves as both start
    // and current rectangle, so a press without movement leaves the current one equal to the
    // start.
    const Rect stored = standardized(section->rect);
    gesture_ = SectionGesture{id, edge, coordinates_.worldPoint({canvasPoint.x, canvasPoint.y}), stored, stored, movesFrames};
    // Selected even though its frames were just selected.
    selection_.selectSection(id);
    part_.push();
}

// Starts a move from a press anywhere inside the selected section, not just on its title, and
// tells the caller whether it did.
bool SectionToolInteraction::beginSelectedDrag(Point canvasPoint) {
    auto doc = document_.lock();
    const auto& selected = selection_.sectionID();
    if (!selected || !doc) return false;
    const auto section = doc->workspace().section(*selected);
    if (!section) return false;
    const Point world = coordinates_.worldPoint({canvasPoint.x, canvasPoint.y});
    const Rect r = standardized(section->rect);
    // The test is in world units and includes the edges: for a section from (0, 0) to (100, 50), a
    // press at (100, 50) counts and one at (101, 50) does not.
    if (!(r.minX() <= world.x && world.x <= r.maxX() && r.minY() <= world.y && world.y <= r.maxY())) return false;
    // The id is passed as a copy because begin changes the selection, which the reference above
    // may point into.
    begin(std::string(*selected), std::nullopt, canvasPoint);
    return true;
}

void SectionToolInteraction::update(Point canvasPoint) {
    if (!gesture_) return;
    // Recomputed from the gesture and the pointer's world point, so the result is right at any
    // zoom or scroll position.
    gesture_->currentRect = SectionGestures::follow(*gesture_, coordinates_.worldPoint({canvasPoint.x, canvasPoint.y}));
    if (gesture_->movesFrames) frameDrag_.updateDrag(canvasPoint, false);
    part_.push();
}

void SectionToolInteraction::commit() {
    auto doc = document_.lock();
    if (!gesture_ || !doc) return;
    const SectionGesture gesture = std::move(*gesture_);
    // Emptied before the store is written, so views refreshed by those writes show the stored
    // rectangle and applyPreview no longer overrides it.
    gesture_.reset();
    // The frames and the section move as one undo step, named after the section's change.
    UndoManager& undo = doc->undoManager();
    undo.beginUndoGrouping();
    // The frames are written inside the group opened above; ending the drag outside it would leave
    // them a separate undo step.
    if (gesture.movesFrames) frameDrag_.endDrag();
    doc->workspace().setSectionRect(gesture.id, gesture.currentRect, SectionGestures::actionName(gesture));
    undo.endUndoGrouping();
    part_.push();
}

void SectionToolInteraction::cancel() {
    if (!gesture_) return;
    const bool movedFrames = gesture_->movesFrames;
    // Reset before the frame drag is cancelled, because that shows the store again and the section
    // must be back at its stored place by then.
    gesture_.reset();
    if (movedFrames) frameDrag_.cancel();
    part_.push();
}

// Replaces the rectangle only in the list handed in, for the section being dragged; the store is
// untouched, so dropping the gesture is enough to undo the preview.
void SectionToolInteraction::applyPreview(std::vector<NativeSection>& sections) const {
    if (!gesture_) return;
    for (auto& section : sections) {
        if (section.id == gesture_->id) section.worldRect = gesture_->currentRect;
    }
}

} // namespace vantora
