#pragma once
// One comment pinned on a frame.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "model/JSONExtras.hpp"
#include "model/JSONValueFwd.hpp"
#include "platform/Geometry.hpp"

namespace vantora {

struct AnnotationModel {
    std::string id;
    std::int64_t num = 0;                       // the number shown on the pin
    std::string frameId;
    double xPct = 0;                            // pin position in percent of the page
    double yPct = 0;
    std::string color = "blue";
    std::string comment;
    bool resolved = false;
    std::map<std::string, std::string> edits;   // requested style edits, property → value
    std::optional<std::string> frameUrl;
    std::optional<std::string> frameLabel;
    JSONExtras extras;

    // Reads a comment; nothing when the value is not an object or "id" or "frameId" is not a
    // string.
    static std::optional<AnnotationModel> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;

    // Extras "area" as a size in percent of the page: both "wPct" and "hPct" numbers above 0.
    // Setting a size replaces "area" by exactly those two members; nothing removes it.
    std::optional<Size> areaSizePct() const;
    void setAreaSizePct(std::optional<Size> size);

    // The text that describes an area comment for people and agents, from extras "element":
    // "region x 10, y 20, 300×200 CSS px of the viewport; contains …"; nothing without a usable
    // area.
    std::optional<std::string> areaSummary() const;

    friend bool operator==(const AnnotationModel&, const AnnotationModel&) = default;
    std::size_t hash() const;
};

} // namespace vantora

template <>
struct std::hash<vantora::AnnotationModel> {
    std::size_t operator()(const vantora::AnnotationModel& annotation) const noexcept { return annotation.hash(); }
};
