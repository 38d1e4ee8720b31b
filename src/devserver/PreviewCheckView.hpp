#pragma once
// A few previews of the Library rendered away from the catalogue page, in a web process of their
// own, to find out whether one of them is what stops the page: a web view of one pixel, with
// nothing to see (the owner places it in the shown Library so that its page runs as a shown one
// does), with a web context of its own, so that nothing else runs in its process and the memory
// limit ends only this process. It shows the catalogue page restricted to those previews and
// reports what each says of itself, its answers to pings and its process's death. Its main frame
// stays on the catalogue's origin. Main thread only.

#include "devserver/WebProcessCPU.hpp"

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
    // `origin` is the catalogue's ("http://127.0.0.1:<port>"); `address` the page to show.
    PreviewCheckView(std::string origin, const std::string& address);
    ~PreviewCheckView();
    PreviewCheckView(const PreviewCheckView&) = delete;
    PreviewCheckView& operator=(const PreviewCheckView&) = delete;

    // A preview said how it is going ("running", "rendered", "build-error", "render-error").
    std::function<void(const std::string& id, const std::string& state)> onReported;
    // The process died by itself: `overMemory` when it went past the memory limit.
    std::function<void(bool overMemory)> onProcessDied;

    // Asks its process to run a trivial script; `answered` runs when it did.
    void ping(std::function<void()> answered);
    // The CPU time its web process has used on its main thread (unknown until found).
    std::optional<std::chrono::milliseconds> mainThreadCPU() { return ended_ ? std::nullopt : cpu_.mainThreadTime(); }
    // The resident memory of its web process in MiB (unknown until found).
    std::optional<std::uint64_t> residentMiB() { return ended_ ? std::nullopt : cpu_.residentMiB(); }
    // The time its process's main thread has waited for a CPU (unknown until found).
    std::optional<std::chrono::milliseconds> mainThreadWait() { return ended_ ? std::nullopt : cpu_.mainThreadWait(); }
    // The memory limit of a check's process: a quarter of the page's (four run at once), at least 256 MB.
    static unsigned memoryLimitMB();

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
    WebProcessCPU cpu_;
};

} // namespace vantora
