/*
 * Decides which addresses a frame may load or hand to a browser, and builds the small HTML pages
 * shown in place of a normal load. allowedURL and browserURL both go through parseAbsolute, which
 * trims, parses and lower-cases the scheme for comparison, and then apply their own scheme rules.
 * allowsNavigation peeks at the scheme first and falls back on allowedURL for main-frame addresses
 * that carry one. The page builders put their variable text through escapeHTML between fixed
 * pieces of markup. No state is kept between calls, so they can be made in any order.
 */
#include "frames/FrameURLPolicy.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantora::FrameURLPolicy {
namespace {

// Decodes the UTF-8 sequence at `i` (a lone or broken byte decodes as itself, which is never
// white space, so broken text is simply not trimmed there).
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
    // The cast to unsigned matters: where char is signed, bytes from 0x80 up would be negative and
    // the lead-byte tests would go wrong.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t count = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 3;
        value = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    // The last continuation byte sits at i + count, so a sequence cut off by the end of the text
    // stops here before any read past it. Length is still 1, so the caller moves on by a single
    // byte.
    if (i + count >= text.size()) return 0xFFFD;
    for (std::size_t k = 1; k <= count; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0xFFFD;
        // Each continuation byte adds six bits. For E2 80 89 the value goes 0x2, 0x80, 0x2009, a
        // thin space, and length becomes 3.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    length = count + 1;
    return value;
}

// White space and line breaks as the Unicode White_Space property lists them.
bool isWhiteSpaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Returns a view into the caller's text, so it is valid only as long as that text. Both ends are
// found by walking forward, because decodeAt can only read a character from its lead byte. "  a b
// " gives start 2 and end 5, hence "a b"; text that is all white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = 1;
        if (!isWhiteSpaceOrNewline(decodeAt(text, start, length))) break;
        start += length;
    }
    // Walk forward to find the end of the last character that is not white space.
    std::size_t end = start;
    std::size_t i = start;
    while (i < text.size()) {
        std::size_t length = 1;
        const char32_t c = decodeAt(text, i, length);
        i += length;
        if (!isWhiteSpaceOrNewline(c)) end = i;
    }
    return text.substr(start, end - start);
}

struct ParsedAddress {
    std::string text;   // the trimmed text that parsed
    std::string scheme; // lower case
    bool hasHost = false;
};

std::optional<ParsedAddress> parseAbsolute(std::string_view input) {
    const std::string_view text = trimmed(input);
    // The parser below takes a C string and would stop at a NUL, so the address checked would be
    // shorter than the one returned.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    ParsedAddress result{std::string(text), {}, false};
    // Components stay percent-encoded: a query may carry escapes of bytes that are not UTF-8.
    GUri* uri = g_uri_parse(result.text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    if (const char* scheme = g_uri_get_scheme(uri)) {
        char* lower = g_ascii_strdown(scheme, -1);
        result.scheme = lower;
        g_free(lower);
    }
    const char* host = g_uri_get_host(uri);
    // A missing host and an empty one count alike. This and the scheme copy must come before the
    // unref, since both strings belong to the parsed object.
    result.hasHost = host && *host;
    g_uri_unref(uri);
    if (result.scheme.empty()) return std::nullopt;
    return result;
}

bool isBrowserScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

} // namespace

std::optional<std::string> allowedURL(std::string_view text) {
    auto parsed = parseAbsolute(text);
    if (!parsed) return std::nullopt;
    if (parsed->scheme == "vt-github") return std::move(parsed->text);
    if (isBrowserScheme(parsed->scheme) && parsed->hasHost) return std::move(parsed->text);
    return std::nullopt;
}

std::optional<std::string> browserURL(std::string_view text) {
    auto parsed = parseAbsolute(text);
    if (!parsed || !isBrowserScheme(parsed->scheme) || !parsed->hasHost) return std::nullopt;
    return std::move(parsed->text);
}

bool allowsNavigation(std::string_view address, bool mainFrame) {
    std::string scheme;
    if (address.find('\0') == std::string_view::npos) {
        // Interned and lower case; nothing when the text has no scheme.
        if (const char* peeked = g_uri_peek_scheme(std::string(address).c_str())) scheme = peeked;
    }
    // Child frames are settled here, before the stricter rules: "data:text/html,x" passes in a
    // child frame but is refused by allowedURL in the main frame.
    if (!mainFrame) return scheme != "file";
    if (scheme.empty() || scheme == "about") return true;
    return allowedURL(address).has_value();
}

