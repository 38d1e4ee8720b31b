/*
 * Converts a project payload between JSON and its struct form. Both ways in, decode from text and
 * fromJSON from a parsed value, go through the private read, which checks the keys in a fixed
 * order and returns the first error, so a half-filled payload never reaches the caller. The two
 * differ in who owns the tree: decode lets read move the record lists out of it, fromJSON has them
 * copied. On the way out jsonValue builds the object and encode turns that into text.
 */
#include "model/DocumentPayload.hpp"

#include "model/RecordFields.hpp"
#include "model/StrictBase64.hpp"

namespace vantora {

namespace {

// The message is the middle of a sentence: "is not a JSON object" becomes "The project payload is
// not a JSON object."
JSONError payloadError(std::string message) { return JSONError{"The project payload " + std::move(message) + "."}; }

// Nothing returned means success; on an error `out` keeps its old value.
std::optional<JSONError> readInteger(const JSONObject& object, const char* key, std::int64_t& out) {
    const auto it = object.find(key);
    if (it == object.end()) return payloadError(std::string("lacks the key \"") + key + "\"");
    const auto number = it->second.asNumber();
    const auto whole = number ? wholeInt64(*number) : std::nullopt;
    if (!whole) return payloadError(std::string("needs a whole number under \"") + key + "\"");
    out = *whole;
    return std::nullopt;
}

// `owned`: the same object when the caller owns it alone, so the array can be moved out of it.
std::optional<JSONError> readArray(const JSONObject& object, JSONObject* owned, const char* key, JSONArray& out) {
    // The lookup and the kind check run on the const object, so the errors are the same whether
    // the array is then moved or copied.
    const auto it = object.find(key);
    if (it == object.end()) return payloadError(std::string("lacks the key \"") + key + "\"");
    const JSONArray* array = it->second.asArray();
    if (!array) return payloadError(std::string("needs an array under \"") + key + "\"");
    // `owned` must be the very object passed as `object`, because its find is dereferenced without
    // a check. The move empties the list inside the tree, so each key can be read this way only
    // once.
    if (JSONArray* own = owned ? owned->find(key)->second.mutableArray() : nullptr) {
        out = std::move(*own);
    } else {
        out = *array;
    }
    return std::nullopt;
}

// Absent and null both mean none.
const JSONValue* optionalMember(const JSONObject& object, const char* key) {
    // The pointer leads into `object` and is good only while that object lives unchanged.
    const auto it = object.find(key);
    if (it == object.end() || it->second.isNull()) return nullptr;
    return &it->second;
}

// The path is required once "fixSource" is present; a missing or null bookmark just leaves that
// field unset.
Result<FixSourceReference, JSONError> readFixSource(const JSONValue& value) {
    const JSONObject* object = value.asObject();
    if (!object) return payloadError("needs an object under \"fixSource\"");
    FixSourceReference reference;
    auto path = stringField(*object, "path");
    if (!path) return payloadError("needs a string \"path\" in \"fixSource\"");
    reference.path = std::move(*path);
    if (const JSONValue* bookmark = optionalMember(*object, "bookmark")) {
        // A bookmark that is not a string gives a null `text`, and so ends in the same error as
        // text that does not decode.
        const std::string* text = bookmark->asString();
        auto bytes = text ? StrictBase64::decode(*text) : std::nullopt;
        if (!bytes) return payloadError("has a fix-source bookmark that is not valid base64");
        reference.bookmark = std::move(*bytes);
    }
    return reference;
}

} // namespace

// The value still belongs to the caller, so null is passed and the lists are copied.
Result<DocumentPayload, JSONError> DocumentPayload::fromJSON(const JSONValue& value) { return read(value, nullptr); }

// `owned`: the object of `value` when the caller owns it alone (the record lists move out of it).
Result<DocumentPayload, JSONError> DocumentPayload::read(const JSONValue& value, JSONObject* owned) {
    const JSONObject* object = value.asObject();
    if (!object) return payloadError("is not a JSON object");
    DocumentPayload payload;
    if (auto error = readInteger(*object, "version", payload.version)) return *error;
    if (auto name = stringField(*object, "name")) {
        payload.name = std::move(*name);
    } else {
        // stringField gives nothing both for a missing key and for another kind of value; the
        // count tells them apart for the message.
        return payloadError(object->count("name") ? "needs a string under \"name\"" : "lacks the key \"name\"");
    }
    if (auto error = readArray(*object, owned, "frames", payload.frames)) return *error;
    if (auto error = readArray(*object, owned, "annotations", payload.annotations)) return *error;
    if (auto error = readArray(*object, owned, "links", payload.links)) return *error;
    const auto canvas = object->find("canvas");
    if (canvas == object->end()) return payloadError("lacks the key \"canvas\"");
    // Only the key's presence is required: a canvas of whatever kind, null included, is kept as it
    // is.
    payload.canvas = canvas->second;
    if (auto error = readInteger(*object, "nextNum", payload.nextNum)) return *error;
    if (auto error = readInteger(*object, "annNext", payload.annNext)) return *error;

    if (const JSONValue* map = optionalMember(*object, "projectMap")) {
        auto snapshot = ProjectMapSnapshot::fromJSON(*map);
        if (!snapshot.ok()) return payloadError("has an unreadable project map: " + snapshot.error().description);
        payload.projectMap = std::move(snapshot.value());
    }
    if (const JSONValue* fixSource = optionalMember(*object, "fixSource")) {
        auto reference = readFixSource(*fixSource);
        if (!reference.ok()) return reference.error();
        payload.fixSource = std::move(reference.value());
    }
    if (const JSONValue* sections = optionalMember(*object, "sections")) {
        const JSONArray* array = sections->asArray();
        if (!array) return payloadError("needs an array under \"sections\"");
        // An empty array still sets the optional, so it stays distinct from a project without
        // sections and is written back as an empty list.
        payload.sections = *array;
    }
    return payload;
}

Result<DocumentPayload, JSONError> DocumentPayload::decode(std::string_view text, const JSONReadOptions& options) {
    auto value = JSONValue::parse(text, options);
    if (!value.ok()) return value.error();
    // The tree is this call's alone: its record lists move into the payload instead of being
    // copied element by element.
    return read(value.value(), value->mutableObject());
}

JSONValue DocumentPayload::jsonValue() const {
    JSONObject object;
    // Numbers go into the tree as doubles, which hold whole numbers exactly up to 2^53.
    object.emplace("version", static_cast<double>(version));
    object.emplace("name", name);
    object.emplace("frames", frames);
    object.emplace("annotations", annotations);
    object.emplace("links", links);
    object.emplace("canvas", canvas);
    object.emplace("nextNum", static_cast<double>(nextNum));
    object.emplace("annNext", static_cast<double>(annNext));
    if (projectMap) object.emplace("projectMap", projectMap->jsonValue());
    if (fixSource) {
        JSONValue reference = JSONValue::object({{"path", fixSource->path}});
        // The struct holds the raw bookmark bytes; base64 makes them text that JSON can carry, and
        // readFixSource reverses it.
        if (fixSource->bookmark) reference.set("bookmark", StrictBase64::encode(*fixSource->bookmark));
        object.emplace("fixSource", std::move(reference));
    }
    if (sections) object.emplace("sections", *sections);
    return JSONValue(std::move(object));
}

Result<std::string, JSONError> DocumentPayload::encode(const JSONWriteOptions& options) const {
    return jsonValue().write(options);
}

} // namespace vantora
