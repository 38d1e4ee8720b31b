#pragma once
// The hand cursor over the canvas (PanCursorShield): shown while the hand tool is on (Space held
// or the hand tool latched) or frames are dragged, closed while a pan or a frame drag runs. The
// modes change it through the canvas; the pan and the frame drag as their gestures start, move
// and end (whether frames move it reads from LiveFramePositions). Main thread only.

#include <functional>

namespace vantora {

class CanvasInputState;
class LiveFramePositions;
class PanCursorShield;
class PanInteraction;

class HandCursor {
public:
    // All borrowed; the gestures are read only when the cursor is updated.
    HandCursor(PanCursorShield& shield, const CanvasInputState& input, const LiveFramePositions& positions,
               const PanInteraction& pan)
        : shield_(shield), input_(input), positions_(positions), pan_(pan) {}

    // The cursor and the shield's visibility as the modes and the gestures stand.
    void update();
    // The closed hand while a gesture moves.
    void showClosed();
    // Runs the hiding of a shown shield (after which GTK looks for the widget under the pointer
    // again); the canvas narrows that look to the controls near the pointer. Unset: hidden as is.
    std::function<void(const std::function<void()>& hide)> aroundHide;

private:
    PanCursorShield& shield_;
    const CanvasInputState& input_;
    const LiveFramePositions& positions_;
    const PanInteraction& pan_;
};

} // namespace vantora
