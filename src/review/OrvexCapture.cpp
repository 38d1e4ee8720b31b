/*
 * Captures what a WebKit view shows, as a PNG with a JSON context, and reloads a view until a new
 * document is there. capture polls the page script until the readings stop changing, takes the
 * screenshot, then reads once more to prove that picture and DOM belong together; snapshot takes
 * the picture without running scripts. WebKit's callbacks are wrapped as coroutine awaiters whose
 * state is shared with the callback. A document ID planted in contentWorld ties these parts
 * together: reload waits for it to change, and matchesPageState requires it to be equal.
 */
#include "review/OrvexCapture.hpp"

#include "agents/AgentJobs.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/UUID.hpp"
#include "project/URLRedaction.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cmath>
#include <coroutine>
#include <ctime>
#include <memory>

namespace vantora {

namespace {

// The ID is assigned once per document and is also the value of the statement, so reading and
// planting it are one step. It has to be evaluated in contentWorld each time, or another set of
// globals would yield another ID. The backslash keeps the two question marks and the equals sign
// from forming a trigraph.
const char* const documentIDStatement =
    "globalThis.__vantoraOrvexDocumentID ?\?= Array.from(crypto.getRandomValues(new Uint32Array(4))).join('-')";

std::string isoNow() {
    GDateTime* now = g_date_time_new_now_utc();
    gchar* text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%SZ");
    std::string out = text;
    g_free(text);
    g_date_time_unref(now);
    return out;
}

// A web view kept alive for the length of one operation.
struct ViewRef {
    // Takes a reference of its own, so the view outlives a widget tree that drops it during a
    // co_await. Copying is deleted because a second destructor would release that one reference
    // twice.
    explicit ViewRef(WebKitWebView* view) : view(WEBKIT_WEB_VIEW(g_object_ref(view))) {}
    ~ViewRef() { g_object_unref(view); }
    ViewRef(const ViewRef&) = delete;
    ViewRef& operator=(const ViewRef&) = delete;
    WebKitWebView* view;
};

// One script evaluation awaited from a coroutine. The result is the value as JSON text, or
// nothing for undefined; an evaluation error is thrown as a runtime error with WebKit's text.
struct Evaluation {
    struct State {
        std::coroutine_handle<> waiter;
        bool done = false;
        std::optional<std::string> json;
        std::string error;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    WebKitWebView* view;
    std::string script;
    const char* world;  // nullptr: the page's own world

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The handle is stored before the evaluation starts, so the callback finds it. The
        // callback receives a heap-allocated shared_ptr, which keeps the state alive independently
        // of the awaiter.
        state->waiter = handle;
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes over the shared_ptr allocated for this call and frees it on return.
                std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
                auto state = *holder;
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (error) {
                    state->error = error->message ? error->message : "The script failed.";
                    // await_resume recognises a failure by a non-empty error, so an empty message
                    // must be replaced or the failure would look like an undefined result.
                    if (state->error.empty()) state->error = "The script failed.";
                    g_error_free(error);
                } else if (value && !jsc_value_is_undefined(value)) {
                    // A string result arrives with its JSON quotes, which is why reload parses the
                    // ID instead of comparing this text directly.
                    gchar* text = jsc_value_to_json(value, 0);
                    if (text) state->json = text;
                    g_free(text);
                }
                if (value) g_object_unref(value);
                state->done = true;
                // The handle is cleared before it is resumed, so it cannot be resumed a second
                // time through this state.
                if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
            },
            new std::shared_ptr<State>(state));
    }
    std::optional<std::string> await_resume() {
        if (!state->error.empty()) throw std::runtime_error(state->error);
        return state->json;
    }
};

Evaluation evaluate(WebKitWebView* view, std::string script, const char* world) {
    return Evaluation{std::make_shared<Evaluation::State>(), view, std::move(script), world};
}

