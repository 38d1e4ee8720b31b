#pragma once
// The rules of dragging a new link out of a card's handle, without GTK: the running drag's
// state, the card under a world point, the card side nearest to it, and the id of a new link.
// canvas/links/LinkToolInteraction applies them to the views and the store.

#include "model/FrameModel.hpp"
#include "model/LinkSide.hpp"
#include "platform/Geometry.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

// The running link drag.
struct LinkDragState {
    std::string fromId;
    LinkSide fromSide = LinkSide::right;
    Point currentWorld;  // the free end: the pointer, or the anchor on the target's side
    std::optional<std::string> targetId;
    std::optional<LinkSide> targetSide;
    friend bool operator==(const LinkDragState&, const LinkDragState&) = default;
};

namespace LinkDragGesture {

// A handle's side; any text but the four names means right.
LinkSide sideFromHandle(std::string_view side);

// The first frame in `frames` (the frontmost card) whose card rectangle (x, y, w + 2, h + 35)
// contains the point, edges included.
const FrameModel* frameAtWorldPoint(Point world, const std::vector<FrameModel>& frames);

// The side of the frame's card nearest to the point; ties go to left, right, top, bottom in that
// order.
LinkSide nearestFrameSide(const FrameModel& frame, Point world);

// Follows the pointer at `world`: over another frame than the source the free end snaps to the
// nearest side's anchor and that frame becomes the target; elsewhere (also over the source)
// the end is the pointer and there is no target.
LinkDragState follow(const LinkDragState& state, Point world, const std::vector<FrameModel>& liveFrames);

// "ln" + milliseconds since 1970 + the first 8 characters of a new upper-case UUID.
std::string newLinkID(std::chrono::system_clock::time_point now, const std::string& uuid);
std::string newLinkID();

} // namespace LinkDragGesture

} // namespace vantora
