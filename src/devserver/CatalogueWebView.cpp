#include "devserver/CatalogueWebView.hpp"

#include "devserver/CatalogueProtocol.hpp"
#include "frames/FrameWebView.hpp"
#include "platform/ui/DisplayGL.hpp"

#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <webkit/webkit.h>

namespace vantora {

namespace {

// Runs in the isolated world of the top frame only. What the top frame posts to itself about the
// components it shows ("catalogLoaded") goes to the app with the frame's own address. A
// component is added only when the user clicks (or presses) a button of the page's with
// `data-add`: a trusted event, which no script of the page or of a preview can make; what the
// page posts to ask for one is not handed on.
constexpr const char* bridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.componentCatalog;
  if (!handler) return;
  const send = (body) => handler.postMessage({ frame: String(location.href), body });
  window.addEventListener("message", (event) => {
    if (event.source !== window) return;
    const data = event.data;
    if (data === null || typeof data !== "object" || !Object.prototype.hasOwnProperty.call(data, "componentCatalog")) return;
    const body = data.componentCatalog;
    if (body !== null && typeof body === "object" && body.action === "catalogLoaded") send(body);
  }, true);
  window.addEventListener("click", (event) => {
    if (!event.isTrusted || !(event.target instanceof Element)) return;
    const button = event.target.closest("button[data-add]");
    if (!button || button.disabled) return;
    let url = "";
    try {
      url = new URL(button.dataset.url || "", location.href).href;
    } catch {
      return;
    }
    send({ projectId: button.dataset.project, action: "addComponent", url, name: button.dataset.name, width: 640 });
  }, true);
})();)JS";

// Runs in the isolated world of every embedded frame: what a preview's page says of itself (a
// "vantora-preview" event of its window) goes to the app with the frame's own address, so a
// preview speaks only for itself. Each final state once. "Running" at most once a task, and
// bounded where it enters: a frame has a budget of reports (`burst`, one more every `every` ms)
// and, once it is spent, says it ran at most once an `every`. A preview that runs its code
// hundreds of times a second (timers, message loops, a flood of its own events) so costs the
// page's channel and the app a few reports a second; a preview that starts after a quiet while,
// the one that matters when the page stops answering, is always told at once.
// The address is a preview's own from its first report that names one (a warm page of the
// catalogue names none until it becomes a preview, before that preview's code runs), and stays
// that whatever the page later does to its address; a page that names no preview (a warm page
// running the UI library) has nothing to report.
constexpr const char* reporterScript = R"JS((() => {
  if (window === window.top) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantoraPreview;
  if (!handler) return;
  let bound = null;
  const address = () => {
    if (!bound) {
      const now = String(location.href);
      if (/[?&]id=[0-9a-f]{16}(?:[&#]|$)/.test(now)) bound = now;
    }
    return bound;
  };
  const burst = 32, every = 125;
  let tokens = burst, filled = performance.now();
  let running = false;
  const finals = new Set();
  const allowed = () => {
    const now = performance.now();
    tokens = Math.min(burst, tokens + (now - filled) / every);
    filled = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
  };
  window.addEventListener("vantora-preview", (event) => {
    const frame = address();
    const state = event.detail;
    if (!frame) return;
    if (typeof state !== "string") return;
    if (state === "running") {
      if (running) return;
      running = true;
      queueMicrotask(() => { running = false; });
      if (!allowed()) return;
    } else {
      if (finals.has(state) || finals.size >= 3) return;
      finals.add(state);
    }
    handler.postMessage({ frame, state });
  }, true);
})();)JS";

// A catalogue of a hundred previews of a real UI library stays well under this.
unsigned memoryLimit = 1536;

// Copies every setting that can be written after construction from one settings object to another.
void copySettings(WebKitSettings* from, WebKitSettings* to) {
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(from), &count);
    for (guint i = 0; i < count; ++i) {
        const GParamFlags flags = specs[i]->flags;
        if (!(flags & G_PARAM_READABLE) || !(flags & G_PARAM_WRITABLE) || (flags & G_PARAM_CONSTRUCT_ONLY)) continue;
        GValue value = G_VALUE_INIT;
        g_value_init(&value, specs[i]->value_type);
        g_object_get_property(G_OBJECT(from), specs[i]->name, &value);
        g_object_set_property(G_OBJECT(to), specs[i]->name, &value);
        g_value_unset(&value);
    }
    g_free(specs);
}

