#include "model/WebAddress.hpp"
#include "platform/AsciiText.hpp"

#include <glib.h>

#include <memory>

namespace vantora::WebAddress {

namespace {

bool hasControlCharacter(std::string_view text) {
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The scheme the text begins with, when it has one: RFC 3986 scheme characters up to a colon
// that is not followed by a port number (so "localhost:3000/x" has none).
std::optional<std::string> leadingScheme(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(text[0])) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    std::size_t digits = colon + 1;
    while (digits < text.size() && g_ascii_isdigit(text[digits])) ++digits;
    const bool port = digits > colon + 1 && (digits == text.size() || text[digits] == '/' || text[digits] == '?' ||
                                             text[digits] == '#');
    if (port) return std::nullopt;
    return AsciiText::lowercased(text.substr(0, colon));
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPointer = std::unique_ptr<GUri, UriDeleter>;

UriPointer parse(std::string_view address) {
    const std::string lower = AsciiText::lowercased(address);
    const std::string text = lower.starts_with("http://") || lower.starts_with("https://")
                                 ? std::string(address)
                                 : "http://" + std::string(address);
    return UriPointer(g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr));
}

} // namespace

std::optional<std::string> refusal(std::string_view typed) {
    if (typed.size() > maximumLength) {
        return "This address is too long. Web addresses of up to 8,192 characters can be added.";
    }
    if (hasControlCharacter(typed)) {
        return "A web address cannot contain line breaks or other control characters.";
    }
    auto uri = parse(typed);
    // A user name or password in front of the host hides which host is meant
    // ("localhost:@example.com" is example.com).
    if (uri && g_uri_get_userinfo(uri.get())) {
        return "Addresses with a user name or password before “@” cannot be added. Type the address of the page "
               "without them.";
    }
    if (auto scheme = leadingScheme(typed); scheme && *scheme != "http" && *scheme != "https") {
        return "Only web pages can be added: the address must start with http:// or https:// (or with a host "
               "name such as example.com or localhost:3000), not “" + *scheme + ":”.";
    }
    // Anything else that does not parse is left to the frame's address policy, which shows it as
    // an unsupported source.
    return std::nullopt;
}

std::optional<std::string> labelRefusal(std::string_view label) {
    if (hasControlCharacter(label)) return "A frame name cannot contain line breaks or other control characters.";
    return std::nullopt;
}

std::optional<std::string> parsedHost(std::string_view address) {
    auto uri = parse(address);
    if (!uri) return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    if (!host) return std::nullopt;
    return AsciiText::lowercased(host);
}

bool hasLocalHost(std::string_view address) {
    const auto host = parsedHost(address);
    return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "0.0.0.0" || *host == "::1");
}

} // namespace vantora::WebAddress
