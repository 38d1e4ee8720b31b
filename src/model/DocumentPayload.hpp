#pragma once
// The top-level record of a project file: format version, name, the record lists as JSON
// values, the canvas, the two number counters, and optionally the project map, the folder that
// comment fixes edit, and the sections. Turning the JSON values into typed records is the
// store's business; the payload keeps elements it cannot read as they were loaded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/JSONValue.hpp"
#include "model/ProjectMapSnapshot.hpp"

namespace vantora {

struct FixSourceReference {
    std::string path;
    std::optional<std::string> bookmark;   // bytes of the folder bookmark; base64 text in JSON

    friend bool operator==(const FixSourceReference&, const FixSourceReference&) = default;
};

struct DocumentPayload {
    // The format this program writes. A payload read with a higher version is refused by the
    // document (isNewerThanSupported); any lower one is read unchanged and written back as 2.
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t version = currentVersion;
    std::string name = "Untitled";
    JSONArray frames;
    JSONArray annotations;
    JSONArray links;
    JSONValue canvas;                       // normally a viewport object; anything else = identity
    std::int64_t nextNum = 1;
    std::int64_t annNext = 1;
    std::optional<ProjectMapSnapshot> projectMap;
    std::optional<FixSourceReference> fixSource;
    std::optional<JSONArray> sections;      // absent when the project has no sections

    // Version 2, "Untitled", no records, canvas null, counters 1; the same as {}.
    static DocumentPayload empty() { return {}; }

    // Reads a payload; fails as a whole when a required key is missing or of another kind, or
    // when an optional key is present (not null) with content that cannot be read. Keys other
    // than the eleven are ignored. The version is not judged here: a payload that reads
    // completely is returned whatever its version, so "unreadable" always wins over "newer".
    static Result<DocumentPayload, JSONError> fromJSON(const JSONValue& value);
    // Parses the text and reads it.
    static Result<DocumentPayload, JSONError> decode(std::string_view text, const JSONReadOptions& options = {});

    // The payload as a JSON object (version unchanged); optional keys only when present.
    JSONValue jsonValue() const;
    // The payload as JSON text; fails when a number somewhere in it is not finite.
    Result<std::string, JSONError> encode(const JSONWriteOptions& options = JSONWriteOptions::projectFile()) const;

    bool isNewerThanSupported() const { return version > currentVersion; }
    // A copy with the version set to the current format, as every write stores it.
    DocumentPayload withCurrentVersion() const {
        DocumentPayload copy = *this;
        copy.version = currentVersion;
        return copy;
    }

    friend bool operator==(const DocumentPayload&, const DocumentPayload&) = default;

private:
    static Result<DocumentPayload, JSONError> read(const JSONValue& value, JSONObject* owned);
};

} // namespace vantora
