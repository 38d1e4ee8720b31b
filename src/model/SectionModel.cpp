/*
 * Reads, writes, compares and hashes canvas sections, and works out which frames lie in which
 * section. A section's rectangle may hold a negative size in memory, so containment, writing,
 * equality and hashing first bring it to standard form. JSON goes both ways through one field
 * table, with unlisted members carried along in the extras.
 */
#include "model/SectionModel.hpp"

#include <algorithm>
#include <cmath>

#include "model/RecordFields.hpp"

namespace vantora {

namespace {
constexpr double areaMargin = 40;

// The absolute values let a rectangle with a negative size be measured as it stands.
double areaOf(const Rect& rect) { return std::abs(rect.width) * std::abs(rect.height); }

// Half-open containment of a rectangle in standard form; an empty rectangle contains nothing.
bool containsPoint(const Rect& rect, Point point) {
    const Rect r = standardized(rect);
    if (r.width == 0 || r.height == 0) return false;
    // The far edges are excluded, so of two sections spanning x 0 to 100 and 100 to 200, a point
    // at x = 100 can only be in the second.
    return point.x >= r.x && point.x < r.x + r.width && point.y >= r.y && point.y < r.y + r.height;
}

using namespace RecordFieldKinds;

// One side of the rectangle, required; written in standard form.
template <double Rect::*part>
constexpr RecordField<SectionModel> rectPart(std::string_view key) {
    // Reading stores the number as given, negative sizes included. Writing standardises the whole
    // rectangle for each side, because x depends on the width: x 10 with w -4 is written as x 6
    // and w 4.
    return {key,
            [](const JSONObject& object, std::string_view k, SectionModel& section) {
                const auto value = numberField(object, k);
                if (!value) return false;
                section.rect.*part = *value;
                return true;
            },
            [](const SectionModel& section, std::string_view k, JSONObject& object) {
                object.insert_or_assign(std::string(k), JSONValue(standardized(section.rect).*part));
            }};
}

// Drives both readRecord and writeRecord, so a key listed here is kept out of the extras. A
// missing id or rectangle side rejects the whole record; the other fields fall back to their
// defaults.
constexpr RecordFieldTable<SectionModel, 9> fields{{
    requiredString<&SectionModel::id>("id"),
    string<&SectionModel::name>("name"),
    rectPart<&Rect::x>("x"),
    rectPart<&Rect::y>("y"),
    rectPart<&Rect::width>("w"),
    rectPart<&Rect::height>("h"),
    flag<&SectionModel::collapsed>("collapsed"),
    optionalString<&SectionModel::referenceFrameID>("referenceFrameId"),
    nonEmptyString<&SectionModel::task>("task"),
}};

} // namespace

// Moves the origin to the minimum corner before flipping the sign: y 5 with height -20 becomes y
// -15 with height 20.
Rect standardized(const Rect& rect) {
    Rect r = rect;
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

std::optional<SectionModel> SectionModel::fromJSON(const JSONValue& value) { return readRecord(value, fields); }

JSONValue SectionModel::jsonValue() const { return writeRecord(*this, fields); }

std::unordered_map<std::string, std::string> SectionModel::membership(const std::vector<FrameModel>& frames,
                                                                       const std::vector<SectionModel>& sections) {
    std::unordered_map<std::string, std::string> result;
    if (sections.empty()) return result;
    // Points into the caller's list, which stays unchanged during the call, so sorting copies no
    // sections.
    std::vector<const SectionModel*> bySize;
    bySize.reserve(sections.size());
    for (const SectionModel& section : sections) bySize.push_back(&section);
    // Smallest first, so the first hit below is the innermost of nested sections; the stable sort
    // keeps list order between equal areas.
    std::stable_sort(bySize.begin(), bySize.end(), [](const SectionModel* a, const SectionModel* b) {
        return areaOf(a->rect) < areaOf(b->rect);
    });
    for (const FrameModel& frame : frames) {
        const Point centre = frame.cardRect().center();
        for (const SectionModel* section : bySize) {
            if (containsPoint(section->rect, centre)) {
                result.insert_or_assign(frame.id, section->id);
                break;
            }
        }
    }
    return result;
}

std::optional<Rect> SectionModel::area(const std::vector<FrameModel>& frames) {
    if (frames.empty()) return std::nullopt;
    // Starts from the first card, not an empty rectangle, which could pull the origin into the
    // union.
    Rect bounds = frames.front().cardRect();
    for (std::size_t i = 1; i < frames.size(); ++i) bounds = bounds.unionWith(frames[i].cardRect());
    // The origin moves out by one margin and the size grows by two: x 0 with width 100 becomes x
    // -40 with width 180.
    return Rect{bounds.x - areaMargin, bounds.y - areaMargin, bounds.width + 2 * areaMargin,
                bounds.height + 2 * areaMargin};
}

bool operator==(const SectionModel& a, const SectionModel& b) {
    return a.id == b.id && a.name == b.name && standardized(a.rect) == standardized(b.rect) &&
           a.collapsed == b.collapsed && a.referenceFrameID == b.referenceFrameID && a.task == b.task &&
           a.extras == b.extras;
}

// Must cover no more than operator== compares, and in the same standard form, or equal sections
// could hash differently.
std::size_t SectionModel::hash() const {
    const Rect r = standardized(rect);
    std::size_t seed = std::hash<std::string>{}(id);
    seed = hashCombine(seed, std::hash<std::string>{}(name));
    for (double value : {r.x, r.y, r.width, r.height}) seed = hashCombine(seed, hashDouble(value));
    seed = hashCombine(seed, collapsed ? 1 : 0);
    // Adding 1 keeps a present ID whose hash is 0 apart from an absent one.
    seed = hashCombine(seed, referenceFrameID ? std::hash<std::string>{}(*referenceFrameID) + 1 : 0);
    seed = hashCombine(seed, std::hash<std::string>{}(task));
    return hashCombine(seed, hashJSONObject(extras));
}

} // namespace vantora