// The snapshot and a timer race for one flag; the first to come resumes the waiter once.
struct SnapshotWait {
    struct State {
        std::coroutine_handle<> waiter;
        bool done = false;
        GdkTexture* texture = nullptr;
        std::string error;
        // Releases a texture that arrived but was never collected through await_resume.
        ~State() {
            if (texture) g_object_unref(texture);
        }
        void settle() {
            if (auto waiter = std::exchange(this->waiter, {})) waiter.resume();
        }
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    WebKitWebView* view;
    std::chrono::milliseconds limit;

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        state->waiter = handle;
        // The timer holds only a weak pointer, so a timer still pending after the wait is over
        // does not keep the state alive.
        std::weak_ptr<State> weak = state;
        // Not cancelled when the snapshot arrives: the flag makes it a no-op.
        Clock::current().schedule(limit, [weak] {
            auto strong = weak.lock();
            if (!strong || strong->done) return;
            strong->done = true;
            strong->error = "Screenshot timed out.";
            strong->settle();
        });
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
                auto state = *holder;
                GError* error = nullptr;
                GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                // The timer won and the waiter has already resumed with the timeout error, so a
                // late texture or error is released here and goes no further.
                if (state->done) {
                    if (texture) g_object_unref(texture);
                    if (error) g_error_free(error);
                    return;
                }
                state->done = true;
                if (texture) {
                    state->texture = texture;
                } else {
                    state->error = error && error->message && *error->message ? error->message : "Screenshot is unavailable.";
                }
                if (error) g_error_free(error);
                state->settle();
            },
            new std::shared_ptr<State>(state));
    }
    GdkTexture* await_resume() {
        if (!state->error.empty()) throw OrvexFailure(state->error);
        // Ownership passes to the caller. Leaving null behind keeps the destructor of State from
        // releasing the texture too.
        return std::exchange(state->texture, nullptr);
    }
};

bool hasViewport(WebKitWebView* view) {
    return gtk_widget_get_width(GTK_WIDGET(view)) > 0 && gtk_widget_get_height(GTK_WIDGET(view)) > 0;
}

// The PNG of the viewport with its pixel size.
struct Screenshot {
    std::string png;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

Task<Screenshot> takeScreenshot(WebKitWebView* view, std::chrono::milliseconds limit, CancellationToken token) {
    // A named awaiter: GCC 12 destroys the members of a braced temporary in a co_await
    // expression twice, which released the shared state once too often.
    SnapshotWait wait{std::make_shared<SnapshotWait::State>(), view, limit};
    GdkTexture* texture = co_await wait;
    std::unique_ptr<GdkTexture, void (*)(GdkTexture*)> owned(texture, [](GdkTexture* t) { g_object_unref(t); });
    // SnapshotWait does not watch the token, so a cancellation during the wait is noticed only
    // here, once the picture or the timeout has come.
    token.checkCancellation();
    Screenshot out;
    GBytes* bytes = gdk_texture_save_to_png_bytes(texture);
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    if (!data || size == 0) {
        if (bytes) g_bytes_unref(bytes);
        throw OrvexFailure("Screenshot could not be encoded.");
    }
    // data points into bytes, so the PNG must be copied before bytes is released.
    out.png.assign(data, size);
    g_bytes_unref(bytes);
    out.pixelWidth = gdk_texture_get_width(texture);
    out.pixelHeight = gdk_texture_get_height(texture);
    co_return out;
}

// Two readings are compared without timeOrigin, while the stored context keeps it. Everything else
// in a reading counts, so a scroll, a changed text or an element that moved makes two readings
// differ.
nlohmann::json withoutTimeOrigin(nlohmann::json context) {
    context.erase("timeOrigin");
    return context;
}

// One reading of the capture script: the object it returned, or nothing.
Task<std::optional<nlohmann::json>> readContext(WebKitWebView* view) {
    // A result that is undefined, malformed or not an object becomes nothing, but a script that
    // fails still throws from the awaiter.
    auto text = co_await evaluate(view, OrvexCaptureService::captureScript(), OrvexCaptureService::contentWorld);
    if (!text) co_return std::nullopt;
    auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) co_return std::nullopt;
    co_return parsed;
}

} // namespace

