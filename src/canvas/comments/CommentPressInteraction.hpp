#pragma once
// Placing a comment in comment mode: the page element under the pointer is highlighted, and a
// press on a page starts a comment there; dragging turns it into an area comment (the rectangle
// is drawn over the cards). The interaction owns the press from the button's press to its
// release, which starts the pin draft at the point or the area; cancelling (Escape, leaving
// comment mode, the window losing the focus) drops the press and its rectangle. The rules are
// AnnotationPlacement's; the draft a release starts, the pin editor and the pins are
// CommentEditing's, which the press hands the placement to directly.

#include "canvas/AnnotationPlacement.hpp"
#include "canvas/CanvasInteraction.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vantora {

class AddFrameCommands;
class AnnotationCursorShield;
class CanvasCoordinates;
class CanvasInputState;
class CommentEditing;
class LiveFramePositions;
class NativeBridge;
class VantoraDocument;

class CommentPressInteraction final : public CanvasInteraction {
public:
    // All borrowed. `positions` gives the pages as a running drag shows them; no press starts
    // while the add-frame dialog (`addFrames`) or the pin editor (`editing`) is shown; `shield`
    // draws an area comment's rectangle.
    CommentPressInteraction(const std::weak_ptr<VantoraDocument>& document, const CanvasInputState& input,
                            const CanvasCoordinates& coordinates, const LiveFramePositions& positions,
                            const AddFrameCommands& addFrames, NativeBridge& bridge, CommentEditing& editing,
                            AnnotationCursorShield& shield)
        : document_(document), input_(input), coordinates_(coordinates), positions_(positions), addFrames_(addFrames),
          bridge_(bridge), editing_(editing), shield_(shield) {}

    // Window points (origin top-left); true: the press is the comment's.
    bool begin(Point window);
    bool drag(Point window);
    bool end(Point window);
    bool isActive() const override { return press_.has_value(); }
    void cancel() override;
    const std::optional<AnnotationPlacement::Press>& press() const { return press_; }

    // The highlight of the page element under the pointer (comment mode only).
    void updateHighlight(Point window);
    void clearHighlight();
    const std::optional<std::string>& highlightFrameID() const { return highlightFrameID_; }

    // CanvasInteraction: comment mode's press, drags and release.
    bool press(GestureRoute route, const PointerEvent& event) override {
        return route == GestureRoute::comment && begin(event.window);
    }
    bool drag(GestureRoute route, const PointerEvent& event) override {
        return route == GestureRoute::comment && drag(event.window);
    }
    bool release(GestureRoute route, const PointerEvent& event) override {
        return route == GestureRoute::comment && end(event.window);
    }

private:
    // The page (as it shows now) under a world point.
    std::optional<FrameModel> pageHit(Point world) const;
    bool isModalPresented() const;
    // The rectangle of the area comment being drawn (world units; nothing hides it).
    void showArea(const std::optional<Rect>& worldRect);

    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasInputState& input_;
    const CanvasCoordinates& coordinates_;
    const LiveFramePositions& positions_;
    const AddFrameCommands& addFrames_;
    NativeBridge& bridge_;
    CommentEditing& editing_;  // starts the draft of a placed comment
    AnnotationCursorShield& shield_;
    std::optional<AnnotationPlacement::Press> press_;
    std::optional<std::string> highlightFrameID_;
};

} // namespace vantora
