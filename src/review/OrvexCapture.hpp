#pragma once
// Evidence from a live frame's web view: a capture that waits until the page is loaded and has
// stopped changing, then takes the visible viewport with a description of the page; a plain
// snapshot of the viewport; and a reload that returns once a new document has replaced the old
// one. Callers find the web view themselves and hand it in.

#include "platform/Task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vantora {

struct OrvexCapture {
    std::string id;           // a new random UUID per capture (upper case)
    std::string png;          // the screenshot, PNG bytes
    nlohmann::json context;   // the page description (an object)

    // The context's "width" and "height" as integers (fraction dropped), 0 when missing.
    int width() const;
    int height() const;
    // "data:image/png;base64," and the PNG in standard base64 without line breaks.
    std::string dataURL() const;
    // The context as compact JSON with sorted keys and its address redacted; "{}" when it
    // cannot be written. The stored context keeps the address as it was.
    std::string contextText() const;
    // Same document (by its capture id), address, viewport and scroll position. A capture
    // without a document id (a snapshot) matches nothing.
    bool matchesPageState(const OrvexCapture& other) const;
    // `name`.png, then (only when that worked) `name`.json with contextText, both written
    // atomically. Throws the first write error; a PNG already written stays.
    void save(const std::filesystem::path& folder, const std::string& name) const;
};

class OrvexCaptureService {
public:
    // The script world in which captures read the page; the page's own scripts never see it.
    static constexpr const char* contentWorld = "Vantora.OrvexCapture";

    // The ready-and-stable capture: three equal ready readings 0.2 s apart with nothing loading,
    // then the screenshot, then a fourth reading that must still agree.
    Task<OrvexCapture> capture(WebKitWebView* webView, CancellationToken token = {});
    // The viewport at once, with a six-key context.
    Task<OrvexCapture> snapshot(WebKitWebView* webView, CancellationToken token = {});
    // Reloads from origin and returns once the page shows a new document id.
    Task<void> reload(WebKitWebView* webView, CancellationToken token = {});

    // Waits (at most `limit`) until the view has a size: a card or image page made a moment ago
    // gets it at the next layout. Returns at once when it has one.
    static Task<void> waitForViewport(WebKitWebView* webView, CancellationToken token,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Evaluates `script` in the page's own script world; the value as JSON text (nothing for
    // undefined). An evaluation error is thrown with WebKit's text.
    static Task<std::optional<std::string>> evaluateInPage(WebKitWebView* webView, std::string script);

    // The capture's script, the same text for every reading.
    static const std::string& captureScript();

    // Limits (tests shorten them).
    std::chrono::milliseconds stableDeadline{15'000};
    std::chrono::milliseconds pollInterval{200};
    std::chrono::milliseconds snapshotLimit{15'000};
    std::chrono::milliseconds reloadDeadline{15'000};
    std::chrono::milliseconds reloadPollInterval{150};
};

} // namespace vantora
