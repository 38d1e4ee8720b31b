/*
 * Reads and writes the chosen agent and its model directly in the user defaults, keeping no copy
 * between calls. The raw value is both the stored choice and the tail of modelKey(), so each agent
 * keeps its own model while the other is chosen. Changing a raw string would cut users off from
 * what they have saved.
 */
#include "model/AgentProvider.hpp"

#include "platform/NotificationCenter.hpp"
#include "platform/Defaults.hpp"

#include <glib.h>

namespace vantora {

namespace {

bool isWhitespaceOrNewline(gunichar c) {
    // Unicode White_Space (GLib's space characters) plus the line and paragraph separators and
    // NEL.
    return g_unichar_isspace(c) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR;
}

} // namespace

std::string trimmedWhitespaceAndNewlines(const std::string& text) {
    // The GLib calls further down need valid UTF-8. Validation with a length also fails on an
    // embedded NUL byte, so such text takes the ASCII path too.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        // Not text: trim ASCII whitespace only.
        auto begin = text.find_first_not_of(" \t\r\n\v\f");
        if (begin == std::string::npos) return {};
        auto end = text.find_last_not_of(" \t\r\n\v\f");
        // `end` is the index of the last kept byte, hence the + 1: begin 2 and end 5 keep 4 bytes.
        return text.substr(begin, end - begin + 1);
    }
    const char* start = text.data();
    const char* stop = text.data() + text.size();
    while (start < stop && isWhitespaceOrNewline(g_utf8_get_char(start))) start = g_utf8_next_char(start);
    // Steps back by whole characters, so a multi-byte space is removed entire. If the text was all
    // whitespace, `start` already equals `stop` and the result is empty.
    while (stop > start) {
        const char* previous = g_utf8_find_prev_char(start, stop);
        if (!previous || !isWhitespaceOrNewline(g_utf8_get_char(previous))) break;
        stop = previous;
    }
    return std::string(start, stop);
}

// Matches exactly, case included. Unlike current(), it reports an unknown string instead of
// falling back to Codex.
std::optional<AgentProvider> AgentProvider::fromRawValue(const std::string& raw) {
    if (raw == "codex") return AgentProvider(codex);
    if (raw == "claude") return AgentProvider(claude);
    return std::nullopt;
}

AgentProvider AgentProvider::current() {
    auto stored = Defaults::standard().stringValue(providerKey);
    return stored && *stored == "claude" ? claude : codex;
}

void AgentProvider::setCurrent(AgentProvider provider) {
    // Stored before the post, so an observer that calls current() already reads the new choice.
    Defaults::standard().set(providerKey, provider.rawValue());
    NotificationCenter::defaultCenter().post(changed);
}

std::string AgentProvider::rawValue() const { return value_ == claude ? "claude" : "codex"; }
std::string AgentProvider::name() const { return value_ == claude ? "Claude" : "Codex"; }
std::string AgentProvider::productName() const { return value_ == claude ? "Claude Code" : "Codex"; }

std::string AgentProvider::signInHint() const {
    return value_ == claude
        ? "Install Claude Code and run `claude` once in a terminal to sign in, then connect here. No API key needed."
        : "Install Codex and sign in, then connect here. No API key needed.";
}

std::string AgentProvider::binaryOverrideKey() const {
    return value_ == claude ? "VANTORA_CLAUDE_BINARY" : "VANTORA_CODEX_BINARY";
}

std::optional<std::string> AgentProvider::defaultModel() const {
    if (value_ == codex) return std::string("gpt-6-orvex");
    return std::nullopt;
}

std::string AgentProvider::modelKey() const { return "vantora.agentModel." + rawValue(); }

std::optional<std::string> AgentProvider::model() const {
    if (auto stored = Defaults::standard().stringValue(modelKey())) {
        // Trimmed on reading as well, since the stored value need not have come from setModel();
        // one that is all whitespace counts as unset.
        auto trimmed = trimmedWhitespaceAndNewlines(*stored);
        if (!trimmed.empty()) return trimmed;
    }
    return defaultModel();
}

std::string AgentProvider::customModel() const {
    return Defaults::standard().stringValue(modelKey()).value_or("");
}

void AgentProvider::setModel(const std::string& text) const {
    auto trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        // With the key gone, model() falls back to the default and customModel() returns an empty
        // string.
        Defaults::standard().remove(modelKey());
    } else {
        Defaults::standard().set(modelKey(), trimmed);
    }
}

} // namespace vantora
