#pragma once
// What a frame's web view may load: which typed or stored addresses are allowed at all, which
// may be handed to the user's browser, what page stands in for an address that may not load,
// and how an image frame's address is recognised. Pure functions; no GTK, no WebKit.

#include <optional>
#include <string>
#include <string_view>

namespace vantora::FrameURLPolicy {

// Pictures carry a stored address with this prefix. It is never loaded: a picture comes from its
// record, and a page record that carries such an address (written by hand or by an agent) loads
// nothing at all.
inline constexpr std::string_view imageFramePrefix = "image://";

// The address a frame may load, or nothing: the text is trimmed of white space and line breaks,
// must parse as an absolute address, and its scheme (compared in lower case) must be "http" or
// "https" with a non-empty host, or "vt-github" (no host needed). The result is the trimmed
// text as parsed, not rewritten: a scheme keeps the letter case it was typed with.
std::optional<std::string> allowedURL(std::string_view text);

// The address that may be handed to the user's browser: allowedURL, and only for "http" and
// "https" (never "vt-github").
std::optional<std::string> browserURL(std::string_view text);

// The navigation policy of a frame's web view, for a request's absolute address. A main-frame
// navigation (or one that opens a new window) with a scheme other than "about" must pass
// allowedURL; an address without a scheme and "about" addresses are allowed. Child frames may
// load anything except "file" addresses: web content never gets file access.
bool allowsNavigation(std::string_view address, bool mainFrame);

// True when the text begins with "image://" (plain, case-sensitive, untrimmed).
bool isImageFrameURL(std::string_view text);

// The "Unsupported source" page for a refused address, the address HTML-escaped ("&", "<",
// ">" and the double quote, in that order; the apostrophe stays).
std::string unsupportedHTML(std::string_view address);

// The page that shows an image frame's picture, filling the page area with its aspect ratio
// kept. The data address is HTML-escaped like the unsupported page's text, so a crafted
// project cannot close the src attribute and add markup; a real data address has none of the
// escaped characters and comes out unchanged.
std::string imageHTML(std::string_view dataURL);

// A component's page of the Library's preview helper ("http://127.0.0.1:<port>/preview.html"
// with an "id" of 16 hexadecimal digits): a frame the Library added to the canvas.
bool isLibraryComponentAddress(std::string_view address);
// What such a frame shows when its helper does not answer: one sentence saying what to do.
inline constexpr std::string_view libraryComponentUnavailableText =
    "This component is drawn by the project\u2019s Library: open the Library (Ctrl+2) to start its live previews, "
    "then reload this frame.";
std::string libraryComponentUnavailableHTML();

// The HTML escaping both pages use.
std::string escapeHTML(std::string_view text);

} // namespace vantora::FrameURLPolicy
