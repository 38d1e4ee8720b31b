/*
 * Turns raw script messages from a page into typed ones, and payloads for a page into a script to
 * run there. A token made here from random bytes is written into the page script, and an incoming
 * body must carry the same token before its type is looked at. Reading only validates and builds a
 * value; delivering then acts on the target, asking first whether a comment is still pending.
 * Failures yield an empty result or a dropped message, and some of them are logged.
 */
#include "frames/PageMessages.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"
#include "platform/UnicodeText.hpp"

#include <glib.h>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace vantora {

std::string_view eventName(WebChannel channel) {
    switch (channel) {
    case WebChannel::fromCanvas: return "vt-from-canvas";
    }
    return "vt-from-canvas";
}

namespace PageMessages {
namespace {

constexpr std::size_t tokenBytes = 16;
// The script is about 20 KB; anything far larger is not ours.
constexpr std::uint64_t scriptSizeLimit = 512 * 1024;

// Fills the buffer completely or returns false. getrandom may give fewer bytes than asked, so the
// loop goes on after the filled part; a call interrupted by a signal is repeated, and another
// failure leads to the device below.
bool fillRandom(unsigned char* out, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(out + filled, size - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    if (filled == size) return true;
    // Kernels without getrandom: the device gives the same bytes.
    std::FILE* device = std::fopen("/dev/urandom", "rb");
    if (!device) return false;
    // Starts again at the front of the buffer, so bytes from a partly successful loop are
    // overwritten, and a short read counts as failure.
    const bool ok = std::fread(out, 1, size, device) == size;
    std::fclose(device);
    return ok;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Collects the differing bits of all positions instead of returning at the first mismatch, so
    // the time taken doesn't tell how much of the token was right. Only the length is compared
    // with an early return.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

double numberOrZero(const JSONValue& body, std::string_view key) {
    const JSONValue* value = body.find(key);
    if (!value) return 0;
    const auto number = value->asNumber();
    return number ? *number : 0;
}

const std::string* stringMember(const JSONValue& body, std::string_view key) {
    const JSONValue* value = body.find(key);
    return value ? value->asString() : nullptr;
}

} // namespace

std::optional<std::string> newBridgeToken() {
    std::array<unsigned char, tokenBytes> bytes{};
    if (!fillRandom(bytes.data(), bytes.size())) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    token.reserve(tokenBytes * 2);
    for (const unsigned char b : bytes) {
        // High half first: the byte 0xA7 gives 10 and 7, so "a7". Sixteen bytes make 32
        // characters, the least bridgeScriptSource accepts.
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    return token;
}

std::optional<std::string> readBridgeScriptTemplate(const std::filesystem::path& resourcesDir) {
    std::string error;
    auto text = readFileCapped(resourcesDir / std::string(scriptResourcePath), scriptSizeLimit, &error);
    if (!text) {
        Log::bridge().error("page bridge script unreadable: %{private}s", {error});
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> bridgeScriptSource(std::string_view scriptTemplate, std::string_view token) {
    if (token.size() < 32) return std::nullopt;
    // Digits and the letters a to f need no escaping inside a script string, and what
    // newBridgeToken makes passes.
    for (const char c : token) {
        if (!isLowerHex(c)) return std::nullopt;
    }
    const std::size_t at = scriptTemplate.find(tokenPlaceholder);
    if (at == std::string_view::npos) return std::nullopt;
    // Just one occurrence is replaced, so a second would stay in the script as plain placeholder
    // text; such a template is refused.
    if (scriptTemplate.find(tokenPlaceholder, at + tokenPlaceholder.size()) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string source;
    source.reserve(scriptTemplate.size() + token.size());
    source.append(scriptTemplate.substr(0, at));
    source.append(token);
    source.append(scriptTemplate.substr(at + tokenPlaceholder.size()));
    return source;
}

bool acceptsHandlerName(std::string_view name) {
    if (name == handlerName) return true;
    Log::bridge().error("unknown script channel: %{public}s", {name});
    return false;
}

std::optional<JSONValue> bodyFromJSON(std::string_view jsonText) {
    auto parsed = JSONValue::parse(jsonText);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

bool isFromBridge(const JSONValue& body, std::string_view token) {
    // Without this, a view that has no token would accept a body carrying an empty string, as two
    // empty texts compare equal.
    if (token.empty()) return false;
    const std::string* carried = stringMember(body, tokenKey);
    return carried && constantTimeEquals(*carried, token);
}

std::optional<PageMessage> read(const JSONValue& body, std::string_view token) {
    if (!body.isObject()) return std::nullopt;
    if (!isFromBridge(body, token)) {
        Log::bridge().error("frame message from a child frame dropped");
        return std::nullopt;
    }
    const std::string* type = stringMember(body, "type");
    if (!type) return std::nullopt;

    if (*type == "vt-scroll") return PageScroll{numberOrZero(body, "scrollX"), numberOrZero(body, "scrollY")};
    if (*type == "vt-nav") return PageNav{};
    if (*type == "vt-dom-context") {
        const std::string* annId = stringMember(body, "annId");
        if (!annId) return std::nullopt;
        const JSONValue* context = body.find("context");
        // Stays null when the context is missing, not an object or too large; the message is still
        // returned, so the comment hears that there is no context.
        JSONValue kept;
        if (context && context->isObject() && contextFitsLimit(*context)) kept = *context;
        return PageDomContext{*annId, std::move(kept)};
    }
    if (*type == "vt-dom-screenshot") {
        const std::string* annId = stringMember(body, "annId");
        if (!annId) return std::nullopt;
        if (const JSONValue* screenshot = body.find("screenshot")) {
            // An explicit null means the page has no picture, whereas an absent member leads to
            // the rectangle below. A screenshot that is present but refused drops the message
            // without trying the rectangle.
            if (screenshot->isNull()) return PageDomNoPicture{*annId};
            const std::string* text = screenshot->asString();
            if (!text || !acceptsScreenshot(*text)) return std::nullopt;
            return PageDomScreenshot{*annId, *text};
        }
        const JSONValue* rect = body.find("rect");
        const JSONValue* viewport = body.find("viewport");
        if (!rect || !viewport) return std::nullopt;
        Size size;
        auto area = readPictureArea(*rect, *viewport, &size);
        // The element shows nothing the picture could hold (null, outside the viewport, under a
        // pixel): the comment goes on without a picture, and the user is told.
        if (!area) return PageDomNoPicture{*annId};
        return PageDomPictureArea{*annId, *area, size};
    }
    return PageUnknownMessage{*type};
}

void deliver(const PageMessage& message, const std::string& frameId, PageMessageTarget& target) {
    if (const auto* scroll = std::get_if<PageScroll>(&message)) {
        target.setPinScroll(frameId, scroll->x, scroll->y);
    } else if (std::holds_alternative<PageNav>(message)) {
        // The message carries no address: it is asked of the target, so page script can't put a
        // text of its choice into the title through the message.
        const auto address = target.currentAddress(frameId);
        if (!address || address->empty()) return;
        target.setFrameLiveURL(frameId, *address);
    } else if (const auto* context = std::get_if<PageDomContext>(&message)) {
        // The id comes from the page, so one that the canvas doesn't hold as pending is ignored;
        // the three comment branches below ask the same.
        if (!target.isPendingComment(context->annId)) return;
        target.handleInspectContext(context->annId, context->context);
    } else if (const auto* screenshot = std::get_if<PageDomScreenshot>(&message)) {
        if (!target.isPendingComment(screenshot->annId)) return;
        target.handleInspectScreenshot(screenshot->annId, screenshot->dataURL);
    } else if (const auto* area = std::get_if<PageDomPictureArea>(&message)) {
        if (!target.isPendingComment(area->annId)) return;
        target.captureElementPicture(frameId, *area);
    } else if (const auto* none = std::get_if<PageDomNoPicture>(&message)) {
        if (!target.isPendingComment(none->annId)) return;
        target.handlePictureUnavailable(none->annId);
    } else if (const auto* unknown = std::get_if<PageUnknownMessage>(&message)) {
        Log::bridge().error("frame(%{public}s): unknown type %{public}s", {frameId, unknown->type});
    }
}

void handle(const JSONValue& body, std::string_view token, const std::string& frameId, PageMessageTarget& target) {
    if (auto message = read(body, token)) deliver(*message, frameId, target);
}

bool contextFitsLimit(const JSONValue& context) {
    if (!context.isObject()) return false;
    // Measured on the written text with slashes escaped, so each "/" counts as two bytes towards
    // the limit. A context that can't be written doesn't fit.
    auto text = context.write(JSONWriteOptions::compactEscapingSlashes());
    return text.ok() && text->size() <= contextLimitBytes;
}

std::optional<Rect> readPictureArea(const JSONValue& rect, const JSONValue& viewport, Size* viewportOut) {
    if (!rect.isObject() || !viewport.isObject()) return std::nullopt;
    const auto finite = [](const JSONValue& object, std::string_view key) -> std::optional<double> {
        const JSONValue* value = object.find(key);
        const auto number = value ? value->asNumber() : std::nullopt;
        if (!number || !std::isfinite(*number)) return std::nullopt;
        return number;
    };
    const auto x = finite(rect, "x"), y = finite(rect, "y"), width = finite(rect, "width"), height = finite(rect, "height");
    const auto viewWidth = finite(viewport, "width"), viewHeight = finite(viewport, "height");
    if (!x || !y || !width || !height || !viewWidth || !viewHeight) return std::nullopt;
    constexpr double largestViewport = 100000;
    if (*viewWidth <= 0 || *viewHeight <= 0 || *viewWidth > largestViewport || *viewHeight > largestViewport) {
        return std::nullopt;
    }
    // Clips the element to the viewport. With x -20, width 100 and a viewport 800 wide, left is 0
    // and right is 80, so 80 remain. At x 900 left is 900 and right is 800: the width is negative
    // and the test below refuses it.
    const double left = std::max(0.0, *x), top = std::max(0.0, *y);
    const double right = std::min(*viewWidth, *x + std::max(0.0, *width));
    const double bottom = std::min(*viewHeight, *y + std::max(0.0, *height));
    if (!(right - left >= 1) || !(bottom - top >= 1)) return std::nullopt;
    if (viewportOut) *viewportOut = Size{*viewWidth, *viewHeight};
    return Rect{left, top, right - left, bottom - top};
}

bool acceptsScreenshot(std::string_view text) {
    return text.starts_with(screenshotPrefix) && text.size() <= screenshotLimitBytes;
}

// The writer repairs text that is not UTF-8; a message to a page carries it as it is or not at all.
static bool holdsOnlyUTF8(const JSONValue& value) {
    // Walks the value recursively, member names included. Numbers, booleans and null hold no text
    // and pass at the end.
    if (const std::string* text = value.asString()) return isValidUTF8(*text);
    if (const JSONArray* items = value.asArray()) {
        return std::all_of(items->begin(), items->end(), [](const JSONValue& item) { return holdsOnlyUTF8(item); });
    }
    if (const JSONObject* members = value.asObject()) {
        return std::all_of(members->begin(), members->end(),
                           [](const auto& member) { return isValidUTF8(member.first) && holdsOnlyUTF8(member.second); });
    }
    return true;
}

std::optional<std::string> buildEventScript(const JSONValue& payload, WebChannel channel, std::string_view context) {
    if (!payload.isObject()) {
        Log::bridge().error("dispatch[%{public}s] skipped: payload is not JSON-serializable", {context});
        return std::nullopt;
    }
    auto json = payload.write(JSONWriteOptions::compact());
    if (!json) {
        Log::bridge().error("dispatch[%{public}s] skipped: payload is not JSON-serializable", {context});
        return std::nullopt;
    }
    // The payload itself is examined, because the writer's repair would hide bad text in the
    // output.
    if (!holdsOnlyUTF8(payload) || !g_utf8_validate_len(json->data(), json->size(), nullptr)) {
        Log::bridge().error("dispatch[%{public}s] skipped: JSON encoding failed", {context});
        return std::nullopt;
    }
    std::string escaped;
    escaped.reserve(json->size() + 16);
    for (const char c : *json) {
        // The JSON is placed in a template literal, where a backslash starts an escape, a backtick
        // ends the literal and ${ starts a substitution. A newline that JSON writes as \n becomes
        // \\n here; the literal turns it back into \n, and JSON.parse into the newline.
        if (c == '\\' || c == '`' || c == '$') escaped.push_back('\\');
        escaped.push_back(c);
    }
    std::string script;
    // The 80 is exactly the fixed text: 38 for the opening, 14 for the event name, 22 up to the
    // backtick and 6 for the end.
    script.reserve(escaped.size() + 80);
    script += "window.dispatchEvent(new CustomEvent('";
    script += eventName(channel);
    script += "',{detail:JSON.parse(`";
    script += escaped;
    script += "`)}));";
    return script;
}

} // namespace PageMessages
} // namespace vantora
