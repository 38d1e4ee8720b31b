#pragma once
// The places where links, sections, comments and the arrangement bar plug into the canvas's
// pointer routing. The canvas host consults each slot, when set, at the step the routing rules
// name (CanvasGesturesRouting): an empty slot answers "no" (no region, no gesture running,
// nothing started). Whoever fills a slot does so once, when the canvas is built, and holds the
// canvas by a plain pointer that never outlives it. No GTK. See docs/design/canvas.md.

#include "canvas/CanvasGesturesRouting.hpp"
#include "frames/FrameCardIntent.hpp"
#include "platform/Geometry.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

struct CanvasGestureHooks {
    // A card's intent the canvas does not handle itself (select, drag and resize are its own):
    // link drags from a card's handle, frame commands.
    std::function<void(const std::string& frameID, const FrameCardIntent& intent)> frameCardIntent;

    // --- Links (canvas points; client points as frame cards report them) -------------------
    // The link whose route passes under a canvas point.
    std::function<std::optional<std::string>(Point canvas)> linkAt;
    std::function<bool()> isLinkDragging;
    std::function<void(Point client)> updateLinkDrag;
    std::function<void(Point client)> endLinkDrag;
    // Drops a running link drag without writing (the window lost key status).
    std::function<void()> cancelLinkDrag;
    // The frames whose links are re-routed live while a drag or resize previews (none: every
    // link follows through the links push).
    std::function<void(const std::vector<std::string>& affectedFrameIDs)> setLiveRouteFrames;

    // --- Sections ----------------------------------------------------------------------------
    std::function<bool(Point canvas)> isSectionTitleRegion;
    std::function<bool()> isSectionGestureActive;
    std::function<void(const PointerEvent& event)> updateSectionGesture;
    std::function<void()> endSectionGesture;
    // A press on empty canvas inside the selected section: true when it started a move.
    std::function<bool(const PointerEvent& event)> beginSelectedSectionDrag;
    // Section drawing (the marquee draws the section while armed).
    std::function<bool()> sectionDrawArmed;
    std::function<void(bool armed)> setSectionDrawArmed;
    std::function<void(std::optional<Rect> worldRect, Point worldPress)> finishSectionDraw;

    // --- Comments (window points, origin top-left) ---------------------------------------------
    std::function<bool(Point window)> beginAnnotationPress;
    std::function<bool(Point window)> dragAnnotationPress;
    std::function<bool(Point window)> endAnnotationPress;

    // --- Arrangement bar ----------------------------------------------------------------------
    std::function<bool(Point canvas)> isArrangementBarRegion;

    // --- Keys the window's monitors hand on ----------------------------------------------------
    // Delete or Backspace: true when it deleted something.
    std::function<bool()> deleteSelectedLink;
    std::function<bool()> deleteSelectedFrame;
    // Paste outside a text field: into the open add-frame dialog, else image frames from the
    // clipboard; true when it pasted.
    std::function<bool()> pasteIntoAddFrameModal;
    std::function<bool()> pasteImageFrames;

};

} // namespace vantora
