/*
 * Renders a handful of previews in a web view with its own web context and turns what WebKit
 * signals into two callbacks: a preview's report and the unexpected death of the process. The
 * constructor wires the message channel, memory limit, process watching and signal handlers first
 * and starts the load last. From then on the static handlers receive the object as their raw data
 * pointer. Ending the check sets a flag that silences those handlers before the process is killed,
 * and destruction ends the check first, then detaches the handlers and drops the references.
 */
#include "devserver/PreviewCheckView.hpp"

#include "devserver/CatalogueProtocol.hpp"
#include "devserver/CatalogueWebView.hpp"

#include <gtkmm/widget.h>
#include <algorithm>
#include <webkit/webkit.h>

namespace vantora {

struct PreviewCheckCallbacks {
    static void messageReceived(WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* self = static_cast<PreviewCheckView*>(data);
        std::string frame, state;
        // Messages that cannot be read as a preview report are dropped, as is anything arriving
        // after end().
        if (self->ended_ || !self->onReported || !CatalogueWebView::readPreviewReport(value, frame, state)) return;
        // The reporting frame identifies the preview; a frame that maps to none on this origin is
        // ignored.
        if (const auto id = CatalogueProtocol::previewOfFrame(frame, self->origin_)) self->onReported(*id, state);
    }

    // Returning TRUE means the decision was made here, FALSE leaves it to WebKit's default. New
    // windows are refused outright. The main frame is judged at the response stage, so the address
    // tested is the one reached after redirects; responses for subframes pass through.
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        auto* self = static_cast<PreviewCheckView*>(data);
        WebKitURIRequest* request = nullptr;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        request = webkit_response_policy_decision_get_request(response);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // A response without a request or address falls through to the refusal below.
        if (uri && CatalogueProtocol::allowsMainFrameNavigation(uri, self->origin_)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<PreviewCheckView*>(data);
        // A termination requested through the API is the one end() makes, so it is not reported as
        // a death.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->ended_ || !self->onProcessDied) return;
        self->onProcessDied(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
    }

    // TRUE stops WebKit from loading its own error page in place of the failed one.
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) { return TRUE; }
};

PreviewCheckView::PreviewCheckView(std::string origin, const std::string& address) : origin_(std::move(origin)) {
    contentManager_ = webkit_user_content_manager_new();
    const std::string signal = std::string("script-message-received::") + CatalogueWebView::previewChannel;
    // Connected before the channel is registered, so that no message can arrive without a
    // listener.
    messageHandlerId_ =
        g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(PreviewCheckCallbacks::messageReceived), this);
    webkit_user_content_manager_register_script_message_handler(contentManager_, CatalogueWebView::previewChannel,
                                                                CatalogueWebView::worldName);
    CatalogueWebView::addPreviewReporter(contentManager_);
    // A context of its own: its web process runs these previews and nothing else, and is ended when
    // it grows past the memory limit (checked every second).
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, memoryLimitMB());
    webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
    // The threshold is a fraction of the limit: at 1.0, a limit of 256 MB ends the process at 256
    // MB, not earlier.
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    // The context keeps its own copy of these settings, so this one is freed here.
    webkit_memory_pressure_settings_free(memory);
    // Set up before the view exists, so that the start of its process is not missed.
    CatalogueWebView::watchProcessStarts(context_, cpu_);
    webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session",
                                            webkit_network_session_get_default(), "user-content-manager",
                                            contentManager_, "settings", CatalogueWebView::settings(), nullptr));
    // Turns the floating reference into one owned here, so the view outlives removal from its
    // parent until the destructor releases it.
    g_object_ref_sink(webView_);
    policyHandlerId_ = g_signal_connect(webView_, "decide-policy", G_CALLBACK(PreviewCheckCallbacks::decidePolicy), this);
    failedHandlerId_ = g_signal_connect(webView_, "load-failed", G_CALLBACK(PreviewCheckCallbacks::loadFailed), this);
    terminatedHandlerId_ = g_signal_connect(webView_, "web-process-terminated",
                                            G_CALLBACK(PreviewCheckCallbacks::processTerminated), this);
    CatalogueWebView::refuseDialogs(webView_);
    widget_ = Glib::wrap(GTK_WIDGET(webView_));
    widget_->set_size_request(1, 1);
    // One pixel in the shown window must take neither clicks nor keyboard focus.
    widget_->set_can_target(false);
    widget_->set_focusable(false);
    webkit_web_view_load_uri(webView_, address.c_str());
}

// Four checks at once beside the page: together no more than the page's own limit (a check of one
// healthy preview holds about 40 MB), but never so little that a check of a few cannot load.
unsigned PreviewCheckView::memoryLimitMB() { return std::max(CatalogueWebView::memoryLimitMB() / 4, 256u); }

// After end() the request is dropped and `answered` is not called.
void PreviewCheckView::ping(std::function<void()> answered) {
    if (!ended_) CatalogueWebView::ping(webView_, std::move(answered));
}

void PreviewCheckView::end() {
    if (ended_) return;
    // Set before the process is terminated, because that termination raises the signal
    // processTerminated listens to.
    ended_ = true;
    onReported = {};
    onProcessDied = {};
    // A preview that loops forever answers nothing: its process is ended, not asked to close.
    if (webView_) webkit_web_view_terminate_web_process(webView_);
}

PreviewCheckView::~PreviewCheckView() {
    end();
    // The widget leaves its parent while the reference held here still keeps it alive.
    if (widget_ && widget_->get_parent()) widget_->unparent();
    if (webView_) {
        // The handlers hold a raw pointer to this object, and others may still hold references to
        // the view, so they are disconnected explicitly.
        g_signal_handler_disconnect(webView_, policyHandlerId_);
        g_signal_handler_disconnect(webView_, failedHandlerId_);
        g_signal_handler_disconnect(webView_, terminatedHandlerId_);
        g_object_unref(webView_);
    }
    if (contentManager_) {
        webkit_user_content_manager_unregister_script_message_handler(contentManager_, CatalogueWebView::previewChannel,
                                                                      CatalogueWebView::worldName);
        g_signal_handler_disconnect(contentManager_, messageHandlerId_);
        g_object_unref(contentManager_);
    }
    if (context_) {
        // No handler id was kept for the context; its handlers are found by their data pointer,
        // the `cpu_` member that is about to be destroyed.
        g_signal_handlers_disconnect_by_data(context_, &cpu_);
        g_object_unref(context_);
    }
}

} // namespace vantora
