/*
 * Converts the project map and its nested records to and from JSON. Each fromJSON builds a
 * StrictReader over one JSON object, reads its keys one after another without checking in between,
 * and asks ok() once at the end, so a record is returned either complete or not at all. The map's
 * fromJSON calls those of its nested records, and their errors are wrapped into its own. The
 * jsonValue methods write the same keys back, leaving out optional ones that are unset.
 */
#include "model/ProjectMapSnapshot.hpp"

#include <cctype>
#include <chrono>

#include <glib.h>

#include "model/RecordFields.hpp"
#include "model/StrictBase64.hpp"

namespace vantora {

namespace {

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
constexpr double referenceDateOffset = 978307200.0;

// Reads the keys of one map record; the first failure wins and later reads are skipped.
class StrictReader {
public:
    // Keeps pointers into `value` and to `record`, so both must outlive the reader. When the value
    // is not an object, object_ stays null; the error set here is what keeps later reads from
    // dereferencing it, as they test ok() first.
    StrictReader(const JSONValue& value, const char* record) : record_(record) {
        object_ = value.asObject();
        if (!object_) fail(std::string("is not an object"));
    }

    bool ok() const { return !error_; }
    // Call only when ok() is false, since it dereferences error_ unchecked.
    JSONError error() const { return *error_; }

    // The empty text returned on failure is a placeholder that looks like a valid empty string, so
    // callers must test ok() before using the result. The other typed reads work the same way with
    // false, 0 or an empty list.
    std::string string(const char* key) {
        const JSONValue* value = required(key);
        if (!value) return {};
        if (const std::string* text = value->asString()) return *text;
        mismatch(key, "a string");
        return {};
    }
    bool boolean(const char* key) {
        const JSONValue* value = required(key);
        if (!value) return false;
        if (auto flag = value->asBool()) return *flag;
        mismatch(key, "a Boolean");
        return false;
    }
    double number(const char* key) {
        const JSONValue* value = required(key);
        if (!value) return 0;
        if (auto number = value->asNumber()) return *number;
        mismatch(key, "a number");
        return 0;
    }
    // A number that wholeInt64 turns down is reported just like a value of the wrong type.
    std::int64_t integer(const char* key) {
        const JSONValue* value = required(key);
        if (!value) return 0;
        if (auto number = value->asNumber()) {
            if (auto whole = wholeInt64(*number)) return *whole;
        }
        mismatch(key, "an integer");
        return 0;
    }
    // An empty array is valid and gives an empty list. One element that is not a string, null
    // included, fails the whole list, and the elements gathered so far are dropped.
    std::vector<std::string> strings(const char* key) {
        std::vector<std::string> result;
        const JSONArray* array = requiredArray(key);
        if (!array) return result;
        result.reserve(array->size());
        for (const JSONValue& element : *array) {
            const std::string* text = element.asString();
            if (!text) {
                mismatch(key, "an array of strings");
                return {};
            }
            result.push_back(*text);
        }
        return result;
    }
    // Record needs a static fromJSON that returns a Result. Reading stops at the first bad
    // element, whose own message is appended to this record's, so the final text names both the
    // list's key and what was wrong inside the element. After an earlier failure no element is
    // parsed.
    template <class Record>
    std::vector<Record> records(const char* key) {
        std::vector<Record> result;
        const JSONArray* array = requiredArray(key);
        if (!array) return result;
        result.reserve(array->size());
        for (const JSONValue& element : *array) {
            auto record = Record::fromJSON(element);
            if (!record.ok()) {
                fail(std::string("has an unreadable element under \"") + key + "\": " + record.error().description);
                return {};
            }
            result.push_back(std::move(record.value()));
        }
        return result;
    }

    // Optional keys: absent or null mean none.
    const JSONValue* optional(const char* key) {
        // Null also comes back after an earlier failure, so it proves that the key is absent only
        // while ok() holds.
        if (!ok()) return nullptr;
        const JSONValue* value = object_->count(key) ? &object_->find(key)->second : nullptr;
        if (!value || value->isNull()) return nullptr;
        return value;
    }
    // Optional covers absence only: a value that is present but not a string still fails the
    // record.
    std::optional<std::string> optionalString(const char* key) {
        const JSONValue* value = optional(key);
        if (!value) return std::nullopt;
        if (const std::string* text = value->asString()) return *text;
        mismatch(key, "a string");
        return std::nullopt;
    }

