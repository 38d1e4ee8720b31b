#include "project/URLRedaction.hpp"

#include <glib.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <vector>

namespace vantora::URLRedaction {

namespace {

// Compiled once; a matcher is made per use, so any thread may redact.
const icu::RegexPattern* compiled(const char* expression) {
    UErrorCode status = U_ZERO_ERROR;
    auto* pattern = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), UREGEX_CASE_INSENSITIVE, status);
    return U_SUCCESS(status) ? pattern : nullptr;
}

const icu::RegexPattern* credentialNamePattern() {
    static const icu::RegexPattern* pattern = compiled("token|api.?key|authorization|secret|password");
    return pattern;
}

// The fallback for text that is not an address with a scheme. "#" joins "?" and "&" so a token
// handed back in a fragment is covered too.
const icu::RegexPattern* fallbackPattern() {
    static const icu::RegexPattern* pattern = compiled("([?&#](?:token|access_token|api_key)=)[^&#]*");
    return pattern;
}

std::string percentDecoded(std::string_view text) {
    gchar* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (!decoded) return std::string(text);
    std::string result(decoded);
    g_free(decoded);
    return result;
}

// Splits "a=1&b&c=3" into items and drops those whose decoded name is a credential name.

std::string withoutCredentialItems(std::string_view items, bool& anyLeft) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= items.size()) {
        auto end = items.find('&', start);
        if (end == std::string_view::npos) end = items.size();
        const auto item = items.substr(start, end - start);
        const auto name = item.substr(0, item.find('='));
        if (!isCredentialName(percentDecoded(name))) kept.push_back(item);
        start = end + 1;
    }
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) joined += '&';
        joined += kept[i];
    }
    anyLeft = !kept.empty();
    return joined;
}

// A fragment holding "name=value" pairs (after an optional "route?" part) loses its credential
// pairs; a fragment that is a plain anchor stays as it is.
std::optional<std::string> redactedFragment(std::string_view fragment) {
    const auto question = fragment.find('?');
    const auto prefix = question == std::string_view::npos ? std::string_view() : fragment.substr(0, question);
    const auto pairs = question == std::string_view::npos ? fragment : fragment.substr(question + 1);
    if (pairs.find('=') == std::string_view::npos) return std::string(fragment);
    bool anyLeft = false;
    auto kept = withoutCredentialItems(pairs, anyLeft);
    if (!anyLeft) {
        if (prefix.empty()) return std::nullopt;
        return std::string(prefix);
    }
    return question == std::string_view::npos ? kept : std::string(prefix) + "?" + kept;
}

std::string fallback(std::string_view text) {
    const auto* pattern = fallbackPattern();
    if (!pattern) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return std::string(text);
    const auto replaced = matcher->replaceAll(icu::UnicodeString::fromUTF8("$1[redacted]"), status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

} // namespace

bool isCredentialName(std::string_view name) {
    const auto* pattern = credentialNamePattern();
    if (!pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

std::string redact(std::string_view text) {
    // Encoded flags keep every component exactly as written (no re-escaping, no case changes).
    const std::string input(text);
    GUri* uri = g_uri_parse(input.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri || !g_uri_get_scheme(uri) || input.find('\0') != std::string::npos) {
        if (uri) g_uri_unref(uri);
        return fallback(text);
    }
    std::optional<std::string> query;
    if (const char* raw = g_uri_get_query(uri)) {
        bool anyLeft = false;
        auto kept = withoutCredentialItems(raw, anyLeft);
        if (anyLeft) query = std::move(kept);
    }
    std::optional<std::string> fragment;
    if (const char* raw = g_uri_get_fragment(uri)) fragment = redactedFragment(raw);
    gchar* rebuilt = g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri),
                                g_uri_get_port(uri), g_uri_get_path(uri), query ? query->c_str() : nullptr,
                                fragment ? fragment->c_str() : nullptr);
    g_uri_unref(uri);
    std::string result(rebuilt ? rebuilt : "");
    g_free(rebuilt);
    return result;
}

} // namespace vantora::URLRedaction
