#pragma once
// One frame's web view with the page bridge installed: the app's one web context and network
// session (shared by every frame), a content manager of its own with the bridge script (this
// view's token put in) injected at document start into the top frame only, the "vtFrame"
// message handler whose messages are validated and handed on, the navigation policy of the
// frame address rules, and the loads the frame manager asks for. A view may be made related to
// another one: it then starts in that view's web process (pages of one site share a process),
// but keeps its own content manager, token and message handler, so no page can post as another
// view of its process. The WebKit view can be replaced by a new one (related or not) that keeps
// all of that. Web content never gets file
// access: file addresses are refused in every frame, and the settings keep file pages apart.
// Main thread only.

#include "frames/PageMessageTarget.hpp"
#include "platform/Task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace vantora {

class FrameWebView {
public:
    // The scheme of repository pages served by the app.
    static constexpr std::string_view gitHubScheme = "vt-github";
    // What a "vt-github" request gets until a repository source answers it.
    static constexpr std::string_view gitHubUnavailableText =
        "GitHub preview unavailable. Check the saved key in Settings and reload.";
    // A requested page that has not finished loading this long after it was asked for is
    // stopped, whatever WebKit reports at that moment: a load whose web process starts late is
    // stopped as soon as it starts. A finished load cancels the time-out, a new request starts it
    // again. The time runs on the platform clock current when the load is asked for.
    static constexpr unsigned loadTimeoutSeconds = 60;
    // Whether a requested load is still waiting for its time-out.
    bool loadTimeoutPending() const { return timeoutTimer_ != 0; }

    // A web view with the bridge script from the resources folder; without a readable script
    // (logged on the bridge logger) the page still loads, without a bridge. With a related view
    // it starts in that view's web process.
    FrameWebView();
    explicit FrameWebView(WebKitWebView* relatedView);
    // A web view with the given script template (tests, or a caller that read it already).
    explicit FrameWebView(std::optional<std::string> scriptTemplate, WebKitWebView* relatedView = nullptr);
    ~FrameWebView();
    FrameWebView(const FrameWebView&) = delete;
    FrameWebView& operator=(const FrameWebView&) = delete;

    // The app's one web context (made on first use, with the "vt-github" scheme registered).
    static WebKitWebContext* sharedContext();
    // The settings every web view of ours shares: no file access for web content, no windows
    // opened by scripts, no developer tools.
    static WebKitSettings* hardenedSettings();

    WebKitWebView* webView() const { return webView_; }
    GtkWidget* widget() const;
    // This view's bridge token (empty when the view has no bridge).
    const std::string& token() const { return token_; }
    bool hasBridge() const { return hasBridge_; }

    // Every validated page message (token checked, shape and limits validated; malformed ones
    // were dropped), and a navigation (PageNav) whenever the view's own address changes. The
    // receiver acts on it with PageMessages::deliver.
    std::function<void(const PageMessage&)> onMessage;

    // Answers this view's "vt-github" requests (the repository page scheme). Without one,
    // every request fails with gitHubUnavailableText, which the page shows as its error page.
    std::function<void(WebKitURISchemeRequest*)> gitHubHandler;
    // Makes a view's "vt-github" handler from the page address the view was asked to load, when
    // the view has none yet (an empty function: that address names no repository). The app
    // installs it once; without it every request fails with gitHubUnavailableText.
    using GitHubHandlerFactory =
        std::function<std::function<void(WebKitURISchemeRequest*)>(const std::string& pageAddress)>;
    static void setGitHubHandlerFactory(GitHubHandlerFactory factory);
    // The address last asked for (empty before the first load).
    const std::string& requestedAddress() const { return requestedAddress_; }

    // What a load did.
    enum class LoadResult { address, unsupported };
    // Loads a stored or typed address: an allowed one as a request (60-second time-out), any
    // other the "Unsupported source" page for it.
    LoadResult loadAddress(std::string_view address);
    // Loads an HTML document with no base address (about:blank), whatever its size.
    void loadHTML(const std::string& html);
    // The "Unsupported source" page for a refused address.
    void loadUnsupported(std::string_view address);
    // The image page around a data address.
    void loadImage(std::string_view dataURL);
    void goBack();
    void reload();
    void stopLoading();
    bool isLoading() const;
    // The page's current address as absolute text; nothing without one.
    std::optional<std::string> currentAddress() const;

    // Draws the page at `factor` × its CSS pixels (WebKit's zoom level) for a widget allocated at
    // factor × the page's size, so the page keeps its CSS viewport and layout. 1 by default.
    void setRenderFactor(double factor);
    double renderFactor() const;

    // Sends a command to the page as a "vt-from-canvas" event, evaluated in the page's default
    // world; `context` labels the log lines. False when the payload could not be written (logged).
    bool dispatch(const JSONValue& payload, std::string_view context);