// Ends normally at the limit too, so the caller has to test the size again, as capture and
// snapshot do. Time is counted in steps rather than read from a clock: a limit of 120 ms allows
// sleeps at 0, 50 and 100, about 150 ms in all.
Task<void> OrvexCaptureService::waitForViewport(WebKitWebView* webView, CancellationToken token,
                                                std::chrono::milliseconds limit) {
    ViewRef ref(webView);
    const auto step = std::chrono::milliseconds(50);
    for (auto waited = std::chrono::milliseconds(0); !hasViewport(ref.view) && waited < limit; waited += step) {
        co_await sleepFor(step, token);
    }
}

// Runs in the page's own world, so the script sees the page's variables but not the document ID
// kept in contentWorld. The result is JSON text, or nothing for undefined.
Task<std::optional<std::string>> OrvexCaptureService::evaluateInPage(WebKitWebView* webView, std::string script) {
    ViewRef ref(webView);
    co_return co_await evaluate(ref.view, std::move(script), nullptr);
}

const std::string& OrvexCaptureService::captureScript() {
    // Plants the document ID, then returns one object describing the page. Elements are named by
    // id, then by data-testid, then by a tag path of up to seven levels, such as "body > section >
    // p:nth-of-type(2)" for the second paragraph of the only section. Elements without area or
    // above or below the viewport are skipped, and the list stops at 100. ready needs a complete
    // document, loaded fonts and images with a natural width, so an image that failed to load
    // holds it at false.
    static const std::string script = std::string(documentIDStatement) + R"JS(;
(() => {
  const selector = (e) => {
    if (e.id) return '#' + CSS.escape(e.id);
    const testID = e.getAttribute('data-testid');
    if (testID) return '[data-testid="' + CSS.escape(testID) + '"]';
    const parts = [];
    for (let node = e; node && node !== document.body && parts.length < 7; node = node.parentElement) {
      let part = node.tagName.toLowerCase();
      const parent = node.parentElement;
      if (parent) {
        const same = Array.from(parent.children).filter((c) => c.tagName === node.tagName);
        if (same.length > 1) part += ':nth-of-type(' + (same.indexOf(node) + 1) + ')';
      }
      parts.unshift(part);
    }
    return 'body > ' + parts.join(' > ');
  };
  const elements = [];
  for (const e of document.querySelectorAll('h1,h2,h3,p,button,a,main,section,article,header,[data-testid],.card')) {
    const r = e.getBoundingClientRect();
    if (!r.width || !r.height || r.bottom <= 0 || r.top >= innerHeight) continue;
    const s = getComputedStyle(e);
    const component = e.getAttribute('data-component');
    elements.push({
      selector: selector(e), tag: e.tagName, text: (e.textContent || '').trim().slice(0, 160),
      className: typeof e.className === 'string' ? e.className : '', component: component || null,
      x: r.x, y: r.y, width: r.width, height: r.height,
      styles: { display: s.display, gap: s.gap, gridTemplateColumns: s.gridTemplateColumns, fontSize: s.fontSize,
                fontWeight: s.fontWeight, lineHeight: s.lineHeight, color: s.color, backgroundColor: s.backgroundColor,
                padding: s.padding, borderRadius: s.borderRadius, overflow: s.overflow },
    });
    if (elements.length === 100) break;
  }
  const ready = document.readyState === 'complete' && (!document.fonts || document.fonts.status === 'loaded') &&
    Array.from(document.images).every((i) => i.complete && i.naturalWidth > 0);
  return { documentID: globalThis.__vantoraOrvexDocumentID, url: location.href, timeOrigin: performance.timeOrigin,
           width: innerWidth, height: innerHeight, scrollX: scrollX, scrollY: scrollY, dpr: devicePixelRatio,
           documentWidth: document.documentElement.scrollWidth, ready, elements };
})())JS";
    return script;
}

