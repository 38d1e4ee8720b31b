#include "model/FrameModel.hpp"

#include "model/RecordFields.hpp"

namespace vantora {

namespace {

constexpr std::string_view typedKeys[] = {"id", "url", "label", "x", "y", "w", "h", "num", "isImage", "filePath"};

std::optional<std::string> stringExtra(const JSONObject& extras, std::string_view key) {
    return stringField(extras, key);
}

void setStringExtra(JSONObject& extras, const char* key, std::optional<std::string> value) {
    if (value) {
        extras.insert_or_assign(key, JSONValue(std::move(*value)));
    } else {
        extras.erase(key);
    }
}

} // namespace

std::optional<FrameModel> FrameModel::fromJSON(const JSONValue& value) {
    const JSONObject* object = value.asObject();
    if (!object) return std::nullopt;
    auto id = stringField(*object, "id");
    auto url = stringField(*object, "url");
    if (!id || !url) return std::nullopt;
    FrameModel frame;
    frame.id = std::move(*id);
    frame.url = std::move(*url);
    frame.label = stringField(*object, "label").value_or("");
    frame.x = numberField(*object, "x").value_or(0);
    frame.y = numberField(*object, "y").value_or(0);
    frame.w = numberField(*object, "w").value_or(0);
    frame.h = numberField(*object, "h").value_or(0);
    if (auto num = numberField(*object, "num")) frame.num = truncatedInt64(*num).value_or(0);
    frame.isImage = boolField(*object, "isImage").value_or(false);
    frame.filePath = stringField(*object, "filePath");
    frame.extras = extrasOf(*object, typedKeys);
    return frame;
}

JSONValue FrameModel::jsonValue() const {
    JSONObject object = extras;
    object.insert_or_assign("id", JSONValue(id));
    object.insert_or_assign("url", JSONValue(url));
    object.insert_or_assign("label", JSONValue(label));
    object.insert_or_assign("x", JSONValue(x));
    object.insert_or_assign("y", JSONValue(y));
    object.insert_or_assign("w", JSONValue(w));
    object.insert_or_assign("h", JSONValue(h));
    object.insert_or_assign("num", JSONValue(static_cast<double>(num)));
    if (isImage) {
        object.insert_or_assign("isImage", JSONValue(true));
    } else {
        object.erase("isImage");
    }
    if (filePath) {
        object.insert_or_assign("filePath", JSONValue(*filePath));
    } else {
        object.erase("filePath");
    }
    return JSONValue(std::move(object));
}

std::optional<std::string> FrameModel::flow() const { return stringExtra(extras, "flow"); }
void FrameModel::setFlow(std::optional<std::string> value) { setStringExtra(extras, "flow", std::move(value)); }
std::optional<std::string> FrameModel::deeplink() const { return stringExtra(extras, "deeplink"); }
void FrameModel::setDeeplink(std::optional<std::string> value) { setStringExtra(extras, "deeplink", std::move(value)); }

std::optional<SimulatorCaptureRecipe> FrameModel::simulatorCapture() const {
    const auto it = extras.find("simulatorCapture");
    if (it == extras.end()) return std::nullopt;
    return SimulatorCaptureRecipe::fromJSON(it->second);
}

std::size_t FrameModel::hash() const {
    std::size_t seed = std::hash<std::string>{}(id);
    seed = hashCombine(seed, std::hash<std::string>{}(url));
    seed = hashCombine(seed, std::hash<std::string>{}(label));
    for (double value : {x, y, w, h}) seed = hashCombine(seed, hashDouble(value));
    seed = hashCombine(seed, std::hash<std::int64_t>{}(num));
    seed = hashCombine(seed, isImage ? 1 : 0);
    seed = hashCombine(seed, filePath ? std::hash<std::string>{}(*filePath) + 1 : 0);
    return hashCombine(seed, hashJSONObject(extras));
}

Point frameAnchor(const FrameModel& frame, LinkSide side) {
    const Rect card = frame.cardRect();
    switch (side) {
    case LinkSide::left: return {card.x, card.y + card.height / 2};
    case LinkSide::right: return {card.x + card.width, card.y + card.height / 2};
    case LinkSide::top: return {card.x + card.width / 2, card.y};
    case LinkSide::bottom: return {card.x + card.width / 2, card.y + card.height};
    }
    return {card.x, card.y};
}

} // namespace vantora