    // Stops loading, removes the "vtFrame" handler and forgets the callbacks. Safe to call twice;
    // the destructor calls it.
    void destroy();

    // How many messages arrived and how many survived validation (for tests and benchmarks).
    std::size_t receivedCount() const { return received_; }
    std::size_t acceptedCount() const { return accepted_; }

    // The web view that a WebKit view belongs to, or nothing.
    static FrameWebView* fromWebView(WebKitWebView* view);

    // The site of an address for web process sharing: scheme, host and port ("http://a.test:80");
    // empty for addresses that are not http or https (those pages get a process of their own).
    static std::string siteOf(std::string_view address);
    // The site this view shows: that of its current address, or of the address last asked for
    // before the page has one.
    std::string site() const;

    // The web process showing this page ended (crashed, killed, out of memory). Every view of
    // that process is told; the page stays blank until it is loaded again.
    std::function<void()> onProcessTerminated;
    // A page was committed again after the web process ended.
    std::function<void()> onPageRestored;
    bool processTerminated() const { return processTerminated_; }

    // --- Sharing a web process ------------------------------------------------------------------
    // Whether the WebKit view was made related to another one (it then started in that view's
    // web process).
    bool isRelated() const { return related_; }
    // The web process the view was started in, as a number of our own: a view made unrelated
    // starts a new group, a related one joins its related view's. (WebKit does not say which
    // process a view runs in; a related view stays with its process, even after a crash.)
    std::uint64_t processGroup() const { return processGroup_; }
    // The site of the last page committed in this view; empty before the first commit and after
    // the web process ended. Only a view with a committed page of a site is a safe one to relate
    // a new view of that site to.
    const std::string& committedSite() const { return committedSite_; }
    // Whether WebKit has started the load last asked for with loadAddress, and whether a page
    // has been committed since it was asked for.
    bool requestedLoadStarted() const { return requestStarted_; }
    bool requestedLoadCommitted() const { return requestCommitted_; }
    // Every page commit and every finished load (the frame manager starts the pages that wait
    // for a page of their site).
    std::function<void()> onLoadSettled;
    // Holds loads back: a later loadAddress only records the address (and reports loading) until
    // startHeldLoad. A page waits this way for another page of its site to commit.
    void holdLoads() { holding_ = true; }
    bool holdsLoad() const { return holding_ && heldLoad_; }
    // Ends the hold and starts the held load, if any.
    void startHeldLoad();
    // Replaces the WebKit view by a new one, related to `relatedView` or not, with this view's
    // content manager (token, script and handler), settings and signal handlers; the old view
    // stops and is let go once its parent drops it. Returns the new view's widget: the caller
    // puts it where the old one was. Nothing is loaded into the new view.
    GtkWidget* replaceWebView(WebKitWebView* relatedView);
    // Tests: the loads of a related view are swallowed (recorded as asked for, never started),
    // as a stuck start in a shared web process would leave them.
    void setSwallowsRelatedLoadsForTesting(bool on) { swallowRelatedLoads_ = on; }

private:
    void build(std::optional<std::string> scriptTemplate, WebKitWebView* relatedView);
    void armLoadTimeout();
    void cancelLoadTimeout();
    void loadTimedOut();
    void loadEvent(int event);
    void receive(const std::string& json);
    void processEnded();
    void addressChanged();
    void createWebKitView(WebKitWebView* relatedView);
    void releaseWebView();
    void startRequest(const std::string& address);

    WebKitWebView* webView_ = nullptr;             // owned (a reference taken at creation)
    WebKitUserContentManager* contentManager_ = nullptr; // owned
    std::string token_;
    bool hasBridge_ = false;
    bool destroyed_ = false;
    unsigned long messageHandlerId_ = 0;
    unsigned long policyHandlerId_ = 0;
    unsigned long loadHandlerId_ = 0;
    unsigned long terminatedHandlerId_ = 0;
    unsigned long uriHandlerId_ = 0;
    std::string lastReportedAddress_;  // the view's address last reported as a navigation
    bool processTerminated_ = false;
    std::string requestedAddress_;  // the address last asked for
    // The time-out of the requested load: its timer (on the clock it was scheduled on), whether
    // WebKit has started that load yet, and whether it timed out before it started.
    Clock* timeoutClock_ = nullptr;
    Clock::TimerID timeoutTimer_ = 0;
    bool requestStarted_ = false;
    bool stopWhenStarted_ = false;
    std::size_t received_ = 0;
    std::size_t accepted_ = 0;
    bool related_ = false;
    std::uint64_t processGroup_ = 0;
    bool requestCommitted_ = false;
    std::string committedSite_;
    bool holding_ = false;
    bool heldLoad_ = false;  // a loadAddress waits for startHeldLoad
    bool swallowRelatedLoads_ = false;

    friend struct FrameWebViewCallbacks;
    Lifetime lifetime_;  // last: the time-out checks it
};

} // namespace vantora