    // `message` is the rest of a sentence without its full stop: for the record "project route",
    // mismatch("path", "a string") ends up as: The project route needs a string under "path".
    void fail(std::string message) {
        if (!error_) error_ = JSONError{std::string("The ") + record_ + " " + message + "."};
    }
    void mismatch(const char* key, const char* expected) {
        fail(std::string("needs ") + expected + " under \"" + key + "\"");
    }

private:
    // Finds the value without judging its type; the typed reads do that. A null is reported as a
    // lacking key, not as a mismatch.
    const JSONValue* required(const char* key) {
        if (!ok()) return nullptr;
        const auto it = object_->find(key);
        if (it == object_->end() || it->second.isNull()) {
            fail(std::string("lacks the key \"") + key + "\"");
            return nullptr;
        }
        return &it->second;
    }
    const JSONArray* requiredArray(const char* key) {
        const JSONValue* value = required(key);
        if (!value) return nullptr;
        if (const JSONArray* array = value->asArray()) return array;
        mismatch(key, "an array");
        return nullptr;
    }

    const char* record_;
    const JSONObject* object_ = nullptr;
    std::optional<JSONError> error_;
};

JSONValue stringArray(const std::vector<std::string>& strings) {
    JSONArray array;
    array.reserve(strings.size());
    for (const std::string& text : strings) array.emplace_back(text);
    return JSONValue(std::move(array));
}

// The counterpart of StrictReader::records: order is kept, and an empty list becomes an empty
// array, not a left-out key, because the key is required when read back.
template <class Record>
JSONValue recordArray(const std::vector<Record>& records) {
    JSONArray array;
    array.reserve(records.size());
    for (const Record& record : records) array.push_back(record.jsonValue());
    return JSONValue(std::move(array));
}

} // namespace

bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The dashes at 8, 13, 18 and 23 leave runs of 8, 4, 4, 4 and 12 digits, which with the 4
        // dashes make up the 36 characters. Braces or surrounding spaces therefore fail on length.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !g_ascii_isxdigit(text[i])) return false;
    }
    return true;
}

double secondsSinceReferenceDateNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The system clock counts from 1970, so a clock reading of 978307200 s gives 0 and earlier
    // times give negative values. Fractions of a second are kept.
    return std::chrono::duration<double>(now).count() - referenceDateOffset;
}

// ---------------------------------------------------------------------------------------------

Result<ProjectWebSource, JSONError> ProjectWebSource::fromJSON(const JSONValue& value) {
    StrictReader reader(value, "project web source");
    ProjectWebSource source;
    source.id = reader.string("id");
    source.name = reader.string("name");
    source.address = reader.string("address");
    // The single check for all reads above; without it a failed read would pass as an empty field.
    if (!reader.ok()) return reader.error();
    return source;
}

JSONValue ProjectWebSource::jsonValue() const {
    return JSONValue::object({{"id", id}, {"name", name}, {"address", address}});
}

// A dynamic "/blog/[slug]" with the example "/blog/hello" gives "/blog/hello", and without an
// example gives nothing, as the pattern itself is no address. For a page that is not dynamic,
// examplePath is ignored even when set.
std::optional<std::string> ProjectRoute::concretePath() const {
    if (!dynamic) return path;
    if (!examplePath.empty()) return examplePath;
    return std::nullopt;
}

Result<ProjectRoute, JSONError> ProjectRoute::fromJSON(const JSONValue& value) {
    StrictReader reader(value, "project route");
    ProjectRoute route;
    route.path = reader.string("path");
    route.source = reader.string("source");
    route.dynamic = reader.boolean("dynamic");
    route.examplePath = reader.string("examplePath");
    route.selected = reader.boolean("selected");
    route.frameID = reader.optionalString("frameID");
    route.missing = reader.boolean("missing");
    route.links = reader.strings("links");
    if (!reader.ok()) return reader.error();
    return route;
}

JSONValue ProjectRoute::jsonValue() const {
    JSONValue object = JSONValue::object({{"path", path},
                                          {"source", source},
                                          {"dynamic", dynamic},
                                          {"examplePath", examplePath},
                                          {"selected", selected},
                                          {"missing", missing},
                                          {"links", stringArray(links)}});
    // Left out when unset, not written as null. A set but empty ID is written, so the two states
    // stay distinct after reading back.
    if (frameID) object.set("frameID", *frameID);
    return object;
}

