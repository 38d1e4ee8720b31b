#pragma once
// A named rectangle on the canvas that groups the frames whose cards it contains.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/FrameModel.hpp"
#include "model/JSONExtras.hpp"
#include "model/JSONValueFwd.hpp"
#include "platform/Geometry.hpp"

namespace vantora {

struct SectionModel {
    std::string id;
    std::string name = "Section";
    Rect rect;                                  // world units; may hold a negative size in memory
    bool collapsed = false;
    std::optional<std::string> referenceFrameID;
    std::string task;
    JSONExtras extras;

    // Reads a section; nothing when the value is not an object, "id" is not a string or one of
    // "x", "y", "w", "h" is not a number.
    static std::optional<SectionModel> fromJSON(const JSONValue& value);
    // Writes the rectangle in standard form (x, y the minimum corner, w, h non-negative).
    JSONValue jsonValue() const;

    // The rectangle a frame's card occupies: (x, y, w + 2, h + 35).
    static Rect cardRect(const FrameModel& frame) { return frame.cardRect(); }

    // Frame id → id of the section the frame belongs to: the smallest section (by area, ties in
    // list order) whose rectangle contains the centre of the frame's card. Frames in no
    // section have no entry.
    static std::unordered_map<std::string, std::string> membership(const std::vector<FrameModel>& frames,
                                                                    const std::vector<SectionModel>& sections);

    // The union of the frames' cards grown by 40 on every side; nothing for no frames.
    static std::optional<Rect> area(const std::vector<FrameModel>& frames);

    // Compares the rectangle in standard form.
    friend bool operator==(const SectionModel& a, const SectionModel& b);
    std::size_t hash() const;
};

// The rectangle with a non-negative size covering the same area.
Rect standardized(const Rect& rect);

} // namespace vantora

template <>
struct std::hash<vantora::SectionModel> {
    std::size_t operator()(const vantora::SectionModel& section) const noexcept { return section.hash(); }
};
