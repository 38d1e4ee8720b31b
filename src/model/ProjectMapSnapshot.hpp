#pragma once
// The project map: the static inventory of one local web project folder (its pages, component
// candidates, design tokens and scan notes) and the settings that tie it to the canvas. Stored
// whole in the workspace and in the project payload under "projectMap".
//
// Unlike the workspace records, these records keep no unknown keys: a key they do not know is
// ignored when read and not written again. Every key is required when reading except those the
// comments call optional; a missing, null or mistyped required key fails the whole snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/JSONValueFwd.hpp"
#include "platform/Result.hpp"
#include "platform/UUID.hpp"

namespace vantora {

// Whether the text is a UUID's standard text form: 8-4-4-4-12 hexadecimal digits, either case.
bool isUUIDText(std::string_view text);

// Seconds since 2001-01-01 00:00:00 UTC, the form in which dates are stored.
double secondsSinceReferenceDateNow();

struct ProjectWebSource {
    std::string id = newUppercaseUUID();
    std::string name;
    std::string address;

    static Result<ProjectWebSource, JSONError> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;
    friend bool operator==(const ProjectWebSource&, const ProjectWebSource&) = default;
};

struct ProjectRoute {
    std::string path;                     // "/", "/about", "/blog/[slug]", "/docs/intro.html"
    std::string source;                   // page file relative to the root, "/" separators
    bool dynamic = false;                 // path contains "["
    std::string examplePath;              // a concrete path typed for a dynamic page
    bool selected = false;
    std::optional<std::string> frameID;   // optional in JSON (absent or null)
    bool missing = false;
    std::vector<std::string> links;

    // What a frame is opened at: the path, or for a dynamic page its example path when set.
    std::optional<std::string> concretePath() const;

    static Result<ProjectRoute, JSONError> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;
    friend bool operator==(const ProjectRoute&, const ProjectRoute&) = default;
};

struct ProjectComponent {
    std::string name;
    std::string source;
    std::int64_t line = 0;                // counted from 1
    std::vector<std::string> pages;

    static Result<ProjectComponent, JSONError> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;
    friend bool operator==(const ProjectComponent&, const ProjectComponent&) = default;
};

struct ProjectToken {
    std::string name;
    std::string value;
    std::string source;
    std::int64_t line = 0;

    static Result<ProjectToken, JSONError> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;
    friend bool operator==(const ProjectToken&, const ProjectToken&) = default;
};

struct ProjectMapSnapshot {
    std::string id = newUppercaseUUID();
    std::string name;
    std::string rootPath;
    std::optional<std::string> bookmark;          // bytes; base64 text in JSON; optional
    std::string baseURL = "http://localhost:3000";
    std::optional<ProjectWebSource> webSource;    // optional
    std::optional<std::string> catalogURL;        // optional
    double scannedAt = secondsSinceReferenceDateNow();  // seconds since 2001-01-01 UTC
    std::string framework;                        // "Next.js routes" or "Static HTML"
    std::vector<ProjectRoute> routes;
    std::vector<ProjectComponent> components;
    std::vector<ProjectToken> tokens;
    std::vector<std::string> warnings;

    // The stored web source, or one made on the fly: id "project-" + id, the snapshot's name
    // (or "Web project" when empty) and the base address.
    ProjectWebSource effectiveWebSource() const;

    static Result<ProjectMapSnapshot, JSONError> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;
    // Field by field, scannedAt exactly.
    friend bool operator==(const ProjectMapSnapshot&, const ProjectMapSnapshot&) = default;
};

} // namespace vantora
