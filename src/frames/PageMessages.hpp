#pragma once
// The message side of the page bridge, without a web view: the bridge script's source with its
// per-page token, the validation of every message a page posts to the "vtFrame" handler, and the
// script text that hands a command to a page as a "vt-from-canvas" event. No GTK, no WebKit:
// the web-view wiring converts what WebKit gives into a JSONValue and calls in here.
//
// Keeping child frames out: WebKitGTK does not say which frame posted a message, and every
// frame of a page can reach `window.webkit.messageHandlers.vtFrame`. The bridge script is
// injected into the top frame only, and each web view's copy carries a random token (made
// with newBridgeToken, put into the script with bridgeScriptSource) that it adds to every
// message as "bridgeToken". The token lives only in the script's closure, so neither child
// frames nor the page's own scripts can read it; a message without the web view's token is
// treated as coming from a child frame: logged and dropped.

#include "frames/PageMessageTarget.hpp"
#include "model/JSONValue.hpp"
#include "platform/Geometry.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantora {

// The app-to-page channels. There is one; its event is "vt-from-canvas".
enum class WebChannel { fromCanvas };
std::string_view eventName(WebChannel channel);

// A page message after validation.
struct PageScroll {
    double x = 0; // the page's scroll offset in CSS pixels (0 for a missing or mistyped value)
    double y = 0;
    friend bool operator==(const PageScroll&, const PageScroll&) = default;
};
struct PageNav {
    // The message's own "url" is never used: the live address is the web view's current one.
    friend bool operator==(const PageNav&, const PageNav&) = default;
};
struct PageDomContext {
    std::string annId;
    JSONValue context; // an object within the limit, or null
    friend bool operator==(const PageDomContext&, const PageDomContext&) = default;
};
struct PageDomScreenshot {
    std::string annId;
    std::string dataURL; // a PNG data address within the limit
    friend bool operator==(const PageDomScreenshot&, const PageDomScreenshot&) = default;
};
// Where a pending comment's element picture is to be cut from the web view's own snapshot: the
// part of the element the viewport shows and the viewport's size, both in CSS pixels.
struct PageDomPictureArea {
    std::string annId;
    Rect area;      // inside the viewport, at least 1 × 1
    Size viewport;  // positive
    friend bool operator==(const PageDomPictureArea&, const PageDomPictureArea&) = default;
};
// The page has no picture for the comment (its element shows nothing, or the picture failed).
struct PageDomNoPicture {
    std::string annId;
    friend bool operator==(const PageDomNoPicture&, const PageDomNoPicture&) = default;
};
struct PageUnknownMessage {
    std::string type;
    friend bool operator==(const PageUnknownMessage&, const PageUnknownMessage&) = default;
};
namespace PageMessages {

inline constexpr std::string_view handlerName = "vtFrame";
// The member of every bridge message that carries the web view's token.
inline constexpr std::string_view tokenKey = "bridgeToken";
// The text in the script resource that bridgeScriptSource replaces with the token.
inline constexpr std::string_view tokenPlaceholder = "__VT_BRIDGE_TOKEN__";
// The script resource, relative to the resources folder.
inline constexpr std::string_view scriptResourcePath = "bridge/page-bridge.js";

inline constexpr std::size_t contextLimitBytes = 65536;
inline constexpr std::size_t screenshotLimitBytes = 2097152;
inline constexpr std::string_view screenshotPrefix = "data:image/png;base64,";

// --- The script and its token ------------------------------------------------------------

// A fresh token: 32 lower-case hex digits from the system's random source; nothing when the
// system cannot give random bytes.
std::optional<std::string> newBridgeToken();

// The script resource's text from `resourcesDir` (capped in size, never through a link), or
// nothing when it cannot be read.
std::optional<std::string> readBridgeScriptTemplate(const std::filesystem::path& resourcesDir);

// The script for one web view: the template with its one placeholder replaced by the token.
// Nothing when the placeholder does not occur exactly once, or the token is not at least 32
// lower-case hex digits.
std::optional<std::string> bridgeScriptSource(std::string_view scriptTemplate, std::string_view token);

// --- Page to application -----------------------------------------------------------------

// Checks the name a message arrived under; any name other than "vtFrame" is logged ("unknown
// script channel: %{public}s") and refused.
bool acceptsHandlerName(std::string_view name);

// Reads the JSON text of a posted value (what WebKit's serialization of the message gives):
// nesting capped, invalid UTF-8 refused. Nothing for unreadable text.
std::optional<JSONValue> bodyFromJSON(std::string_view jsonText);

// Whether a message body carries the web view's token (compared in constant time).
bool isFromBridge(const JSONValue& body, std::string_view token);

// Validates one message body from the web view whose token is `token`:
// - a body that is not an object is dropped silently;
// - a body without that token did not come from the top frame's bridge script: logged on the
//   bridge logger as "frame message from a child frame dropped" and dropped;
// - a body without a string "type" is dropped silently;
// - "vt-scroll": numbers under "scrollX" and "scrollY" (0 when missing or not a number);
// - "vt-nav": no fields read;
// - "vt-dom-context": "annId" must be a string (else dropped); the "context" is kept when it
//   is an object that passes contextFitsLimit, else it becomes null;
// - "vt-dom-screenshot": "annId" must be a string; with a "screenshot", a string that passes
//   acceptsScreenshot (another string is dropped), or null: the page has no picture; otherwise a
//   "rect" (finite "x", "y", "width", "height") and a "viewport" (finite "width" and "height")
//   that pass readPictureArea give the picture's area, and any other values of both (null: the
//   element shows nothing) mean no picture; a body without either is dropped;
// - any other type is returned as PageUnknownMessage (deliver logs it with the frame id).
std::optional<PageMessage> read(const JSONValue& body, std::string_view token);

// Acts on a validated message from the frame `frameId`:
// - scroll: target.setPinScroll;
// - nav: the web view's current address, when there is a non-empty one, to setFrameLiveURL;
// - element context, picture, picture area and no picture: only for a comment the canvas holds
//   as pending; an area goes to target.captureElementPicture, no picture to
//   target.handlePictureUnavailable;
// - unknown: logged on the bridge logger as "frame(%{public}s): unknown type %{public}s".
void deliver(const PageMessage& message, const std::string& frameId, PageMessageTarget& target);

// read, then deliver.
void handle(const JSONValue& body, std::string_view token, const std::string& frameId, PageMessageTarget& target);

// True when the context serializes as compact JSON (slashes escaped, as the platform's plain
// writer does) to at most 65,536 bytes; false for a non-object, a value that cannot be
// written, or a longer text.
bool contextFitsLimit(const JSONValue& context);

// The picture area of a "vt-dom-screenshot" body: the rectangle clipped to the viewport; nothing
// when a number is missing or not finite, the viewport is not positive (or over 100,000 pixels),
// or less than 1 × 1 pixel of the rectangle lies in the viewport.
std::optional<Rect> readPictureArea(const JSONValue& rect, const JSONValue& viewport, Size* viewportOut = nullptr);

// True when the text begins "data:image/png;base64," and is at most 2,097,152 bytes long.
bool acceptsScreenshot(std::string_view text);

// --- Application to page -----------------------------------------------------------------

// The script that dispatches `payload` on the page's window as the `detail` of the channel's
// event. Nothing, with an error on the bridge logger labelled by `context`, when the payload
// is not a JSON object or cannot be written ("dispatch[%{public}s] skipped: payload is not
// JSON-serializable"), or when its text is not valid UTF-8 ("dispatch[%{public}s] skipped:
// JSON encoding failed"). The JSON goes into a template literal: backslashes doubled, then
// backticks and dollar signs escaped, so the page parses back exactly the payload.
std::optional<std::string> buildEventScript(const JSONValue& payload, WebChannel channel, std::string_view context);

} // namespace PageMessages
} // namespace vantora
