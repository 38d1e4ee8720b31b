#pragma once
// The open comments of a project as the coding agent receives them: one self-contained record
// per comment and one numbered list of PNG screenshots (at most five) that the records point
// into. Built in one pure call from the project model; nothing is changed.

#include "model/AnnotationModel.hpp"
#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"
#include "model/SectionModel.hpp"
#include "review/OrvexError.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

struct CodexCommentContext {
    std::string id;
    std::string comment;  // at most 8000 characters
    std::string frameLabel;
    std::string url;  // redacted
    std::string viewport;  // "1280×800", or empty
    std::string selector;
    std::string component;
    std::map<std::string, std::string> requestedStyleEdits;
    std::optional<std::int64_t> screenshotIndex;
    std::string projectName;
    double xPct = 0;
    double yPct = 0;
    std::optional<std::string> area;
    std::optional<std::string> section;
    std::optional<std::string> sectionTask;
    std::optional<std::string> referenceFrameID;
    std::optional<std::string> referenceLabel;
    std::optional<std::string> referenceStatus;  // "available", "unavailable", "not_selected"
    std::optional<std::int64_t> referenceScreenshotIndex;

    // Optional fields without a value are left out, never written as null.
    JSONValue toJSON() const;
    static Result<CodexCommentContext, OrvexError> fromJSON(const JSONValue& value);
    friend bool operator==(const CodexCommentContext&, const CodexCommentContext&) = default;
};

namespace CodexCommentContextBuilder {

constexpr std::size_t maxImages = 5;
constexpr std::size_t maxCommentCharacters = 8000;

struct Result {
    std::vector<CodexCommentContext> comments;
    std::vector<std::string> images;  // PNG data URLs
};

// `frameScreenshots`: frame id → PNG data URL.
Result make(const std::vector<AnnotationModel>& annotations, const std::vector<FrameModel>& frames,
            const std::vector<SectionModel>& sections, const std::string& projectName,
            const std::map<std::string, std::string>& frameScreenshots);

} // namespace CodexCommentContextBuilder

} // namespace vantora