// Runs in the isolated world of the top frame on each ping: where each card whose preview is
// drawn (or shows its still) lies whole in view, "id,x,y,width,height;…" in the view's points.
constexpr const char* inViewScript = R"JS((() => {
  const out = [];
  const seen = new Set();
  const add = (li) => {
    if (!li || seen.has(li)) return;
    seen.add(li);
    const place = li.querySelector(".preview");
    if (!place) return;
    const r = place.getBoundingClientRect();
    if (r.width < 1 || r.height < 1 || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return;
    out.push([li.dataset.id, r.left, r.top, r.width, r.height].join(","));
  };
  for (const li of document.querySelectorAll('li.component[data-state="rendered"]')) add(li);
  for (const still of document.querySelectorAll("li.component > img.still")) add(still.parentElement);
  return out.join(";");
})())JS";

// Runs in the isolated world of the top frame of the next page only: lays each card's still
// after its preview's place (the page's style lays it over the place) while the card renders.
constexpr const char* stillsScriptHead = R"JS((() => {
  const stills = )JS";
constexpr const char* stillsScriptTail = R"JS(;
  document.addEventListener("DOMContentLoaded", () => {
    for (const li of document.querySelectorAll("li.component")) {
      const url = stills[li.dataset.id];
      const place = li.querySelector(".preview");
      if (!url || !place || li.dataset.state !== "rendering" || li.querySelector("img.still")) continue;
      const still = document.createElement("img");
      still.className = "still";
      still.alt = "";
      still.src = url;
      place.after(still);
    }
  }, { once: true });
})();)JS";

bool previewID(const std::string& id) {
    return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

struct CatalogueWebViewCallbacks {
    static void messageReceived(WebKitUserContentManager*, JSCValue* value, gpointer data) {
        char* json = value ? jsc_value_to_json(value, 0) : nullptr;
        const std::string text = json ? json : "null";
        g_free(json);
        static_cast<CatalogueWebView*>(data)->received(text);
    }

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        auto* self = static_cast<CatalogueWebView*>(data);
        auto refuse = [&] {
            ++self->refusedNavigations_;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        };
        auto allowed = [&](const char* uri) {
            return uri && !self->destroyed_ && self->allowsMainFrame && self->allowsMainFrame(uri);
        };
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
            if (!allowed(request ? webkit_uri_request_get_uri(request) : nullptr)) return refuse();
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
            if (!allowed(request ? webkit_uri_request_get_uri(request) : nullptr)) return refuse();
            return FALSE;
        }
        default: return FALSE;  // navigations: an embedded frame may load anything
        }
    }

    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<CatalogueWebView*>(data);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->destroyed_ || !self->onProcessDied) return;
        self->onProcessDied(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
    }

    static void previewReported(WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* self = static_cast<CatalogueWebView*>(data);
        std::string frame, state;
        if (self->destroyed_ || !self->onPreviewReport || !CatalogueWebView::readPreviewReport(value, frame, state)) return;
        self->onPreviewReport(frame, state);
    }

    // The Library shows no dialog of a page (alert, confirm, prompt, a page leaving) and prints
    // nothing: confirm and prompt answer as if cancelled.
    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }
    static gboolean print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }
    static gboolean permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    static void processStarting(WebKitWebContext*, gpointer data) { static_cast<WebProcessCPU*>(data)->processStarting(); }

    // A refused or failed page shows no error page of WebKit's.
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) { return TRUE; }
};