Result<ProjectComponent, JSONError> ProjectComponent::fromJSON(const JSONValue& value) {
    StrictReader reader(value, "project component");
    ProjectComponent component;
    component.name = reader.string("name");
    component.source = reader.string("source");
    component.line = reader.integer("line");
    component.pages = reader.strings("pages");
    if (!reader.ok()) return reader.error();
    return component;
}

JSONValue ProjectComponent::jsonValue() const {
    // The line is written as a double, which is exact for whole numbers up to 2^53, far beyond the
    // length of a source file.
    return JSONValue::object(
        {{"name", name}, {"source", source}, {"line", static_cast<double>(line)}, {"pages", stringArray(pages)}});
}

Result<ProjectToken, JSONError> ProjectToken::fromJSON(const JSONValue& value) {
    StrictReader reader(value, "project token");
    ProjectToken token;
    token.name = reader.string("name");
    token.value = reader.string("value");
    token.source = reader.string("source");
    token.line = reader.integer("line");
    if (!reader.ok()) return reader.error();
    return token;
}

JSONValue ProjectToken::jsonValue() const {
    return JSONValue::object({{"name", name}, {"value", value}, {"source", source}, {"line", static_cast<double>(line)}});
}

// The made-up source is not stored, so webSource stays unset and jsonValue does not write it. Its
// ID derives from the map's ID instead of a new UUID, so repeated calls on an unchanged map give
// equal sources: a map "A1" without a name gives "project-A1" and "Web project".
ProjectWebSource ProjectMapSnapshot::effectiveWebSource() const {
    if (webSource) return *webSource;
    return ProjectWebSource{"project-" + id, name.empty() ? std::string("Web project") : name, baseURL};
}

Result<ProjectMapSnapshot, JSONError> ProjectMapSnapshot::fromJSON(const JSONValue& value) {
    StrictReader reader(value, "project map");
    // Starts with a fresh UUID, the current time and a default address, but those keys are
    // required: each default is either overwritten or discarded with the error, and never stands
    // in for a missing value.
    ProjectMapSnapshot map;
    map.id = reader.string("id");
    map.name = reader.string("name");
    map.rootPath = reader.string("rootPath");
    if (auto text = reader.optionalString("bookmark")) {
        map.bookmark = StrictBase64::decode(*text);
        // Text that does not decode fails the whole map instead of silently dropping the bookmark.
        if (!map.bookmark) reader.fail("has a bookmark that is not valid base64");
    }
    map.baseURL = reader.string("baseURL");
    // A missing source is fine, but one that is present must be readable. It is a single object,
    // so its error is wrapped here and not by records().
    if (const JSONValue* source = reader.optional("webSource")) {
        auto webSource = ProjectWebSource::fromJSON(*source);
        if (webSource.ok()) {
            map.webSource = std::move(webSource.value());
        } else {
            reader.fail("has an unreadable web source: " + webSource.error().description);
        }
    }
    map.catalogURL = reader.optionalString("catalogURL");
    map.scannedAt = reader.number("scannedAt");
    map.framework = reader.string("framework");
    // Since the first failure wins, the order of reads decides which problem is reported: a bad
    // route hides a bad token.
    map.routes = reader.records<ProjectRoute>("routes");
    map.components = reader.records<ProjectComponent>("components");
    map.tokens = reader.records<ProjectToken>("tokens");
    map.warnings = reader.strings("warnings");
    if (!reader.ok()) return reader.error();
    return map;
}

JSONValue ProjectMapSnapshot::jsonValue() const {
    JSONValue object = JSONValue::object({{"id", id},
                                          {"name", name},
                                          {"rootPath", rootPath},
                                          {"baseURL", baseURL},
                                          {"scannedAt", scannedAt},
                                          {"framework", framework},
                                          {"routes", recordArray(routes)},
                                          {"components", recordArray(components)},
                                          {"tokens", recordArray(tokens)},
                                          {"warnings", stringArray(warnings)}});
    // The bookmark is raw bytes, which JSON text cannot carry as they are, hence base64; fromJSON
    // decodes it again.
    if (bookmark) object.set("bookmark", StrictBase64::encode(*bookmark));
    if (webSource) object.set("webSource", webSource->jsonValue());
    if (catalogURL) object.set("catalogURL", *catalogURL);
    return object;
}

} // namespace vantora
