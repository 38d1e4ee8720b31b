#pragma once
// One run folder of a Compare or Fix with agent run: its append-only event log
// ("events.jsonl", one compact JSON object per line: detail, event, time) and its evidence files.
// The folder is made (and old runs pruned) by the evidence store. Every file in it is private
// (0600); evidence files are replaced atomically, the log is only ever appended to and never
// through a link. Main thread only.

#include "model/JSONValue.hpp"
#include "review/OrvexError.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantora {

class OrvexRunArtifacts {
public:
    // A new run folder from the evidence store; its failure passes on as a system error.
    static Result<OrvexRunArtifacts, OrvexError> make();
    // An existing folder (tests, and callers that were handed a run folder's location).
    explicit OrvexRunArtifacts(std::filesystem::path url) : url_(std::move(url)) {}

    const std::filesystem::path& url() const { return url_; }

    // Appends {"detail", "event", "time"} and a line feed to "events.jsonl", creating it when
    // missing. Never fails and never reports a failure.
    void event(std::string_view name, std::string_view detail = {}) const;

    // Writes `value` pretty-printed with sorted keys under `name`, replacing any file there.
    Result<void, OrvexError> save(const JSONValue& value, const std::string& name) const;
    // Writes raw bytes (a PNG, a CSS copy, a review text) under `name`, replacing any file there.
    Result<void, OrvexError> saveBytes(std::string_view bytes, const std::string& name) const;
    // A capture: `name`.png with the picture and `name`.json with the page context written as
    // compact JSON with sorted keys (the caller has redacted its address). First failure passes on.
    Result<void, OrvexError> saveCapture(const std::string& name, std::string_view png, const JSONValue& context) const;

    static constexpr const char* eventLogName = "events.jsonl";

private:
    std::filesystem::path url_;
};

} // namespace vantora
