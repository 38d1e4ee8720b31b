/*
 * Works out a link drag from plain values: follow finds the frame under the pointer, picks its
 * nearest side and returns a new state, leaving the old one untouched. The id functions are
 * separate from the drag; the one without arguments supplies the time and a random UUID to the
 * other.
 */
#include "canvas/LinkDragGesture.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vantora::LinkDragGesture {

LinkSide sideFromHandle(std::string_view side) { return linkSideFromRaw(side).value_or(LinkSide::right); }

const FrameModel* frameAtWorldPoint(Point world, const std::vector<FrameModel>& frames) {
    for (const FrameModel& frame : frames) {
        // The model's w and h leave out the chrome, so it is added to reach the card's outer edge:
        // x = 100 and w = 300 end at 402.
        const double right = frame.x + frame.w + FrameModel::chromeWidth;
        const double bottom = frame.y + frame.h + FrameModel::chromeHeight;
        if (frame.x <= world.x && world.x <= right && frame.y <= world.y && world.y <= bottom) return &frame;
    }
    return nullptr;
}

LinkSide nearestFrameSide(const FrameModel& frame, Point world) {
    // Distances run to the four edge lines, in the order of allLinkSides, which the index below
    // relies on. For a card from (0, 0) to (400, 300) and the point (390, 150) they are 390, 10,
    // 150 and 150, so index 1, the right side, wins.
    const double distances[4] = {std::abs(world.x - frame.x),
                                 std::abs(world.x - (frame.x + frame.w + FrameModel::chromeWidth)),
                                 std::abs(world.y - frame.y),
                                 std::abs(world.y - (frame.y + frame.h + FrameModel::chromeHeight))};
    std::size_t best = 0;
    for (std::size_t i = 1; i < 4; ++i) {
        // The strict comparison keeps the earlier side on a tie.
        if (distances[i] < distances[best]) best = i;
    }
    return allLinkSides[best];
}

LinkDragState follow(const LinkDragState& state, Point world, const std::vector<FrameModel>& liveFrames) {
    // The copy carries the source frame and side over; just the free end and the target change.
    LinkDragState next = state;
    const FrameModel* hit = frameAtWorldPoint(world, liveFrames);
    if (hit && hit->id != state.fromId) {
        const LinkSide side = nearestFrameSide(*hit, world);
        next.currentWorld = frameAnchor(*hit, side);
        next.targetId = hit->id;
        next.targetSide = side;
    } else {
        next.currentWorld = world;
        // Clears a target left from an earlier move, so leaving a card also unsnaps the link.
        next.targetId.reset();
        next.targetSide.reset();
    }
    return next;
}

std::string newLinkID(std::chrono::system_clock::time_point now, const std::string& uuid) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::string upper = uuid.substr(0, 8);
    // Taken as unsigned char because std::toupper is undefined for negative values. A UUID
    // starting 1a2b3c4d at 1700000000000 ms gives ln17000000000001A2B3C4D.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return "ln" + std::to_string(ms) + upper;
}

std::string newLinkID() {
    gchar* uuid = g_uuid_string_random();
    // Copied into a string before the GLib buffer is freed.
    std::string text = uuid;
    g_free(uuid);
    return newLinkID(std::chrono::system_clock::now(), text);
}

} // namespace vantora::LinkDragGesture