bool isImageFrameURL(std::string_view text) { return text.starts_with(imageFramePrefix); }

// One pass over the input, so the "&" of an inserted entity is never escaped again: "<a&b>"
// becomes "&lt;a&amp;b&gt;". Working by bytes is fine for UTF-8, because the bytes of multi-byte
// characters never equal these four ASCII ones.
std::string escapeHTML(std::string_view text) {
    if (text.find_first_of("&<>\"") == std::string_view::npos) return std::string(text);  // a data address, say
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c); break;
        }
    }
    return out;
}

std::string unsupportedHTML(std::string_view address) {
    static constexpr std::string_view head =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>\n"
        "html,body{margin:0;height:100%;background:#161616;color:#888;font:14px -apple-system,sans-serif}\n"
        "body{display:flex;align-items:center;justify-content:center;text-align:center;padding:24px;"
        "box-sizing:border-box}\n"
        "b{display:block;color:#e2e2e2;margin-bottom:6px}code{word-break:break-all}\n"
        "</style></head><body><div><b>Unsupported source</b><code>";
    static constexpr std::string_view tail = "</code></div></body></html>";
    // Pins the length of the markup: an edit that changes it does not compile until this number is
    // changed too.
    static_assert(head.size() == 400);
    std::string page;
    page.reserve(head.size() + address.size() + tail.size() + 16);
    page += head;
    page += escapeHTML(address);
    page += tail;
    return page;
}

std::string imageHTML(std::string_view dataURL) {
    static constexpr std::string_view prefix =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n"
        "  html,body{margin:0;padding:0;background:transparent;width:100%;height:100%;overflow:hidden}\n"
        "  img{display:block;width:100%;height:100%;object-fit:contain;-webkit-user-drag:none;user-select:none}\n"
        "</style></head>\n<body><img src=\"";
    static constexpr std::string_view suffix = "\" alt=\"\" draggable=\"false\"></body></html>";
    static_assert(prefix.size() == 287);
    static_assert(suffix.size() == 41);
    std::string page;
    // Exact when nothing in the address needs escaping; otherwise the string simply grows.
    page.reserve(prefix.size() + dataURL.size() + suffix.size());
    page += prefix;
    page += escapeHTML(dataURL);
    page += suffix;
    return page;
}

bool isLibraryComponentAddress(std::string_view address) {
    // The query stays encoded so that it is split at its literal "&" signs before the values are
    // decoded; an escaped "%26" inside a value cannot start a new parameter.
    GUri* uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
    if (!uri) return false;
    bool component = false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const char* query = g_uri_get_query(uri);
    // The port must be written out: without one GLib reports -1, and the address is not taken for
    // a component's page.
    if (scheme && std::string_view(scheme) == "http" && host && std::string_view(host) == "127.0.0.1" &&
        g_uri_get_port(uri) > 0 && std::string_view(g_uri_get_path(uri)) == "/preview.html" && query) {
        GHashTable* items = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
        const char* id = items ? static_cast<const char*>(g_hash_table_lookup(items, "id")) : nullptr;
        // The length test comes first and keeps id + 16 within the string. Only lower-case digits
        // count: "0123456789abcdef" matches, "0123456789ABCDEF" does not. The id belongs to the
        // table, so it is checked before the table is released.
        component = id && std::strlen(id) == 16 &&
                    std::all_of(id, id + 16, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        if (items) g_hash_table_unref(items);
    }
    g_uri_unref(uri);
    return component;
}

std::string libraryComponentUnavailableHTML() {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>\n"
           "html,body{margin:0;height:100%;background:#161616;color:#bbb;font:14px -apple-system,sans-serif}\n"
           "body{display:flex;align-items:center;justify-content:center;text-align:center;padding:24px;"
           "box-sizing:border-box}\n"
           "</style></head><body><p id=\"vantora-library-unavailable\">" +
           escapeHTML(libraryComponentUnavailableText) + "</p></body></html>";
}

} // namespace vantora::FrameURLPolicy
