#pragma once
// One preview of the Library rendered alone, in a web process of its own, to find out whether it
// is the one that stops the catalogue page: a web view of one pixel, with nothing to see (the
// owner places it in the shown Library so that its page runs as a shown one does: frames drawn,
// timers at full rate), with a web context of its own, so that nothing else runs in its process and the memory limit ends only this process.
// It reports when the preview page says how its component went (rendered, or its build or render
// error) and when its process dies by itself. Its main frame stays on the preview's origin.
// Main thread only.

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;

namespace Gtk {
class Widget;
}

namespace vantora {

class PreviewCheckView {
public:
    static constexpr const char* worldName = "vantora-preview-check";
    static constexpr const char* messageName = "previewCheck";

    // `origin` is the catalogue's ("http://127.0.0.1:<port>"); `address` the preview's page.
    PreviewCheckView(std::string origin, const std::string& address);
    ~PreviewCheckView();
    PreviewCheckView(const PreviewCheckView&) = delete;
    PreviewCheckView& operator=(const PreviewCheckView&) = delete;

    // The preview page reported its outcome ("rendered", "build-error", "render-error").
    std::function<void(const std::string& state)> onReported;
    // The process died by itself: `overMemory` when it went past the memory limit.
    std::function<void(bool overMemory)> onProcessDied;

    // Ends the web process (no onProcessDied) and forgets the callbacks. Safe to call twice.
    void end();

    WebKitWebView* webView() const { return webView_; }
    Gtk::Widget& widget() const { return *widget_; }

private:
    friend struct PreviewCheckCallbacks;

    std::string origin_;
    WebKitUserContentManager* contentManager_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* webView_ = nullptr;
    Gtk::Widget* widget_ = nullptr;  // the web view's wrapper, owned with the view
    unsigned long messageHandlerId_ = 0;
    unsigned long policyHandlerId_ = 0;
    unsigned long failedHandlerId_ = 0;
    unsigned long terminatedHandlerId_ = 0;
    bool ended_ = false;
};

} // namespace vantora
