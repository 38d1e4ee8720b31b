#include "frames/FrameWebView.hpp"

#include "frames/FrameURLPolicy.hpp"
#include "frames/PageMessages.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <webkit/webkit.h>

#include <cmath>

namespace vantora {

namespace {

constexpr const char* selfKey = "vantora-frame-web-view";

GQuark gitHubErrorDomain() { return g_quark_from_static_string("Vantora.GitHubFrame"); }

// The bridge script's template, read once from the resources folder.
const std::optional<std::string>& resourceScriptTemplate() {
    static const std::optional<std::string> text = []() -> std::optional<std::string> {
        auto dir = Paths::resourcesDir();
        if (!dir) return std::nullopt;
        return PageMessages::readBridgeScriptTemplate(*dir);
    }();
    return text;
}

FrameWebView::GitHubHandlerFactory& gitHubHandlerFactory() {
    static FrameWebView::GitHubHandlerFactory factory;
    return factory;
}

void answerGitHubRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    FrameWebView* owner = view ? FrameWebView::fromWebView(view) : nullptr;
    if (owner && !owner->gitHubHandler && gitHubHandlerFactory()) {
        owner->gitHubHandler = gitHubHandlerFactory()(owner->requestedAddress());
    }
    if (owner && owner->gitHubHandler) {
        owner->gitHubHandler(request);
        return;
    }
    GError* error = g_error_new_literal(gitHubErrorDomain(), 1, std::string(FrameWebView::gitHubUnavailableText).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

} // namespace

// The C callbacks, with access to the view's private members.
struct FrameWebViewCallbacks {
    static void messageReceived(WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* self = static_cast<FrameWebView*>(data);
        char* json = value ? jsc_value_to_json(value, 0) : nullptr;
        const std::string text = json ? json : "null";
        g_free(json);
        self->receive(text);
    }

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            // WebKitGTK does not say here which frame navigates. A new window counts as the
            // main frame; any other navigation gets the child-frame rule now (never a file) and
            // the main-frame rule when its response arrives, where the frame is known.
            const bool mainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
            if (!FrameURLPolicy::allowsNavigation(uri ? uri : "", mainFrame)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            const bool mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
            if (!FrameURLPolicy::allowsNavigation(uri ? uri : "", mainFrame)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // A page never saves files: what cannot be shown is not downloaded either.
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        default: return FALSE;
        }
    }

    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<FrameWebView*>(data)->processEnded();
    }

    // A frame the Library added whose helper does not answer (the project was opened again, the
    // Library is closed) says what to do instead of showing WebKit's network error.
    static gboolean loadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
        if (!uri || !error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            error->domain == WEBKIT_POLICY_ERROR || !FrameURLPolicy::isLibraryComponentAddress(uri))
            return FALSE;
        webkit_web_view_load_alternate_html(view, FrameURLPolicy::libraryComponentUnavailableHTML().c_str(), uri, nullptr);
        return TRUE;
    }

    static void uriChanged(WebKitWebView*, GParamSpec*, gpointer data) { static_cast<FrameWebView*>(data)->addressChanged(); }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        static_cast<FrameWebView*>(data)->loadEvent(static_cast<int>(event));
    }

    static void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> context(static_cast<std::string*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
            Log::bridge().error("dispatch[%{public}s] evaluateJavaScript failed: %{public}s", {*context, error->message});
            g_error_free(error);
        }
        if (value) g_object_unref(value);
    }
};

void FrameWebView::setGitHubHandlerFactory(GitHubHandlerFactory factory) { gitHubHandlerFactory() = std::move(factory); }

WebKitSettings* FrameWebView::hardenedSettings() {
    static WebKitSettings* settings = [] {
        WebKitSettings* s = webkit_settings_new();
        webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
        webkit_settings_set_enable_developer_extras(s, FALSE);
        return s;
    }();
    return settings;
}

WebKitWebContext* FrameWebView::sharedContext() {
    static WebKitWebContext* context = [] {
        WebKitWebContext* c = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(c, std::string(gitHubScheme).c_str(), answerGitHubRequest, nullptr,
                                               nullptr);
        return c;
    }();
    return context;
}

FrameWebView::FrameWebView() { build(resourceScriptTemplate(), nullptr); }

FrameWebView::FrameWebView(WebKitWebView* relatedView) { build(resourceScriptTemplate(), relatedView); }

