/*
 * Maps frame records to and from JSON through one field table that reading and writing share, so
 * the two directions use the same keys. The accessors for flow, deeplink and the capture recipe
 * look into extras on each call and keep no copy. Hashing and the link anchor points are worked
 * out from the current fields as well.
 */
#include "model/FrameModel.hpp"

#include "model/RecordFields.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

namespace vantora {

namespace {

using namespace RecordFieldKinds;
// A typed field needs a row here to be both read and written, and the 10 has to follow the number
// of rows.
constexpr RecordFieldTable<FrameModel, 10> fields{{
    requiredString<&FrameModel::id>("id"),
    requiredString<&FrameModel::url>("url"),
    string<&FrameModel::label>("label"),
    number<&FrameModel::x>("x"),
    number<&FrameModel::y>("y"),
    number<&FrameModel::w>("w"),
    number<&FrameModel::h>("h"),
    truncatedInteger<&FrameModel::num>("num"),
    flag<&FrameModel::isImage>("isImage"),
    optionalString<&FrameModel::filePath>("filePath"),
}};

std::optional<std::string> stringExtra(const JSONObject& extras, std::string_view key) {
    return stringField(extras, key);
}

void setStringExtra(JSONExtras& extras, const char* key, std::optional<std::string> value) {
    if (value) {
        extras.insert_or_assign(key, JSONValue(std::move(*value)));
    } else {
        // Erasing a key that is absent does nothing, so clearing twice is harmless.
        extras.erase(key);
    }
}

} // namespace

std::optional<FrameModel> FrameModel::fromJSON(const JSONValue& value) { return readRecord(value, fields); }

JSONValue FrameModel::jsonValue() const { return writeRecord(*this, fields); }

std::optional<std::string> FrameModel::flow() const { return stringExtra(extras, "flow"); }
void FrameModel::setFlow(std::optional<std::string> value) { setStringExtra(extras, "flow", std::move(value)); }
std::optional<std::string> FrameModel::deeplink() const { return stringExtra(extras, "deeplink"); }
void FrameModel::setDeeplink(std::optional<std::string> value) { setStringExtra(extras, "deeplink", std::move(value)); }

std::optional<SimulatorCaptureRecipe> FrameModel::simulatorCapture() const {
    const auto it = extras.find("simulatorCapture");
    if (it == extras.end()) return std::nullopt;
    return SimulatorCaptureRecipe::fromJSON(it->second);
}

// Mixes in the same fields that the defaulted == compares.
std::size_t FrameModel::hash() const {
    std::size_t seed = std::hash<std::string>{}(id);
    seed = hashCombine(seed, std::hash<std::string>{}(url));
    seed = hashCombine(seed, std::hash<std::string>{}(label));
    for (double value : {x, y, w, h}) seed = hashCombine(seed, hashDouble(value));
    seed = hashCombine(seed, std::hash<std::int64_t>{}(num));
    seed = hashCombine(seed, isImage ? 1 : 0);
    // The + 1 keeps a present path whose hash is 0 apart from no path.
    seed = hashCombine(seed, filePath ? std::hash<std::string>{}(*filePath) + 1 : 0);
    return hashCombine(seed, hashJSONObject(extras));
}

// A frame at (10, 20) with w 100 and h 65 has a card of 102 by 100, so its right anchor is (112,
// 70).
Point frameAnchor(const FrameModel& frame, LinkSide side) {
    const Rect card = frame.cardRect();
    switch (side) {
    case LinkSide::left: return {card.x, card.y + card.height / 2};
    case LinkSide::right: return {card.x + card.width, card.y + card.height / 2};
    case LinkSide::top: return {card.x + card.width / 2, card.y};
    case LinkSide::bottom: return {card.x + card.width / 2, card.y + card.height};
    }
    // Reached only when `side` is none of the four values handled above.
    return {card.x, card.y};
}

} // namespace vantora
