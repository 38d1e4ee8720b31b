#pragma once
// The optional build section of a capture recipe: which source project to build and install
// before a capture. Stored under the recipe's "build" key as an object of five strings.

#include <filesystem>
#include <optional>
#include <string>

#include "model/JSONValueFwd.hpp"
#include "model/SimulatorCaptureStep.hpp"

namespace vantora {

struct SimulatorAppBuild {
    std::string projectPath;    // the .xcodeproj / .xcworkspace (iOS) or the Gradle project folder (Android)
    std::string scheme;         // iOS
    std::string configuration;  // iOS
    std::string module;         // Android, for example "app" or "feature:home"
    std::string variant;        // Android, for example "Debug"

    // The project path standardised (no "." or ".." pieces, no doubled separators); links are
    // not resolved here.
    std::filesystem::path project() const;

    // Throws SimulatorCaptureFailure with the message of the first broken rule.
    void validate(SimulatorCapturePlatform platform) const;

    // All five keys are required strings; other keys are ignored.
    static std::optional<SimulatorAppBuild> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;

    friend bool operator==(const SimulatorAppBuild&, const SimulatorAppBuild&) = default;
    std::size_t hash() const;
};

} // namespace vantora
