/*
 * Converts a pinned comment to and from JSON and derives an area size, a text summary and a hash
 * from it. One field table serves both directions, which keeps reading and writing in step. Area
 * data has no field of its own: the accessors look it up in `extras` on each call and check its
 * shape. Two separate areas can sit there, `area` in percent of the page and `element.area` in CSS
 * pixels, and neither is derived from the other here.
 */
#include "model/AnnotationModel.hpp"

#include "model/RecordFields.hpp"

namespace vantora {

namespace {
constexpr std::size_t maxAreaElements = 12;

using namespace RecordFieldKinds;

// The suggested style edits, property to value: an object of strings (other values are
// skipped); written only when there are some.
constexpr RecordField<AnnotationModel> edits{
    "edits",
    [](const JSONObject& object, std::string_view key, AnnotationModel& annotation) {
        const auto it = object.find(key);
        // Missing or wrongly typed edits do not fail the read: this function returns true on each
        // path and leaves the map as it was.
        if (it == object.end()) return true;
        if (const JSONObject* members = it->second.asObject()) {
            for (const auto& [property, editValue] : *members) {
                // The end hint affects speed alone; a key that belongs elsewhere still lands in
                // its sorted place.
                if (const std::string* text = editValue.asString()) annotation.edits.emplace_hint(annotation.edits.end(), property, *text);
            }
        }
        return true;
    },
    [](const AnnotationModel& annotation, std::string_view key, JSONObject& object) {
        // An empty map also removes an entry already in the target object, so old edits cannot
        // survive there.
        if (annotation.edits.empty()) {
            if (auto it = object.find(key); it != object.end()) object.erase(it);
            return;
        }
        JSONObject members;
        for (const auto& [property, text] : annotation.edits) members.emplace_hint(members.end(), property, JSONValue(text));
        object.insert_or_assign(std::string(key), JSONValue(std::move(members)));
    }};

// The number in the type counts the entries, so a new field means raising it as well as adding a
// line.
constexpr RecordFieldTable<AnnotationModel, 11> fields{{
    requiredString<&AnnotationModel::id>("id"),
    truncatedInteger<&AnnotationModel::num>("num"),
    requiredString<&AnnotationModel::frameId>("frameId"),
    number<&AnnotationModel::xPct>("xPct"),
    number<&AnnotationModel::yPct>("yPct"),
    string<&AnnotationModel::color>("color"),
    string<&AnnotationModel::comment>("comment"),
    boolean<&AnnotationModel::resolved>("resolved"),
    edits,
    optionalString<&AnnotationModel::frameUrl>("frameUrl"),
    optionalString<&AnnotationModel::frameLabel>("frameLabel"),
}};
} // namespace

std::optional<AnnotationModel> AnnotationModel::fromJSON(const JSONValue& value) { return readRecord(value, fields); }

JSONValue AnnotationModel::jsonValue() const { return writeRecord(*this, fields); }

std::optional<Size> AnnotationModel::areaSizePct() const {
    const auto it = extras.find("area");
    if (it == extras.end() || !it->second.isObject()) return std::nullopt;
    const JSONObject& area = *it->second.asObject();
    const auto width = numberField(area, "wPct");
    const auto height = numberField(area, "hPct");
    // Written as !(x > 0) so that NaN is refused too; x <= 0 would let it through. A width of 25
    // with a height of 0 gives no size.
    if (!width || !height || !(*width > 0) || !(*height > 0)) return std::nullopt;
    return Size{*width, *height};
}

void AnnotationModel::setAreaSizePct(std::optional<Size> size) {
    if (!size) {
        extras.erase("area");
        return;
    }
    extras.insert_or_assign("area", JSONValue::object({{"wPct", size->width}, {"hPct", size->height}}));
}

// Reads the area inside `element`, not the percent area that areaSizePct() returns, so either can
// be present without the other.
std::optional<std::string> AnnotationModel::areaSummary() const {
    const auto elementIt = extras.find("element");
    if (elementIt == extras.end()) return std::nullopt;
    const JSONObject* element = elementIt->second.asObject();
    if (!element || element->empty()) return std::nullopt;
    const auto areaIt = element->find("area");
    if (areaIt == element->end() || !areaIt->second.isObject()) return std::nullopt;
    const JSONObject& area = *areaIt->second.asObject();
    std::int64_t numbers[4];
    const char* keys[4] = {"x", "y", "width", "height"};
    // One missing or unconvertible number drops the whole summary, so all four slots are filled
    // once the loop ends.
    for (int i = 0; i < 4; ++i) {
        const auto number = numberField(area, keys[i]);
        if (!number) return std::nullopt;
        const auto whole = truncatedInt64(*number);
        if (!whole) return std::nullopt;
        numbers[i] = *whole;
    }
    std::string text = "region x " + std::to_string(numbers[0]) + ", y " + std::to_string(numbers[1]) + ", " +
                       std::to_string(numbers[2]) + "\u00D7" + std::to_string(numbers[3]) + " CSS px of the viewport";

    // Selector "h1" with text "Hello", followed by ".nav" without text, becomes: h1 "Hello", .nav
    std::string items;
    const auto elementsIt = element->find("areaElements");
    if (elementsIt != element->end()) {
        if (const JSONArray* entries = elementsIt->second.asArray()) {
            // The limit applies to entries looked at, not to entries listed. If 2 of the first 12
            // have no selector, 10 are listed and the 13th is not drawn in to fill the gap.
            const std::size_t count = std::min(entries->size(), maxAreaElements);
            for (std::size_t i = 0; i < count; ++i) {
                const JSONObject* entry = (*entries)[i].asObject();
                if (!entry) continue;
                const auto selector = stringField(*entry, "selector");
                if (!selector) continue;
                // Tests the text built so far rather than the index, so skipped leading entries
                // leave no stray comma.
                if (!items.empty()) items += ", ";
                items += *selector;
                const auto label = stringField(*entry, "text");
                if (label && !label->empty()) items += " \"" + *label + "\"";
            }
        }
    }
    if (!items.empty()) text += "; contains " + items;
    return text;
}

// Folds in the same fields that == compares. A new field left out here would not break the rule
// that equal records hash equally, but records differing only in that field would collide.
std::size_t AnnotationModel::hash() const {
    std::size_t seed = std::hash<std::string>{}(id);
    seed = hashCombine(seed, std::hash<std::int64_t>{}(num));
    seed = hashCombine(seed, std::hash<std::string>{}(frameId));
    seed = hashCombine(seed, hashDouble(xPct));
    seed = hashCombine(seed, hashDouble(yPct));
    seed = hashCombine(seed, std::hash<std::string>{}(color));
    seed = hashCombine(seed, std::hash<std::string>{}(comment));
    seed = hashCombine(seed, resolved ? 1 : 0);
    // The map iterates in key order, so equal edits hash alike whatever order they were added in.
    for (const auto& [property, text] : edits) {
        seed = hashCombine(seed, std::hash<std::string>{}(property));
        seed = hashCombine(seed, std::hash<std::string>{}(text));
    }
    // The + 1 keeps a present string that hashes to 0 apart from an absent one.
    seed = hashCombine(seed, frameUrl ? std::hash<std::string>{}(*frameUrl) + 1 : 0);
    seed = hashCombine(seed, frameLabel ? std::hash<std::string>{}(*frameLabel) + 1 : 0);
    return hashCombine(seed, hashJSONObject(extras));
}

} // namespace vantora
