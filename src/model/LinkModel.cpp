#include "model/LinkModel.hpp"

#include "model/RecordFields.hpp"

namespace vantora {

namespace {
constexpr std::string_view typedKeys[] = {"id", "fromId", "fromSide", "toId", "toSide"};

LinkSide sideField(const JSONObject& object, std::string_view key, LinkSide fallback) {
    const auto raw = stringField(object, key);
    if (!raw) return fallback;
    return linkSideFromRaw(*raw).value_or(fallback);
}
} // namespace

std::optional<LinkModel> LinkModel::fromJSON(const JSONValue& value) {
    const JSONObject* object = value.asObject();
    if (!object) return std::nullopt;
    auto fromId = stringField(*object, "fromId");
    auto toId = stringField(*object, "toId");
    if (!fromId || !toId) return std::nullopt;
    LinkModel link;
    link.id = stringField(*object, "id").value_or("ln" + *fromId + "-" + *toId);
    link.fromId = std::move(*fromId);
    link.toId = std::move(*toId);
    link.fromSide = sideField(*object, "fromSide", LinkSide::right);
    link.toSide = sideField(*object, "toSide", LinkSide::left);
    link.extras = extrasOf(*object, typedKeys);
    return link;
}

JSONValue LinkModel::jsonValue() const {
    JSONObject object = extras;
    object.insert_or_assign("id", JSONValue(id));
    object.insert_or_assign("fromId", JSONValue(fromId));
    object.insert_or_assign("fromSide", JSONValue(rawValue(fromSide)));
    object.insert_or_assign("toId", JSONValue(toId));
    object.insert_or_assign("toSide", JSONValue(rawValue(toSide)));
    return JSONValue(std::move(object));
}

std::optional<std::vector<double>> LinkModel::bends() const {
    const auto it = extras.find("bends");
    if (it == extras.end()) return std::nullopt;
    const JSONArray* array = it->second.asArray();
    if (!array) return std::nullopt;
    std::vector<double> numbers;
    for (const JSONValue& element : *array) {
        if (auto number = element.asNumber()) numbers.push_back(*number);
    }
    if (numbers.empty()) return std::nullopt;
    return numbers;
}

std::size_t LinkModel::hash() const {
    std::size_t seed = std::hash<std::string>{}(id);
    seed = hashCombine(seed, std::hash<std::string>{}(fromId));
    seed = hashCombine(seed, static_cast<std::size_t>(fromSide));
    seed = hashCombine(seed, std::hash<std::string>{}(toId));
    seed = hashCombine(seed, static_cast<std::size_t>(toSide));
    return hashCombine(seed, hashJSONObject(extras));
}

} // namespace vantora
