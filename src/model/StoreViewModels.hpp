#pragma once
// Pure functions that turn store records into what the views draw: a link's drawing record and
// a row of the comments panel. (The anchor point of a link, frameAnchor, is in FrameModel.hpp.)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/AnnotationModel.hpp"
#include "model/FrameModel.hpp"
#include "model/LinkModel.hpp"
#include "model/LinkSide.hpp"
#include "platform/Geometry.hpp"

namespace vantora {

// A link as the link layer draws it; points in world units.
struct NativeLink {
    std::string id;
    Point from;
    LinkSide fromSide = LinkSide::right;
    Point to;
    LinkSide toSide = LinkSide::left;
    bool selected = false;
    bool hovered = false;
    std::optional<std::vector<double>> bends;

    // Links the project map draws between pages ("map-edge-…") go bottom to bottom without
    // bends; a selected link is never hovered.
    // (Named fromLink because `from` is the start point.)
    static NativeLink fromLink(const LinkModel& link, const FrameModel& fromFrame, const FrameModel& toFrame, bool selected,
                           bool hovered);
    friend bool operator==(const NativeLink&, const NativeLink&) = default;
};

// One row of the comments panel.
struct AnnotationInfo {
    std::string id;
    std::int64_t num = 0;
    std::string color;
    std::string comment;
    bool resolved = false;
    std::string frameLabel;
    std::optional<std::string> viewport;       // "1280×800"
    std::string selector;
    // The screenshot's bytes, decoded from the element's data URL; the comments panel opens them
    // as an image (and shows none when they are not one).
    std::optional<std::string> screenshot;
    std::optional<std::string> resolutionNote;
    std::vector<std::string> editKeys;

    static AnnotationInfo from(const AnnotationModel& annotation, const FrameModel* frame);
    friend bool operator==(const AnnotationInfo&, const AnnotationInfo&) = default;
};

} // namespace vantora