FrameWebView::FrameWebView(std::optional<std::string> scriptTemplate, WebKitWebView* relatedView) {
    build(std::move(scriptTemplate), relatedView);
}

void FrameWebView::build(std::optional<std::string> scriptTemplate, WebKitWebView* relatedView) {
    contentManager_ = webkit_user_content_manager_new();
    std::optional<std::string> source;
    if (auto token = PageMessages::newBridgeToken()) {
        token_ = *token;
        if (scriptTemplate) source = PageMessages::bridgeScriptSource(*scriptTemplate, token_);
    }
    if (source) {
        WebKitUserScript* script =
            webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(contentManager_, script);
        webkit_user_script_unref(script);
        const std::string handler(PageMessages::handlerName);
        messageHandlerId_ = g_signal_connect(contentManager_, ("script-message-received::" + handler).c_str(),
                                             G_CALLBACK(FrameWebViewCallbacks::messageReceived), this);
        hasBridge_ = webkit_user_content_manager_register_script_message_handler(contentManager_, handler.c_str(),
                                                                                 nullptr);
    }
    if (!hasBridge_) Log::bridge().error("page bridge unavailable: the bridge script could not be prepared");

    createWebKitView(relatedView);
}

void FrameWebView::createWebKitView(WebKitWebView* relatedView) {
    // A related view shares the other view's web process and takes its context and session
    // (the shared ones: every frame's view is made here); the content manager, and with it the
    // token and the message handler, stays this view's own.
    related_ = relatedView != nullptr;
    // Which web process the view starts in: the related view's, else a new one.
    static std::uint64_t nextProcessGroup = 1;
    const FrameWebView* relatedPage = relatedView ? fromWebView(relatedView) : nullptr;
    processGroup_ = relatedPage ? relatedPage->processGroup_ : nextProcessGroup++;
    if (relatedView) {
        webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relatedView,
                                                "user-content-manager", contentManager_, "settings",
                                                hardenedSettings(), nullptr));
    } else {
        webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(),
                                                "network-session", webkit_network_session_get_default(),
                                                "user-content-manager", contentManager_, "settings",
                                                hardenedSettings(), nullptr));
    }
    g_object_ref_sink(webView_);
    g_object_set_data(G_OBJECT(webView_), selfKey, this);
    policyHandlerId_ = g_signal_connect(webView_, "decide-policy", G_CALLBACK(FrameWebViewCallbacks::decidePolicy), this);
    loadHandlerId_ = g_signal_connect(webView_, "load-changed", G_CALLBACK(FrameWebViewCallbacks::loadChanged), this);
    g_signal_connect(webView_, "load-failed", G_CALLBACK(FrameWebViewCallbacks::loadFailed), nullptr);
    uriHandlerId_ = g_signal_connect(webView_, "notify::uri", G_CALLBACK(FrameWebViewCallbacks::uriChanged), this);
    terminatedHandlerId_ = g_signal_connect(webView_, "web-process-terminated",
                                            G_CALLBACK(FrameWebViewCallbacks::processTerminated), this);
}

FrameWebView::~FrameWebView() {
    destroy();
    if (webView_) g_object_unref(webView_);
    if (contentManager_) g_object_unref(contentManager_);
}

GtkWidget* FrameWebView::widget() const { return GTK_WIDGET(webView_); }

FrameWebView* FrameWebView::fromWebView(WebKitWebView* view) {
    return view ? static_cast<FrameWebView*>(g_object_get_data(G_OBJECT(view), selfKey)) : nullptr;
}

void FrameWebView::receive(const std::string& json) {
    ++received_;
    if (destroyed_) return;
    auto body = PageMessages::bodyFromJSON(json);
    if (!body) return;  // unreadable: dropped silently
    auto message = PageMessages::read(*body, token_);
    if (!message) return;
    ++accepted_;
    if (onMessage) onMessage(*message);
}

void FrameWebView::addressChanged() {
    // The page's own "vt-nav" can arrive before the view's address has changed (going back in a
    // single-page app: the popstate runs in the page first), and a page restored from the
    // back/forward cache runs no script again: the view's own address change reports the
    // navigation as well, so the title always ends on the address the view shows.
    if (destroyed_ || !onMessage) return;
    const auto address = currentAddress();
    if (!address || *address == lastReportedAddress_) return;
    lastReportedAddress_ = *address;
    onMessage(PageNav{});
}

