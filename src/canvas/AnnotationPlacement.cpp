/*
 * Converts between presses on the canvas, stored annotations and the pins shown on frames. A press
 * is matched to a frame's body, followed as it moves, and turned into percentages of that body, so
 * a placement does not depend on the frame's size. The readers take labels, styles, scroll offsets
 * and screenshots out of loosely typed JSON and fall back to defaults or empty results when a
 * member is missing or of the wrong type. Pins are derived afresh from the annotations on each
 * call, with no state kept here.
 */
#include "canvas/AnnotationPlacement.hpp"

#include "frames/CardGeometry.hpp"
#include "model/RecordFields.hpp"
#include "model/StrictBase64.hpp"
#include "platform/UUID.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vantora::AnnotationPlacement {

Rect pageArea(const FrameModel& frame, double scale) {
    return CardGeometry::bodyRect(frame.x, frame.y, frame.w, frame.h, scale);
}

// Returns the index of the first frame in list order whose body contains the point, edges
// included, so where bodies overlap the earlier one wins. With `live`, the frame it returns
// supplies the geometry, but the index still refers to `frames`.
std::optional<std::size_t> hitFrame(const std::vector<FrameModel>& frames, Point world, double scale,
                                    const std::function<FrameModel(const FrameModel&)>& live) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Rect body = live ? pageArea(live(frames[i]), scale) : pageArea(frames[i], scale);
        // Written as a negated comparison so that NaN sizes are skipped along with zero and
        // negative ones.
        if (!(body.width > 0) || !(body.height > 0)) continue;
        if (world.x >= body.x && world.x <= body.x + body.width && world.y >= body.y && world.y <= body.y + body.height) {
            return i;
        }
    }
    return std::nullopt;
}

// Follows the pointer, held within the body, and returns true only on the move that turns the
// press into an area. Once set, `isArea` stays set even if the pointer returns to the start, while
// `current` keeps following.
bool Press::moveTo(Point world, double scale) {
    current = {std::min(std::max(world.x, body.x), body.x + body.width),
               std::min(std::max(world.y, body.y), body.y + body.height)};
    if (isArea) return false;
    // Multiplying by the scale makes the threshold a distance on screen: 10 world units at scale
    // 0.5 count as 5. The clamped point is measured, so movement outside the body adds nothing.
    const double distance = std::hypot(current.x - start.x, current.y - start.y) * scale;
    if (distance >= areaThreshold) {
        isArea = true;
        return true;
    }
    return false;
}

// Works for a drag in any direction: from (30, 40) to (10, 60) it gives x 10, y 40, width 20,
// height 20.
Rect Press::rect() const {
    return {std::min(start.x, current.x), std::min(start.y, current.y), std::abs(current.x - start.x),
            std::abs(current.y - start.y)};
}

// Divides by the body's width and height, so both must be above zero, as they are for a body
// accepted by `hitFrame`. With a body at x 100 and 400 wide, a press at x 200 gives 25. An area is
// stored by its top left corner and size, not by where the drag began.
Placement placementOf(const Press& press) {
    const Rect& b = press.body;
    auto pctX = [&](double x) { return (x - b.x) / b.width * 100; };
    auto pctY = [&](double y) { return (y - b.y) / b.height * 100; };
    if (!press.isArea) return {pctX(press.start.x), pctY(press.start.y), std::nullopt};
    const Rect r = press.rect();
    return {pctX(r.x), pctY(r.y), Size{r.width / b.width * 100, r.height / b.height * 100}};
}

namespace {

// The returned pointer refers to text inside `object` and must not outlive it.
const std::string* nonEmptyString(const JSONObject& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    const std::string* text = it->second.asString();
    return text && !text->empty() ? text : nullptr;
}

// The component name wins over the tag name; an empty or non-text value counts as absent.
std::string labelOf(const JSONObject* element) {
    if (!element) return "element";
    if (const std::string* name = nonEmptyString(*element, "componentName")) return *name;
    if (const std::string* tag = nonEmptyString(*element, "tagName")) return *tag;
    return "element";
}

const JSONObject* elementOf(const AnnotationModel& annotation) {
    auto it = annotation.extras.find("element");
    return it == annotation.extras.end() ? nullptr : it->second.asObject();
}

// A number as decimal text with a fractional part: 12 → "12.0", 0.5 → "0.5".
std::string decimalText(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    // Below 1e16 a whole number has at most 16 digits, so with sign and fraction it fits the
    // buffer easily.
    if (value == std::trunc(value) && std::abs(value) < 1e16) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", value);
        return buffer;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    // The shortest text that reads back the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, value);
        if (std::strtod(shorter, nullptr) == value) return shorter;
    }
    return buffer;
}

} // namespace

