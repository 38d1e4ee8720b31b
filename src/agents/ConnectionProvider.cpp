/*
 * Checks whether a key for GitHub or an AI provider works by making one small authenticated GET
 * request. ConnectionProvider supplies what differs between services: names, keyring entry,
 * address and key header. ConnectionProbe::check() has it build the request, sends that and hands
 * the response to result(), which returns a "Verified" line or throws the sentence the user reads.
 * The base address overrides are shared by the whole process and are looked up each time an
 * endpoint is built.
 */
#include "agents/ConnectionProvider.hpp"

#include "model/AgentProvider.hpp"

#include <glib.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <nlohmann/json.hpp>

#include <map>

namespace vantora {

namespace {

// Keyed by the provider's enum value; a provider without an entry uses its real address.
std::map<int, std::string>& baseOverrides() {
    static std::map<int, std::string> overrides;
    return overrides;
}

// Whitespace, line breaks and control characters: refused anywhere inside a key.
bool isRefusedScalar(gunichar c) {
    if (g_unichar_isspace(c) || g_unichar_iscntrl(c)) return true;
    if (c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    auto type = g_unichar_type(c);
    return type == G_UNICODE_SPACE_SEPARATOR || type == G_UNICODE_LINE_SEPARATOR ||
           type == G_UNICODE_PARAGRAPH_SEPARATOR || type == G_UNICODE_CONTROL;
}

// The first `count` characters (grapheme clusters, ICU) of UTF-8 text.
std::string firstCharacters(const std::string& text, int32_t count) {
    // Counts clusters, not bytes, so an accented letter or emoji is not cut in half. If ICU cannot
    // start, the text comes back whole.
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    // One check covers both opens, since ICU calls do nothing once the status holds a failure.
    // Either pointer may be null here.
    if (U_FAILURE(status)) {
        if (breaks) ubrk_close(breaks);
        if (utext) utext_close(utext);
        return text;
    }
    ubrk_setUText(breaks, utext, &status);
    int32_t boundary = ubrk_first(breaks);
    for (int32_t i = 0; i < count && boundary != UBRK_DONE; ++i) {
        int32_t next = ubrk_next(breaks);
        // The text is shorter than the limit: for "abc" and 80 the boundary moves through 1, 2 and
        // 3, then the fourth step finds no more and the end, 3, is kept.
        if (next == UBRK_DONE) {
            boundary = static_cast<int32_t>(text.size());
            break;
        }
        boundary = next;
    }
    ubrk_close(breaks);
    utext_close(utext);
    if (boundary == UBRK_DONE || boundary < 0) return text;
    return text.substr(0, static_cast<size_t>(boundary));  // UTF-8 UText indexes are byte offsets
}

} // namespace

// The match is exact, so "GitHub" with capitals gives no provider.
std::optional<ConnectionProvider> ConnectionProvider::fromRawValue(const std::string& raw) {
    for (auto value : allCases) {
        if (ConnectionProvider(value).rawValue() == raw) return ConnectionProvider(value);
    }
    return std::nullopt;
}

std::string ConnectionProvider::rawValue() const {
    switch (value_) {
    case github: return "github";
    case openai: return "openai";
    case anthropic: return "anthropic";
    case gemini: return "gemini";
    }
    return "github";
}

std::string ConnectionProvider::title() const {
    switch (value_) {
    case github: return "GitHub";
    case openai: return "OpenAI";
    case anthropic: return "Anthropic";
    case gemini: return "Google Gemini";
    }
    return "";
}

std::string ConnectionProvider::purpose() const {
    if (value_ == github) return "Access private repositories when adding GitHub frames.";
    return "Save an API key and verify access. Canvas AI actions currently use Codex.";
}

// The raw value is part of the entry name, as in "api_gemini_key"; changing it would leave keys
// already saved under the old name unfound.
std::string ConnectionProvider::keychainKey() const {
    return value_ == github ? "gh_token" : "api_" + rawValue() + "_key";
}

// Replaces the scheme and host while endpoint() still adds the path, so the base should not end in
// a slash. An empty base restores the real address.
void ConnectionProvider::setBaseURLForTesting(ConnectionProvider provider, const std::string& base) {
    if (base.empty()) baseOverrides().erase(provider.value_);
    else baseOverrides()[provider.value_] = base;
}

std::string ConnectionProvider::endpoint() const {
    std::string base;
    std::string path;
    switch (value_) {
    case github: base = "https://api.github.com"; path = "/user"; break;
    case openai: base = "https://api.openai.com"; path = "/v1/models"; break;
    case anthropic: base = "https://api.anthropic.com"; path = "/v1/models?limit=1"; break;
    case gemini: base = "https://generativelanguage.googleapis.com"; path = "/v1beta/models?pageSize=1"; break;
    }
    if (auto found = baseOverrides().find(value_); found != baseOverrides().end()) base = found->second;
    return base + path;
}

Result<HTTPRequest, ConnectionSettingsError> ConnectionProvider::request(const std::string& token) const {
    const ConnectionSettingsError invalid("Enter a valid key without spaces or line breaks.");
    // Blanks around a pasted key are forgiven, those inside are not: " abc\n" becomes "abc", but
    // "ab c" is refused.
    auto key = trimmedWhitespaceAndNewlines(token);
    // The limit counts bytes after trimming; exactly 8192 still passes.
    if (key.empty() || key.size() > 8192) return invalid;
    // Must come before the loop, because GLib's character steps assume valid UTF-8. It also
    // refuses embedded zero bytes.
    if (!g_utf8_validate_len(key.data(), key.size(), nullptr)) return invalid;
    for (const char* p = key.data(); p < key.data() + key.size(); p = g_utf8_next_char(p)) {
        // The key is placed in a header line, which a line break would end early.
        if (isRefusedScalar(g_utf8_get_char(p))) return invalid;
    }
    HTTPRequest request;
    request.method = "GET";
    request.url = endpoint();
    request.timeout = std::chrono::milliseconds(15000);
    request.headers["Accept"] = "application/json";
    switch (value_) {
    case github:
        request.headers["Authorization"] = "Bearer " + key;
        // GitHub's API turns down requests without a User-Agent.
        request.headers["User-Agent"] = "Vantora";
        break;
    case openai: request.headers["Authorization"] = "Bearer " + key; break;
    case anthropic:
        request.headers["x-api-key"] = key;
        request.headers["anthropic-version"] = "2023-06-01";
        break;
    case gemini: request.headers["x-goog-api-key"] = key; break;
    }
    return request;
}

Task<std::string> ConnectionProbe::check(ConnectionProvider provider, std::string token) {
    auto request = provider.request(token);
    token.assign(token.size(), '\0');  // the caller keeps its own copy; ours goes now
    // A malformed key ends here, before anything is sent.
    if (!request.ok()) throw request.error();
    // The session belongs to this one exchange and is closed when it returns.
    auto response = co_await sendHTTPRequest(request.value());
    co_return result(provider, response);
}

std::string ConnectionProbe::result(ConnectionProvider provider, const HTTPResponse& response) {
    const unsigned status = response.status;
    if (status == 0) throw ConnectionSettingsError("Invalid response. Try again.");
    // The codes with their own advice come before the general range test, which would otherwise
    // report 429 as just "Provider returned HTTP 429".
    if (status == 401) throw ConnectionSettingsError("Key rejected. Replace it and try again.");
    if (status == 403) throw ConnectionSettingsError("Access denied. Check the key\u2019s permissions and account access.");
    if (status == 429) throw ConnectionSettingsError("Rate limit reached. Try again later.");
    if (status >= 300 && status <= 399) throw ConnectionSettingsError("Unexpected redirect. The key was not forwarded.");
    if (status < 200 || status > 299) {
        throw ConnectionSettingsError("Provider returned HTTP " + std::to_string(status) + ". Try again later.");
    }
    const ConnectionSettingsError unexpected("Unexpected response from provider.");
    if (response.bodyTooLarge || response.body.size() > 2'000'000) throw unexpected;
    // With exceptions off, bad JSON gives a discarded value, so it ends in the same error as a
    // body that is not an object.
    auto json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) throw unexpected;
    if (provider == ConnectionProvider::github) {
        auto login = json.find("login");
        // The type is tested before get(), which throws the JSON library's own error on a value
        // that is not a string.
        if (login != json.end() && login->is_string() && !login->get<std::string>().empty()) {
            return "Verified \u00b7 " + firstCharacters(login->get<std::string>(), 80);
        }
        throw ConnectionSettingsError("GitHub account could not be verified.");
    }
    // Gemini lists its models under "models", OpenAI and Anthropic under "data".
    const char* listKey = provider == ConnectionProvider::gemini ? "models" : "data";
    auto list = json.find(listKey);
    bool ok = list != json.end() && list->is_array();
    if (ok) {
        // One element that is not an object fails the whole list. An empty list passes: the key
        // was accepted even if no model is offered.
        for (const auto& element : *list) ok = ok && element.is_object();
    }
    if (!ok) throw ConnectionSettingsError("Provider did not return a model list.");
    return "Verified \u00b7 API access available";
}

} // namespace vantora