void FrameWebView::processEnded() {
    if (destroyed_) return;
    cancelLoadTimeout();
    processTerminated_ = true;
    committedSite_.clear();
    if (onProcessTerminated) onProcessTerminated();
}

std::string FrameWebView::siteOf(std::string_view address) {
    GUri* uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string site;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && *host && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0)) {
        const bool secure = g_ascii_strcasecmp(scheme, "https") == 0;
        const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : (secure ? 443 : 80);
        char* lowerHost = g_ascii_strdown(host, -1);
        site = std::string(secure ? "https" : "http") + "://" + lowerHost + ":" + std::to_string(port);
        g_free(lowerHost);
    }
    g_uri_unref(uri);
    return site;
}

std::string FrameWebView::site() const {
    if (auto current = currentAddress(); current && *current != "about:blank") return siteOf(*current);
    return siteOf(requestedAddress_);
}

FrameWebView::LoadResult FrameWebView::loadAddress(std::string_view address) {
    auto allowed = FrameURLPolicy::allowedURL(address);
    if (!allowed) {
        loadUnsupported(address);
        return LoadResult::unsupported;
    }
    if (destroyed_) return LoadResult::address;
    requestedAddress_ = *allowed;
    if (holding_) {
        heldLoad_ = true;
    } else {
        startRequest(requestedAddress_);
    }
    armLoadTimeout();
    return LoadResult::address;
}

void FrameWebView::startRequest(const std::string& address) {
    if (swallowRelatedLoads_ && related_) return;
    WebKitURIRequest* request = webkit_uri_request_new(address.c_str());
    webkit_web_view_load_request(webView_, request);
    g_object_unref(request);
}

void FrameWebView::startHeldLoad() {
    holding_ = false;
    if (!heldLoad_) return;
    heldLoad_ = false;
    // The time-out runs from the request (armed by loadAddress), not from here.
    if (!destroyed_ && !requestedAddress_.empty()) startRequest(requestedAddress_);
}

GtkWidget* FrameWebView::replaceWebView(WebKitWebView* relatedView) {
    if (destroyed_ || !webView_) return widget();
    WebKitWebView* old = webView_;
    // The new view is drawn at the old one's render factor, so its page keeps the same CSS size.
    const double factor = webkit_web_view_get_zoom_level(old);
    webkit_web_view_stop_loading(old);
    releaseWebView();
    createWebKitView(relatedView);
    if (factor != 1) webkit_web_view_set_zoom_level(webView_, factor);
    // The old view's parent holds it until the caller puts the new one in its place.
    g_object_unref(old);
    processTerminated_ = false;
    committedSite_.clear();
    requestStarted_ = requestCommitted_ = false;
    return widget();
}

void FrameWebView::releaseWebView() {
    if (!webView_) return;
    if (policyHandlerId_) g_signal_handler_disconnect(webView_, policyHandlerId_);
    if (loadHandlerId_) g_signal_handler_disconnect(webView_, loadHandlerId_);
    if (uriHandlerId_) g_signal_handler_disconnect(webView_, uriHandlerId_);
    if (terminatedHandlerId_) g_signal_handler_disconnect(webView_, terminatedHandlerId_);
    g_object_set_data(G_OBJECT(webView_), selfKey, nullptr);
    policyHandlerId_ = loadHandlerId_ = terminatedHandlerId_ = uriHandlerId_ = 0;
}

void FrameWebView::loadHTML(const std::string& html) {
    if (destroyed_) return;
    holding_ = heldLoad_ = false;
    cancelLoadTimeout();
    requestedAddress_.clear();
    webkit_web_view_load_html(webView_, html.c_str(), nullptr);
}

void FrameWebView::loadUnsupported(std::string_view address) { loadHTML(FrameURLPolicy::unsupportedHTML(address)); }

void FrameWebView::loadImage(std::string_view dataURL) { loadHTML(FrameURLPolicy::imageHTML(dataURL)); }

void FrameWebView::goBack() {
    if (!destroyed_) webkit_web_view_go_back(webView_);
}

void FrameWebView::reload() {
    if (!destroyed_) webkit_web_view_reload(webView_);
}