CatalogueWebView::CatalogueWebView() {
    contentManager_ = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new_for_world(
        bridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, worldName,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, script);
    webkit_user_script_unref(script);
    const std::string signal = std::string("script-message-received::") + CatalogueProtocol::messageName;
    messageHandlerId_ = g_signal_connect(contentManager_, signal.c_str(),
                                         G_CALLBACK(CatalogueWebViewCallbacks::messageReceived), this);
    webkit_user_content_manager_register_script_message_handler(contentManager_, CatalogueProtocol::messageName,
                                                                worldName);
    // What the previews say of themselves comes on a channel of the isolated world too, from each
    // preview's own frame: a message on it leaves the process at once, even when the script that
    // sent it never ends.
    const std::string previewSignal = std::string("script-message-received::") + previewChannel;
    previewHandlerId_ = g_signal_connect(contentManager_, previewSignal.c_str(),
                                         G_CALLBACK(CatalogueWebViewCallbacks::previewReported), this);
    webkit_user_content_manager_register_script_message_handler(contentManager_, previewChannel, worldName);
    addPreviewReporter(contentManager_);
    // The catalogue's pages run the project's components: a web process of their own, ended when
    // it grows past the memory limit (checked every second) instead of growing without end.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, memoryLimit);
    webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    watchProcessStarts(context_, cpu_);
    webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "network-session", webkit_network_session_get_default(),
                                            "user-content-manager", contentManager_, "settings", settings(),
                                            nullptr));
    g_object_ref_sink(webView_);
    policyHandlerId_ =
        g_signal_connect(webView_, "decide-policy", G_CALLBACK(CatalogueWebViewCallbacks::decidePolicy), this);
    failedHandlerId_ = g_signal_connect(webView_, "load-failed", G_CALLBACK(CatalogueWebViewCallbacks::loadFailed), this);
    terminatedHandlerId_ = g_signal_connect(webView_, "web-process-terminated",
                                            G_CALLBACK(CatalogueWebViewCallbacks::processTerminated), this);
    refuseDialogs(webView_);
    widget_ = Glib::wrap(GTK_WIDGET(webView_));
}

void CatalogueWebView::refuseDialogs(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(CatalogueWebViewCallbacks::scriptDialog), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(CatalogueWebViewCallbacks::print), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(CatalogueWebViewCallbacks::permission), nullptr);
}

void CatalogueWebView::addPreviewReporter(WebKitUserContentManager* manager) {
    WebKitUserScript* script = webkit_user_script_new_for_world(reporterScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, worldName,
                                                                nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void CatalogueWebView::watchProcessStarts(WebKitWebContext* context, WebProcessCPU& cpu) {
    g_signal_connect(context, "initialize-web-process-extensions", G_CALLBACK(CatalogueWebViewCallbacks::processStarting),
                     &cpu);
}

CatalogueWebView::~CatalogueWebView() {
    destroy();
    if (widget_ && widget_->get_parent()) widget_->unparent();
    if (webView_) {
        if (policyHandlerId_) g_signal_handler_disconnect(webView_, policyHandlerId_);
        if (failedHandlerId_) g_signal_handler_disconnect(webView_, failedHandlerId_);
        if (terminatedHandlerId_) g_signal_handler_disconnect(webView_, terminatedHandlerId_);
        g_object_unref(webView_);
    }
    if (contentManager_) g_object_unref(contentManager_);
    if (context_) {
        g_signal_handlers_disconnect_by_data(context_, &cpu_);
        g_object_unref(context_);
    }
}

void CatalogueWebView::received(const std::string& json) {
    if (destroyed_ || !onMessage) return;
    auto parsed = JSONValue::parse(json);
    if (!parsed) return;
    const JSONValue* frame = parsed->find("frame");
    const JSONValue* body = parsed->find("body");
    if (!frame || !frame->asString() || !body) return;
    onMessage(*frame->asString(), *body);
}

void CatalogueWebView::startProcess() {
    if (destroyed_ || loadNumber_ > 0) return;
    webkit_web_view_load_uri(webView_, "about:blank");
}

void CatalogueWebView::load(const std::string& address, std::chrono::milliseconds timeout) {
    if (destroyed_) return;
    const std::uint64_t number = ++loadNumber_;
    webkit_web_view_load_uri(webView_, address.c_str());
    [](CatalogueWebView* self, Lifetime::Weak alive, std::uint64_t load, std::chrono::milliseconds wait) -> Task<void> {
        co_await sleepFor(wait);
        if (alive && !self->destroyed_ && self->loadNumber_ == load && webkit_web_view_is_loading(self->webView_))
            webkit_web_view_stop_loading(self->webView_);
    }(this, lifetime_.weak(), number, timeout)
                                                                                                          .detach();
}

bool CatalogueWebView::readPreviewReport(JSCValue* value, std::string& frame, std::string& state) {
    if (!value || !jsc_value_is_object(value)) return false;
    auto read = [&](const char* key, std::string& out) {
        JSCValue* field = jsc_value_object_get_property(value, key);
        const bool ok = field && jsc_value_is_string(field);
        if (ok) {
            char* text = jsc_value_to_string(field);
            out = text ? text : "";
            g_free(text);
        }
        if (field) g_object_unref(field);
        return ok;
    };
    return read("frame", frame) && frame.size() <= 4096 && read("state", state) && state.size() <= 64;
}

void CatalogueWebView::ping(WebKitWebView* view, std::function<void()> answered) {
    if (!view) return;
    webkit_web_view_evaluate_javascript(
        view, "1", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) {
                g_error_free(error);
                return;
            }
            if (*callback) (*callback)();
        },
        new std::function<void()>(std::move(answered)));
}

