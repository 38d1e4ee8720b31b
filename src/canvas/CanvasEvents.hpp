#pragma once
// What the canvas tells its features as it happens: the modes switching, a tick of the live
// preview, a viewport shown before it is written, a card's intent, the sidebar attached, the
// edits ended, the window left, the canvas torn down or going. The canvas owns one and emits;
// each feature listens, when CanvasFeatures makes it, to what it cares about, so that the canvas
// names none of them. (The selection reports its own changes: CanvasSelection.) Listeners are
// called in the order they were added and live as long as the canvas. Main thread only.

#include "platform/Listeners.hpp"

#include <string>

namespace vantora {

struct FrameCardIntent;
class FramesSidebar;
struct ViewportModel;

struct CanvasEvents {
    // --- Modes (CanvasModeSwitch; the values are CanvasInputState's, set before the call) ---------
    Listeners<bool> annotationModeChanged;  // comment mode on or off
    Listeners<> handModesChanged;           // the hand tool latched or released, Space held or let go

    // --- The live preview (GesturePreviewClock) --------------------------------------------------
    // A tick: each listener places what the running gesture shows and sets `previewed` when it
    // showed something.
    Listeners<bool&> previewTick;
    Listeners<> previewEnded;  // what only the preview showed goes back to the store's
    // A scroll, pinch or pan shows `viewport` by moving what is drawn, before it is written.
    Listeners<const ViewportModel&> viewportPreviewed;
    // The frame layer changed size while the canvas projects the store.
    Listeners<> frameLayerResized;

    // --- The cards, the window and the lifecycle -------------------------------------------------
    // A card's intent other than a click (which selects): the first that takes it acts.
    Takers<const std::string&, const FrameCardIntent&> cardIntent;
    // Whether a feature shows a modal over the canvas (the add-frame dialog, the pin editor).
    Takers<> modalShown;
    Listeners<FramesSidebar*> sidebarChanged;  // attached (or nullptr: detached)
    Listeners<> committingEdits;               // end the edits open with what was typed
    Listeners<> leavingWindow;                 // stop what must not run unseen
    // The canvas stops projecting: first the gestures and what runs go (`stopping`), then, once
    // the store subscription and the cards are gone, what was kept about them (`stopped`).
    Listeners<> stopping;
    Listeners<> stopped;
    Listeners<> destroying;  // the canvas goes: before its cards and layers
};

} // namespace vantora