Task<OrvexCapture> OrvexCaptureService::capture(WebKitWebView* webView, CancellationToken token) {
    token.checkCancellation();
    ViewRef ref(webView);
    if (!hasViewport(webView)) throw OrvexFailure("Frame has no visible viewport.");
    // Sent before the first reading, so that a change it causes in the page falls into the polling
    // and not between the final reading and the screenshot.
    try {
        (void)co_await evaluate(webView,
                                "window.dispatchEvent(new CustomEvent('vt-from-canvas',{detail:{type:'vt-highlight-off'}}));",
                                nullptr);
    } catch (const std::runtime_error&) {
        // A page that refuses the event keeps its highlight; the capture goes on.
    }

    Clock& clock = Clock::current();
    // Covers the polling alone; the screenshot that follows has its own limit.
    const auto deadline = clock.now() + stableDeadline;
    std::string previousSignature;
    bool previousSettled = false;
    std::optional<nlohmann::json> stable;
    while (clock.now() < deadline) {
        token.checkCancellation();
        auto text = co_await evaluate(webView, captureScript(), contentWorld);
        auto context = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        // An undefined or unparsable result ends the capture at once instead of being polled
        // again.
        if (!context.is_object()) throw OrvexFailure("Could not capture the page DOM.");
        const std::string signature = withoutTimeOrigin(context).dump();
        auto ready = context.find("ready");
        // The first reading can never be settled, as there is no earlier signature. At best the
        // second equals the first and is settled, and the third confirms it, so three equal
        // readings are the minimum. Any difference, or a view that is loading, starts the count
        // again.
        const bool settled = !webkit_web_view_is_loading(webView) && ready != context.end() && ready->is_boolean() &&
                             ready->get<bool>() && signature == previousSignature;
        if (settled && previousSettled) {
            stable = std::move(context);
            break;
        }
        previousSettled = settled;
        previousSignature = signature;
        co_await sleepFor(clock, pollInterval, token);
    }
    // The seconds are written out in this sentence, so a change to stableDeadline has to be
    // carried over by hand.
    if (!stable) throw OrvexFailure("Page did not become ready and stable within 15 seconds. Try capture again.");

    auto shot = co_await takeScreenshot(webView, snapshotLimit, token);
    token.checkCancellation();
    // The screenshot is taken between two readings that must be equal. Without this second one,
    // the page could change while WebKit draws and the DOM would describe another state than the
    // picture.
    auto again = co_await readContext(webView);
    if (!again || withoutTimeOrigin(*stable) != withoutTimeOrigin(*again) || webkit_web_view_is_loading(webView)) {
        throw OrvexFailure("Page changed during capture. Try again.");
    }
    OrvexCapture out;
    out.id = newUppercaseUUID();
    out.png = std::move(shot.png);
    out.context = std::move(*stable);
    // Added only after the comparison, since these values are new for each capture and would make
    // the readings differ. captureID is a separate UUID from out.id.
    out.context["captureID"] = newUppercaseUUID();
    out.context["capturedAt"] = isoNow();
    out.context["pixelWidth"] = shot.pixelWidth;
    out.context["pixelHeight"] = shot.pixelHeight;
    co_return out;
}

Task<OrvexCapture> OrvexCaptureService::snapshot(WebKitWebView* webView, CancellationToken token) {
    token.checkCancellation();
    ViewRef ref(webView);
    if (!hasViewport(webView)) throw OrvexFailure("Frame has no visible viewport.");
    // Measured before the wait, as the widget may be resized while the picture is being taken.
    // These are widget units, unlike the texture's pixel size stored beside them.
    const int width = gtk_widget_get_width(GTK_WIDGET(webView));
    const int height = gtk_widget_get_height(GTK_WIDGET(webView));
    auto shot = co_await takeScreenshot(webView, snapshotLimit, token);
    const char* uri = webkit_web_view_get_uri(webView);
    OrvexCapture out;
    out.id = newUppercaseUUID();
    out.png = std::move(shot.png);
    // There is no documentID in this context, so matchesPageState is false for a snapshot on
    // either side.
    out.context = {{"url", uri ? uri : ""}, {"width", width}, {"height", height}, {"pixelWidth", shot.pixelWidth},
                   {"pixelHeight", shot.pixelHeight}, {"capturedAt", isoNow()}};
    co_return out;
}

