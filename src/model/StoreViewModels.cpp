/*
 * Builds plain drawing records from store models. NativeLink::fromLink settles the sides of a link
 * before it asks for the anchor points; AnnotationInfo::from fills a comments row and falls back
 * step by step where the frame, labels or element data are missing. Neither keeps state between
 * calls or changes its arguments.
 */
#include "model/StoreViewModels.hpp"

#include <cmath>

#include "model/RecordFields.hpp"
#include "model/StrictBase64.hpp"

namespace vantora {

namespace {

// A whole number written in decimal, halves away from zero; nothing when it cannot be.
std::optional<std::string> roundedText(double value) {
    // Rounding comes first, as truncation alone would turn 1279.6 into 1279 instead of 1280.
    const auto whole = truncatedInt64(std::round(value));
    if (!whole) return std::nullopt;
    return std::to_string(*whole);
}

std::optional<std::string> nonEmptyString(const JSONObject& object, std::string_view key) {
    auto text = stringField(object, key);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

} // namespace

NativeLink NativeLink::fromLink(const LinkModel& link, const FrameModel& fromFrame, const FrameModel& toFrame,
                            bool selected, bool hovered) {
    NativeLink native;
    native.id = link.id;
    const bool mapEdge = link.id.starts_with("map-edge-");
    native.fromSide = mapEdge ? LinkSide::bottom : link.fromSide;
    native.toSide = mapEdge ? LinkSide::bottom : link.toSide;
    native.bends = mapEdge ? std::nullopt : link.bends();
    // Uses the sides chosen above, not the link's own, so a map edge is anchored at the bottom of
    // both frames.
    native.from = frameAnchor(fromFrame, native.fromSide);
    native.to = frameAnchor(toFrame, native.toSide);
    native.selected = selected;
    native.hovered = hovered && !selected;
    return native;
}

AnnotationInfo AnnotationInfo::from(const AnnotationModel& annotation, const FrameModel* frame) {
    AnnotationInfo info;
    info.id = annotation.id;
    info.num = annotation.num;
    info.color = annotation.color;
    info.comment = annotation.comment;
    info.resolved = annotation.resolved;

    // The live frame's label wins over the one saved with the annotation, then comes the saved
    // URL; an empty text counts as missing at each step.
    if (frame && !frame->label.empty()) {
        info.frameLabel = frame->label;
    } else if (annotation.frameLabel && !annotation.frameLabel->empty()) {
        info.frameLabel = *annotation.frameLabel;
    } else if (annotation.frameUrl && !annotation.frameUrl->empty()) {
        info.frameLabel = *annotation.frameUrl;
    } else {
        info.frameLabel = "page";
    }

    if (frame) {
        // A size that cannot be written as whole numbers shows no viewport text.
        const auto width = roundedText(frame->w);
        const auto height = roundedText(frame->h);
        if (width && height) info.viewport = *width + "\u00D7" + *height;
    }

    info.selector = "\u2014";
    const auto elementIt = annotation.extras.find("element");
    const JSONObject* element = elementIt == annotation.extras.end() ? nullptr : elementIt->second.asObject();
    if (element) {
        // The first non-empty text wins: an empty selector with the path main/p shows main/p, and
        // with none of the three the dash stays.
        for (const char* key : {"selector", "path", "tagName"}) {
            if (auto text = nonEmptyString(*element, key)) {
                info.selector = *text;
                break;
            }
        }
        if (auto screenshot = stringField(*element, "screenshot")) {
            // The base64 begins after the first comma, as in data:image/png;base64,AAAA. Without a
            // comma, or when decode refuses the rest, screenshot stays empty.
            const auto comma = screenshot->find(',');
            if (comma != std::string::npos) info.screenshot = StrictBase64::decode(std::string_view(*screenshot).substr(comma + 1));
        }
    }

    if (auto by = stringField(annotation.extras, "resolvedBy")) {
        info.resolutionNote = (annotation.resolved ? "Resolved by " : "Reopened by ") + *by;
    }
    for (const auto& [key, value] : annotation.edits) info.editKeys.push_back(key);  // map: sorted
    return info;
}

} // namespace vantora
