/*
 * Reads and writes links through one shared field table, so both directions use the same keys.
 * Bend numbers have no table entry: they stay in the extras and are picked out on request.
 */
#include "model/LinkModel.hpp"

#include "model/RecordFields.hpp"

namespace vantora {

namespace {
using namespace RecordFieldKinds;

// A card side by its name; absent or unknown keeps the default.
template <LinkSide LinkModel::*member>
constexpr RecordField<LinkModel> side(std::string_view key) {
    return {key,
            [](const JSONObject& object, std::string_view k, LinkModel& link) {
                if (const auto raw = stringField(object, k)) {
                    if (const auto value = linkSideFromRaw(*raw)) link.*member = *value;
                }
                // True even for an unknown side, so a bad side name leaves the default instead of
                // refusing the whole link.
                return true;
            },
            [](const LinkModel& link, std::string_view k, JSONObject& object) {
                object.insert_or_assign(std::string(k), JSONValue(rawValue(link.*member)));
            }};
}

constexpr RecordFieldTable<LinkModel, 5> fields{{
    string<&LinkModel::id>("id"),
    requiredString<&LinkModel::fromId>("fromId"),
    side<&LinkModel::fromSide>("fromSide"),
    requiredString<&LinkModel::toId>("toId"),
    side<&LinkModel::toSide>("toSide"),
}};
} // namespace

std::optional<LinkModel> LinkModel::fromJSON(const JSONValue& value) {
    // A successful read implies an object, which makes the dereference of asObject() below valid.
    // Ends "a" and "b" without an id give "lna-b".
    auto link = readRecord(value, fields);
    // A link without an id of its own is named after its ends.
    if (link && !stringField(*value.asObject(), "id")) link->id = "ln" + link->fromId + "-" + link->toId;
    return link;
}

JSONValue LinkModel::jsonValue() const { return writeRecord(*this, fields); }

std::optional<std::vector<double>> LinkModel::bends() const {
    const auto it = extras.find("bends");
    if (it == extras.end()) return std::nullopt;
    const JSONArray* array = it->second.asArray();
    if (!array) return std::nullopt;
    std::vector<double> numbers;
    for (const JSONValue& element : *array) {
        // Skipped elements leave no gap, so later numbers move up: [1, "x", 2] yields 1, 2.
        if (auto number = element.asNumber()) numbers.push_back(*number);
    }
    if (numbers.empty()) return std::nullopt;
    return numbers;
}

// Mixes in only members that equality compares; anything else could give equal links different
// hashes.
std::size_t LinkModel::hash() const {
    std::size_t seed = std::hash<std::string>{}(id);
    seed = hashCombine(seed, std::hash<std::string>{}(fromId));
    seed = hashCombine(seed, static_cast<std::size_t>(fromSide));
    seed = hashCombine(seed, std::hash<std::string>{}(toId));
    seed = hashCombine(seed, static_cast<std::size_t>(toSide));
    return hashCombine(seed, hashJSONObject(extras));
}

} // namespace vantora