void CatalogueWebView::ping(std::function<void()> answered) {
    if (webView_ && !destroyed_) ping(webView_, std::move(answered));
}

void CatalogueWebView::pingPage(std::function<void()> answered) {
    if (!webView_ || destroyed_) return;
    struct Ask {
        CatalogueWebView* self;
        Lifetime::Weak alive;
        std::uint64_t load;
        std::function<void()> answered;
    };
    webkit_web_view_evaluate_javascript(
        webView_, inViewScript, -1, worldName, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                g_error_free(error);
                if (value) g_object_unref(value);
                return;
            }
            if (ask->alive && !ask->self->destroyed_ && ask->self->loadNumber_ == ask->load && value &&
                jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                std::vector<CardInView> cards;
                std::string all = text ? text : "";
                g_free(text);
                std::size_t from = 0;
                while (from < all.size() && cards.size() < 256) {
                    const std::size_t end = std::min(all.find(';', from), all.size());
                    const std::string entry = all.substr(from, end - from);
                    from = end + 1;
                    CardInView card;
                    char id[17] = {};
                    if (std::sscanf(entry.c_str(), "%16[0-9a-f],%lf,%lf,%lf,%lf", id, &card.x, &card.y, &card.width,
                                    &card.height) != 5)
                        continue;
                    card.id = id;
                    if (previewID(card.id)) cards.push_back(std::move(card));
                }
                ask->self->inView_ = std::move(cards);
            }
            if (value) g_object_unref(value);
            if (ask->answered) ask->answered();
        },
        new Ask{this, lifetime_.weak(), loadNumber_, std::move(answered)});
}

std::map<std::string, std::string> CatalogueWebView::stills() {
    std::map<std::string, std::string> kept;
    if (!webView_ || destroyed_ || inView_.empty()) return kept;
    GtkWidget* raw = GTK_WIDGET(webView_);
    const int width = gtk_widget_get_width(raw), height = gtk_widget_get_height(raw);
    GtkNative* native = gtk_widget_get_native(raw);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!gtk_widget_get_mapped(raw) || width <= 0 || height <= 0 || !renderer || !gsk_renderer_is_realized(renderer))
        return kept;
    // What the view shows now: WebKit's last picture of the page, which a stuck process no longer
    // changes.
    GdkPaintable* paintable = gtk_widget_paintable_new(raw);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return kept;
    const float scale = static_cast<float>(std::max(1, gtk_widget_get_scale_factor(raw)));
    GskTransform* by = scale != 1 ? gsk_transform_scale(nullptr, scale, scale) : nullptr;
    GskRenderNode* drawn = by ? gsk_transform_node_new(node, by) : gsk_render_node_ref(node);
    if (by) gsk_transform_unref(by);
    gsk_render_node_unref(node);
    for (const CardInView& card : inView_) {
        if (card.x < 0 || card.y < 0 || card.x + card.width > width || card.y + card.height > height) continue;
        const graphene_rect_t viewport = GRAPHENE_RECT_INIT(
            std::round(static_cast<float>(card.x) * scale), std::round(static_cast<float>(card.y) * scale),
            std::round(static_cast<float>(card.width) * scale), std::round(static_cast<float>(card.height) * scale));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, drawn, &viewport);
        if (!texture) continue;
        GBytes* png = gdk_texture_save_to_png_bytes(texture);
        g_object_unref(texture);
        if (!png) continue;
        gsize size = 0;
        const auto* bytes = static_cast<const guchar*>(g_bytes_get_data(png, &size));
        gchar* base64 = g_base64_encode(bytes, size);
        kept[card.id] = std::string("data:image/png;base64,") + base64;
        g_free(base64);
        g_bytes_unref(png);
    }
    gsk_render_node_unref(drawn);
    return kept;
}

