#pragma once
// One frame on the canvas: a live page, a repository page or a picture.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/JSONExtras.hpp"
#include "model/JSONValueFwd.hpp"
#include "model/LinkSide.hpp"
#include "platform/Geometry.hpp"

namespace vantora {

struct SimulatorCaptureRecipe;

struct FrameModel {
    std::string id;
    std::string url;                      // web page, repository page, or "image://…"
    std::string label;
    double x = 0;                         // top-left corner of the card, world units
    double y = 0;
    double w = 0;                         // size of the page area; the card adds its chrome
    double h = 0;
    std::int64_t num = 0;                 // the number shown on the card
    bool isImage = false;
    std::optional<std::string> filePath;
    JSONExtras extras;                    // every key this program does not interpret

    // The card adds this much to the page size (see cardRect).
    static constexpr double chromeWidth = 2;
    static constexpr double chromeHeight = 35;

    // Reads a frame; nothing when the value is not an object or "id" or "url" is not a string.
    static std::optional<FrameModel> fromJSON(const JSONValue& value);
    // The record as a JSON object: extras first, typed keys over them.
    JSONValue jsonValue() const;

    // The rectangle the frame's card occupies: (x, y, w + 2, h + 35).
    Rect cardRect() const { return {x, y, w + chromeWidth, h + chromeHeight}; }

    // Typed views onto extras "flow" and "deeplink": the entry when it is a string. Setting a
    // string stores it, setting nothing removes the key.
    std::optional<std::string> flow() const;
    void setFlow(std::optional<std::string> value);
    std::optional<std::string> deeplink() const;
    void setDeeplink(std::optional<std::string> value);

    // The device-capture recipe under extras "simulatorCapture"; nothing when absent or when
    // it does not decode as a recipe.
    std::optional<SimulatorCaptureRecipe> simulatorCapture() const;

    friend bool operator==(const FrameModel&, const FrameModel&) = default;
    std::size_t hash() const;
};

// The middle of one side of the frame's card, where links attach (world units).
Point frameAnchor(const FrameModel& frame, LinkSide side);

} // namespace vantora

template <>
struct std::hash<vantora::FrameModel> {
    std::size_t operator()(const vantora::FrameModel& frame) const noexcept { return frame.hash(); }
};