// Reads a context that may not be an object at all; the label is then "element", the styles are
// empty and, unless defaults say otherwise, nothing else is filled in. Styles that are not text
// are dropped here, whereas `storedComputedStyles` also keeps numbers.
ContextReading readContext(const JSONValue& context, bool isArea) {
    ContextReading reading;
    const JSONObject* object = context.asObject();
    reading.label = labelOf(object);
    if (object) {
        if (auto it = object->find("computedStyles"); it != object->end()) {
            if (const JSONObject* styles = it->second.asObject()) {
                for (const auto& [key, value] : *styles) {
                    if (const std::string* text = value.asString()) reading.styles.emplace(key, *text);
                }
            }
        }
        reading.scrollX = numberField(*object, "scrollX").value_or(0);
        reading.scrollY = numberField(*object, "scrollY").value_or(0);
    }
    if (isArea) {
        std::optional<std::string> size;
        if (object) {
            if (auto it = object->find("area"); it != object->end()) {
                if (const JSONObject* area = it->second.asObject()) {
                    const auto width = numberField(*area, "width");
                    const auto height = numberField(*area, "height");
                    if (width && height) {
                        // Sizes that are not finite or do not fit are written as 0.
                        size = std::to_string(truncatedInt64(*width).value_or(0)) + "\u00D7" +
                               std::to_string(truncatedInt64(*height).value_or(0));
                    }
                }
            }
        }
        // The size needs both width and height. A 120 by 80 area over a component named Card reads
        // "Area 120×80 · Card"; without a size the element's label is dropped as well and only
        // "Area" remains.
        reading.label = size ? "Area " + *size + " \u00B7 " + reading.label : std::string("Area");
    }
    return reading;
}

std::string storedElementLabel(const AnnotationModel& annotation) { return labelOf(elementOf(annotation)); }

std::map<std::string, std::string> storedComputedStyles(const AnnotationModel& annotation) {
    std::map<std::string, std::string> styles;
    const JSONObject* element = elementOf(annotation);
    if (!element) return styles;
    auto it = element->find("computedStyles");
    if (it == element->end()) return styles;
    const JSONObject* members = it->second.asObject();
    if (!members) return styles;
    for (const auto& [key, value] : *members) {
        if (const std::string* text = value.asString()) styles.emplace(key, *text);
        else if (value.isNumber()) styles.emplace(key, decimalText(*value.asNumber()));
    }
    return styles;
}

// Splits at the first comma and decodes what follows. The part before it is not examined, so the
// media type has no effect on the result.
std::optional<std::string> dataURLBytes(std::string_view dataURL) {
    const auto comma = dataURL.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    return StrictBase64::decode(dataURL.substr(comma + 1));
}

// Missing element, missing screenshot, a value that is not text and a text without a comma all
// give the same empty optional.
std::optional<std::string> storedScreenshotBytes(const AnnotationModel& annotation) {
    const JSONObject* element = elementOf(annotation);
    if (!element) return std::nullopt;
    auto it = element->find("screenshot");
    if (it == element->end()) return std::nullopt;
    const std::string* text = it->second.asString();
    if (!text) return std::nullopt;
    return dataURLBytes(*text);
}

PinModel pinOf(const AnnotationModel& annotation) {
    PinModel pin;
    pin.annotationId = annotation.id;
    pin.number = annotation.num;
    pin.color = annotation.color;
    pin.xPct = annotation.xPct;
    pin.yPct = annotation.yPct;
    pin.resolved = annotation.resolved;
    // A missing or non-numeric offset leaves the pin's own default in place; each axis is read
    // separately.
    if (auto it = annotation.extras.find("initialScrollX"); it != annotation.extras.end() && it->second.isNumber()) {
        pin.scrollX = *it->second.asNumber();
    }
    if (auto it = annotation.extras.find("initialScrollY"); it != annotation.extras.end() && it->second.isNumber()) {
        pin.scrollY = *it->second.asNumber();
    }
    pin.area = annotation.areaSizePct();
    return pin;
}

// Groups the pins in one pass over the annotations, keeping their order within each frame.
std::unordered_map<std::string, std::vector<PinModel>> pinsByFrame(const std::vector<AnnotationModel>& annotations,
                                                                   const std::vector<FrameModel>& frames,
                                                                   bool hidesResolved) {
    std::unordered_map<std::string, std::vector<PinModel>> pins;
    pins.reserve(frames.size());
    // Each frame gets an entry even when it has no pins, so a caller can tell an empty frame from
    // an unknown one.
    for (const auto& frame : frames) pins.try_emplace(frame.id);
    for (const auto& annotation : annotations) {
        if (hidesResolved && annotation.resolved) continue;
        auto it = pins.find(annotation.frameId);
        // An annotation whose frame is not in the list is left out.
        if (it == pins.end()) continue;
        it->second.push_back(pinOf(annotation));
    }
    return pins;
}

// Applies the same resolved filter and order as `pinsByFrame` to a single frame, so a change to
// one belongs in the other. An unknown id gives an empty list.
std::vector<PinModel> pinsOfFrame(const std::vector<AnnotationModel>& annotations, const std::string& frameId,
                                  bool hidesResolved) {
    std::vector<PinModel> pins;
    for (const auto& annotation : annotations) {
        if (annotation.frameId == frameId && !(hidesResolved && annotation.resolved)) pins.push_back(pinOf(annotation));
    }
    return pins;
}

std::string newDraftId() { return "a" + newUppercaseUUID(); }

} // namespace vantora::AnnotationPlacement
