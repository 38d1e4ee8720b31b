/*
 * Splits an address into its parts, filters those that can carry credentials and joins the rest
 * again exactly as written. Text that does not split as an address with a scheme goes through one
 * regular expression replacement instead. Query and fragment share the same item filter, which
 * decodes a name only to judge it and keeps the original spelling in the result. The compiled
 * patterns are the only state that lasts between calls.
 */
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
    // The search is not anchored, so "access_token" matches through "token". The `.?` lets one
    // optional character stand between the words: "apikey", "api_key" and "api-key" all match.
    static const icu::RegexPattern* pattern = compiled("token|api.?key|authorization|secret|password");
    return pattern;
}

// The fallback for text that is not an address with a scheme. "#" joins "?" and "&" so a token
// handed back in a fragment is covered too.
const icu::RegexPattern* fallbackPattern() {
    // Group 1 holds the separator, the name and "=", which the replacement puts back; the value
    // runs up to the next "&" or "#". `/cb?token=abc&x=1` becomes `/cb?token=[redacted]&x=1`.
    static const icu::RegexPattern* pattern = compiled("([?&#](?:token|access_token|api_key)=)[^&#]*");
    return pattern;
}

std::string percentDecoded(std::string_view text) {
    // Decoding lets `%74oken` be judged as "token". GLib returns null for a malformed escape or an
    // encoded NUL, and then the raw text is judged.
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
    // `<=` keeps an empty last item, so "a=1&" splits into "a=1" and "" and joins back unchanged.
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
    // Told apart from an empty result: a lone empty item also joins to "", yet it counts as
    // something left.
    anyLeft = !kept.empty();
    return joined;
}

// A fragment holding "name=value" pairs (after an optional "route?" part) loses its credential
// pairs; a fragment that is a plain anchor stays as it is.
std::optional<std::string> redactedFragment(std::string_view fragment) {
    // `/cb?token=x&a=1` has the prefix `/cb` and comes out as `/cb?a=1`. With `token=x` alone
    // nothing is left, and the empty optional tells the caller to drop the "#" too.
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

struct AddressParts {
    std::string scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An absolute address as RFC 3986 writes it: only its own characters, well-formed percent
// escapes, and a scheme. Anything else (a sentence with spaces, a relative path) is not one.
std::optional<AddressParts> splitAddress(std::string_view text) {
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // The two digits are checked here and then pass the loop as ordinary characters. An
            // escape cut short by the end of the text, such as "%4", fails.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
            continue;
        }
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && allowed.find(c) == std::string_view::npos) return std::nullopt;
    }
    // The scheme must begin with a letter. `localhost:3000/?a=1` also passes, with "localhost" as
    // its scheme and "3000/" as its path, so its query is filtered like that of any other address.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    AddressParts parts;
    parts.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        parts.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    parts.path = std::string(rest);
    return parts;
}

std::string fallback(std::string_view text) {
    const auto* pattern = fallbackPattern();
    if (!pattern) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so `input` must stay a named variable
    // that outlives the matcher.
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
    auto parts = splitAddress(text);
    if (!parts) return fallback(text);
    std::string out = parts->scheme + ":";
    if (parts->authority) {
        // The user name and password go; host and port stay exactly as written.
        const auto at = parts->authority->rfind('@');
        // The last "@" is the border, so everything before it goes even when the password holds
        // one: `u:p@q@host:80` leaves `host:80`.
        out += "//" + (at == std::string::npos ? *parts->authority : parts->authority->substr(at + 1));
    }
    out += parts->path;
    if (parts->query) {
        bool anyLeft = false;
        // An empty query skips the filter, which would report one empty item as left; `anyLeft`
        // stays false and the bare "?" is dropped.
        auto kept = parts->query->empty() ? std::string() : withoutCredentialItems(*parts->query, anyLeft);
        if (anyLeft) out += "?" + kept;
    }
    if (parts->fragment) {
        if (auto fragment = redactedFragment(*parts->fragment)) out += "#" + *fragment;
    }
    return out;
}

} // namespace vantora::URLRedaction
