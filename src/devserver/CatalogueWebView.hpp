#pragma once
// The Library's live catalogue page: a web view whose page talks back on one channel,
// "componentCatalog", and whose main frame is kept on the address the owner allows.
//
// WebKitGTK does not tell a script message's sending frame, so the handler is registered in an
// isolated script world that only a bridge script of ours, injected into the top frame, can
// reach. The page posts `window.postMessage({componentCatalog: body}, origin)` to itself; the
// bridge hands on only what the top frame posted to itself (never what an embedded frame posted
// to its parent), together with the top frame's own address, which no page script can forge.
//
// The navigation rule: WebKitGTK does not say either which frame a navigation targets before
// the response arrives, so a navigation is let through as an embedded frame's would be, and a
// main frame's is judged when its response arrives (and cancelled there); a request for a new
// window is judged at once. Main thread only.

#include "devserver/WebProcessCPU.hpp"
#include "model/JSONValue.hpp"
#include "platform/Task.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitUserScript WebKitUserScript;

namespace Gtk {
class Widget;
}

namespace vantora {

class CatalogueWebView {
public:
    static constexpr const char* worldName = "vantora-catalogue";

    CatalogueWebView();
    ~CatalogueWebView();
    CatalogueWebView(const CatalogueWebView&) = delete;
    CatalogueWebView& operator=(const CatalogueWebView&) = delete;

    Gtk::Widget& widget() const { return *widget_; }
    WebKitWebView* webView() const { return webView_; }

    // A message of the top frame: the frame's address and the body.
    std::function<void(const std::string& frameAddress, const JSONValue& body)> onMessage;
    // Whether the main frame may show an address (nothing set: never).
    std::function<bool(const std::string& address)> allowsMainFrame;

    // A preview of the page said how it is going: the address of its frame (which names the
    // component, see CatalogueProtocol::previewOfFrame) and its state, on the "vantoraPreview"
    // channel of the isolated world, which hands on the "vantora-preview" events of each embedded
    // frame's own window (see PreviewWatchdog).
    std::function<void(const std::string& frameAddress, const std::string& state)> onPreviewReport;
    // The CPU time the page's web process has used on its main thread (unknown until found).
    std::optional<std::chrono::milliseconds> mainThreadCPU() { return cpu_.mainThreadTime(); }
    // The resident memory of the page's web process in MiB (unknown until found).
    std::optional<std::uint64_t> residentMiB() { return cpu_.residentMiB(); }
    // Asks the page's process to run a trivial script; `answered` runs when it did (not when
    // the process is busy, gone or the page is away).
    void ping(std::function<void()> answered);

    // Pings the page (as ping() does) and, with its answer, notes where each card whose
    // preview is drawn (or shows its still) lies whole in view: what stills() takes.
    void pingPage(std::function<void()> answered);
    // Stills of the cards drawn in view at the page's last answer, cut from what the view shows
    // now (the picture the user sees: a stuck page draws nothing new): id → a PNG "data:"
    // address. Empty when the view is not drawn.
    std::map<std::string, std::string> stills();
    // The next page loaded shows these stills over their cards until each card's preview has
    // drawn again or failed (see the helper's catalogue page): a reload over a stuck page does
    // not blank what the user saw drawn.
    void keepStills(const std::map<std::string, std::string>& stills);

    // The page's web process ended by itself: `overMemory` when it went past the memory limit.
    std::function<void(bool overMemory)> onProcessDied;
    // Ends the page's web process (a stuck page); onProcessDied is not called for it.
    void terminateWebProcess();
    // The most memory the page's web process may use before it is ended (web views made after
    // the call; tests lower it).
    static void setMemoryLimitMB(unsigned megabytes);
    static unsigned memoryLimitMB();

    // The settings of the Library's web views (the page and its checks): the hardened ones of
    // every web view of ours; where OpenGL is a software rasteriser, with the pages painted on
    // the CPU instead of composited (a 3D transform is then drawn as a snapshot of the page
    // draws it, without perspective foreshortening; WebGL still draws).
    static WebKitSettings* settings();

    static constexpr const char* previewChannel = "vantoraPreview";
    // Shared with the preview checks: reads a preview's report; pings a web view.
    static bool readPreviewReport(JSCValue* value, std::string& frame, std::string& state);
    // Shared with the preview checks: the script that hands on each embedded frame's reports, no
    // dialogs or printing, and the web process found for the CPU time.
    static void addPreviewReporter(WebKitUserContentManager* manager);
    static void refuseDialogs(WebKitWebView* view);
    static void watchProcessStarts(WebKitWebContext* context, WebProcessCPU& cpu);
    static void ping(WebKitWebView* view, std::function<void()> answered);

    // Starts the view's web process ahead of its first page (an empty document), so that the
    // process's start overlaps whatever the page waits for.
    void startProcess();
    // Loads an address; a load still running after `timeout` is stopped.
    void load(const std::string& address, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Stops loading, removes the message handler and forgets the callbacks. Safe to call twice.
    void destroy();

    // Messages and main-frame navigations refused so far (tests).
    int refusedNavigations() const { return refusedNavigations_; }

private:
    friend struct CatalogueWebViewCallbacks;
    void received(const std::string& json);

    WebKitUserContentManager* contentManager_ = nullptr;
    WebKitWebView* webView_ = nullptr;
    Gtk::Widget* widget_ = nullptr;  // the web view's wrapper, owned with the view
    unsigned long messageHandlerId_ = 0;
    unsigned long previewHandlerId_ = 0;
    unsigned long policyHandlerId_ = 0;
    unsigned long failedHandlerId_ = 0;
    unsigned long terminatedHandlerId_ = 0;
    WebKitWebContext* context_ = nullptr;
    bool destroyed_ = false;
    int refusedNavigations_ = 0;
    std::uint64_t loadNumber_ = 0;
    WebProcessCPU cpu_;
    struct CardInView {
        std::string id;
        double x = 0, y = 0, width = 0, height = 0;
    };
    std::vector<CardInView> inView_;  // at the page's last answer
    WebKitUserScript* stillsScript_ = nullptr;  // for the next page only
    unsigned long loadChangedId_ = 0;
    void dropStillsScript();
    Lifetime lifetime_;  // last
};

} // namespace vantora
