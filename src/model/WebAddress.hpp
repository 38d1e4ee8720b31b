#pragma once
// What a typed web address may be: the checks the add-frame dialog and a card's address field
// make before an address becomes a frame or a page load. Only web pages are frames: another
// scheme ("javascript:", "file:", "data:", "view-source:", …), a user name or password before
// the host, control characters (a line break, NUL) and addresses longer than the cap are refused
// with a sentence the user reads. Pure functions; no GTK.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::WebAddress {

// Longer typed addresses are refused (in bytes of UTF-8).
inline constexpr std::size_t maximumLength = 8192;

// Why the typed text (trimmed of white space at both ends by the caller) cannot be a web page's
// address, or nothing when it can. Text without a scheme is fine ("example.com",
// "localhost:3000"); a scheme other than http or https is not. Text that is no address at all
// is not refused here: the frame shows it as an unsupported source.
std::optional<std::string> refusal(std::string_view typed);

// Why a frame's name cannot be used, or nothing: control characters (a line break, NUL).
std::optional<std::string> labelRefusal(std::string_view label);

// The host of an address with or without "http://" or "https://", as the platform's parser
// reads it (lower case, IPv6 without brackets); nothing when it does not parse.
std::optional<std::string> parsedHost(std::string_view address);

// Whether the parsed host is this computer: "localhost", "127.0.0.1", "0.0.0.0" or "::1".
bool hasLocalHost(std::string_view address);

} // namespace vantora::WebAddress