void FrameWebView::stopLoading() {
    holding_ = heldLoad_ = false;
    cancelLoadTimeout();
    if (webView_) webkit_web_view_stop_loading(webView_);
}

bool FrameWebView::isLoading() const { return heldLoad_ || (webView_ && webkit_web_view_is_loading(webView_)); }

std::optional<std::string> FrameWebView::currentAddress() const {
    const char* uri = webView_ ? webkit_web_view_get_uri(webView_) : nullptr;
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

void FrameWebView::setRenderFactor(double factor) {
    if (!webView_ || !std::isfinite(factor) || factor <= 0) return;
    if (webkit_web_view_get_zoom_level(webView_) != factor) webkit_web_view_set_zoom_level(webView_, factor);
}

double FrameWebView::renderFactor() const { return webView_ ? webkit_web_view_get_zoom_level(webView_) : 1; }

bool FrameWebView::dispatch(const JSONValue& payload, std::string_view context) {
    auto script = PageMessages::buildEventScript(payload, WebChannel::fromCanvas, context);
    if (!script) return false;
    if (destroyed_) return false;
    // No world name: the page's default world, where the bridge script listens.
    webkit_web_view_evaluate_javascript(webView_, script->c_str(), static_cast<gssize>(script->size()), nullptr,
                                        nullptr, nullptr, FrameWebViewCallbacks::evaluated,
                                        new std::string(context));
    return true;
}

void FrameWebView::armLoadTimeout() {
    cancelLoadTimeout();
    // The request's own start and end are told apart from those of the load it replaces: the
    // replaced load fails and finishes after this request was made, before this one starts.
    requestStarted_ = false;
    requestCommitted_ = false;
    timeoutClock_ = &Clock::current();
    timeoutTimer_ = timeoutClock_->schedule(std::chrono::seconds(loadTimeoutSeconds), [this, alive = lifetime_.weak()] {
        if (!alive) return;
        timeoutClock_ = nullptr;
        timeoutTimer_ = 0;
        loadTimedOut();
    });
}

void FrameWebView::cancelLoadTimeout() {
    if (timeoutTimer_ && timeoutClock_) timeoutClock_->cancel(timeoutTimer_);
    timeoutClock_ = nullptr;
    timeoutTimer_ = 0;
    stopWhenStarted_ = false;
}

void FrameWebView::loadTimedOut() {
    if (destroyed_ || !webView_) return;
    // WebKit reports a requested load as loading at once, but a stop that arrives before the
    // load has started in the web process is lost (and the load then runs on unstopped): a load
    // that has not started yet is stopped as soon as it starts.
    if (requestStarted_) {
        webkit_web_view_stop_loading(webView_);
    } else {
        stopWhenStarted_ = true;
    }
}

void FrameWebView::loadEvent(int event) {
    switch (static_cast<WebKitLoadEvent>(event)) {
    case WEBKIT_LOAD_STARTED:
        requestStarted_ = true;
        if (stopWhenStarted_) {
            stopWhenStarted_ = false;
            webkit_web_view_stop_loading(webView_);
        }
        break;
    case WEBKIT_LOAD_COMMITTED:
        requestCommitted_ = true;
        if (auto current = currentAddress()) committedSite_ = siteOf(*current);
        if (processTerminated_) {
            processTerminated_ = false;
            if (onPageRestored) onPageRestored();
        }
        if (onLoadSettled) onLoadSettled();
        break;
    case WEBKIT_LOAD_FINISHED:
        // Only the requested load's end cancels its time-out.
        if (requestStarted_) cancelLoadTimeout();
        if (onLoadSettled) onLoadSettled();
        break;
    default: break;
    }
}

void FrameWebView::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    holding_ = heldLoad_ = false;
    cancelLoadTimeout();
    onMessage = {};
    gitHubHandler = {};
    if (webView_) webkit_web_view_stop_loading(webView_);
    releaseWebView();
    onProcessTerminated = {};
    onPageRestored = {};
    onLoadSettled = {};
    if (contentManager_) {
        if (messageHandlerId_) g_signal_handler_disconnect(contentManager_, messageHandlerId_);
        if (hasBridge_) {
            webkit_user_content_manager_unregister_script_message_handler(
                contentManager_, std::string(PageMessages::handlerName).c_str(), nullptr);
        }
    }
    messageHandlerId_ = 0;
}

} // namespace vantora