Task<void> OrvexCaptureService::reload(WebKitWebView* webView, CancellationToken token) {
    ViewRef ref(webView);
    // Reading also plants an ID where none exists, so the old document is marked before the reload
    // and a different ID afterwards can only come from a new document.
    auto readID = [webView]() { return evaluate(webView, documentIDStatement, contentWorld); };
    std::optional<std::string> oldID;
    {
        auto text = co_await readID();
        auto parsed = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        if (parsed.is_string()) oldID = parsed.get<std::string>();
    }
    const char* uri = webkit_web_view_get_uri(webView);
    if (!uri || !*uri) throw OrvexFailure("This frame could not be reloaded.");
    webkit_web_view_reload_bypass_cache(webView);

    Clock& clock = Clock::current();
    const auto deadline = clock.now() + reloadDeadline;
    while (clock.now() < deadline) {
        token.checkCancellation();
        // Sleeps before the first look, which gives the reload time to begin. If the old document
        // still answers, its ID is unchanged and the loop goes on.
        co_await sleepFor(clock, reloadPollInterval, token);
        if (webkit_web_view_is_loading(webView)) continue;
        std::optional<std::string> text;
        try {
            text = co_await readID();
        } catch (const std::runtime_error&) {
            continue;  // a document that cannot run scripts yet
        }
        auto parsed = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        // If no ID could be read before the reload, any ID found now is accepted.
        if (parsed.is_string() && (!oldID || parsed.get<std::string>() != *oldID)) co_return;
    }
    throw OrvexFailure("Reload did not produce a new page. The applied fix is not verified.");
}

// ---------------------------------------------------------------------------------------------
// The record

namespace {

int integerOf(const nlohmann::json& context, const char* key) {
    auto found = context.find(key);
    if (found == context.end() || !found->is_number()) return 0;
    double value = found->get<double>();
    // The bounds keep the cast within the range of a 32-bit int; a value outside them counts as 0,
    // like a missing or non-numeric one. Fractions are cut off, so 812.6 becomes 812.
    if (!std::isfinite(value) || value > 2.0e9 || value < -2.0e9) return 0;
    return static_cast<int>(value);
}

} // namespace

int OrvexCapture::width() const { return integerOf(context, "width"); }
int OrvexCapture::height() const { return integerOf(context, "height"); }

std::string OrvexCapture::dataURL() const {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    std::string out = "data:image/png;base64," + std::string(encoded ? encoded : "");
    g_free(encoded);
    return out;
}

std::string OrvexCapture::contextText() const {
    try {
        // Works on a copy, so context keeps the full address that matchesPageState compares, while
        // the text given to the agent and written by save has the redacted one.
        nlohmann::json copy = context;
        auto url = copy.find("url");
        if (url != copy.end() && url->is_string()) *url = URLRedaction::redact(url->get<std::string>());
        // Strict handling throws on text that is not valid UTF-8, and the whole context then
        // becomes an empty object.
        return copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

bool OrvexCapture::matchesPageState(const OrvexCapture& other) const {
    auto document = context.find("documentID");
    // A capture without a document ID matches nothing, not even itself.
    if (document == context.end() || !document->is_string() || document->get<std::string>().empty()) return false;
    auto otherDocument = other.context.find("documentID");
    if (otherDocument == other.context.end() || *otherDocument != *document) return false;
    auto same = [&](const char* key) {
        auto mine = context.find(key);
        auto theirs = other.context.find(key);
        const bool mineMissing = mine == context.end();
        const bool theirsMissing = theirs == other.context.end();
        // A key missing on both sides counts as equal; missing on one side it counts as a
        // difference.
        if (mineMissing || theirsMissing) return mineMissing == theirsMissing;
        return *mine == *theirs;
    };
    // Sizes are compared as whole numbers but scroll positions exactly: widths 1280 and 1280.4
    // match, scrollY 0 and 0.5 do not. The elements are not compared, so changed styles in the
    // same document still match.
    return same("url") && width() == other.width() && height() == other.height() && same("scrollX") && same("scrollY");
}

void OrvexCapture::save(const std::filesystem::path& folder, const std::string& name) const {
    std::string error;
    // The picture is written first, so a failure here leaves no new JSON file, while a failure on
    // the next line leaves the new PNG in place.
    if (!writeFileAtomically(folder / (name + ".png"), png, 0644, &error)) throw std::runtime_error(error);
    if (!writeFileAtomically(folder / (name + ".json"), contextText(), 0644, &error)) throw std::runtime_error(error);
}

} // namespace vantora