void CatalogueWebView::keepStills(const std::map<std::string, std::string>& stills) {
    dropStillsScript();
    inView_.clear();
    if (destroyed_ || stills.empty()) return;
    std::string json = "{";
    for (const auto& [id, address] : stills) {
        if (!previewID(id)) continue;
        // The id is hexadecimal and the address base64: nothing in either needs escaping.
        json += (json.size() > 1 ? ",\"" : "\"") + id + "\":\"" + address + "\"";
    }
    json += "}";
    const std::string source = stillsScriptHead + json + stillsScriptTail;
    stillsScript_ = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, worldName, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, stillsScript_);
    // The document made by the next load has the script from its start: it goes once that load
    // has committed.
    loadChangedId_ = g_signal_connect(webView_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                          if (event == WEBKIT_LOAD_COMMITTED) static_cast<CatalogueWebView*>(data)->dropStillsScript();
                                      }),
                                      this);
}

void CatalogueWebView::dropStillsScript() {
    if (loadChangedId_ && webView_) g_signal_handler_disconnect(webView_, loadChangedId_);
    loadChangedId_ = 0;
    if (stillsScript_) {
        if (contentManager_) webkit_user_content_manager_remove_script(contentManager_, stillsScript_);
        webkit_user_script_unref(stillsScript_);
        stillsScript_ = nullptr;
    }
}

WebKitSettings* CatalogueWebView::settings() {
    static WebKitSettings* settings = [] {
        WebKitSettings* hardened = FrameWebView::hardenedSettings();
        if (!DisplayGL::rendersInSoftware()) return hardened;
        // Composited, every change of the page (a preview that loads in a frame out of view
        // included) becomes a new picture of the whole view, which GTK draws again through the
        // software rasteriser on this thread, the one that answers each preview's navigation.
        // Painted on the CPU, only what changed in view is painted and handed over.
        WebKitSettings* cpu = webkit_settings_new();
        copySettings(hardened, cpu);
        webkit_settings_set_hardware_acceleration_policy(cpu, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        return cpu;
    }();
    return settings;
}

void CatalogueWebView::setMemoryLimitMB(unsigned megabytes) { memoryLimit = megabytes; }

unsigned CatalogueWebView::memoryLimitMB() { return memoryLimit; }

void CatalogueWebView::terminateWebProcess() {
    if (webView_ && !destroyed_) webkit_web_view_terminate_web_process(webView_);
}

void CatalogueWebView::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    dropStillsScript();
    onMessage = {};
    onPreviewReport = {};
    onProcessDied = {};
    allowsMainFrame = {};
    ++loadNumber_;
    if (webView_) webkit_web_view_stop_loading(webView_);
    if (contentManager_) {
        if (messageHandlerId_) g_signal_handler_disconnect(contentManager_, messageHandlerId_);
        messageHandlerId_ = 0;
        webkit_user_content_manager_unregister_script_message_handler(contentManager_, CatalogueProtocol::messageName,
                                                                      worldName);
        if (previewHandlerId_) g_signal_handler_disconnect(contentManager_, previewHandlerId_);
        previewHandlerId_ = 0;
        webkit_user_content_manager_unregister_script_message_handler(contentManager_, previewChannel, worldName);
    }
}

} // namespace vantora
