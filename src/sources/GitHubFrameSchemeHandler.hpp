#pragma once
// Serves one web view's "vt-github" requests from one repository: each requested resource is
// mapped to a GitHub contents request (GitHubFrameSource), fetched with the GitHub token saved
// in the keyring, and handed to WebKit whole once it has arrived and passed the checks
// (status 200, at most 10,000,000 bytes, no redirect). Every failure reaches the page as the
// one error "GitHub preview unavailable. Check the saved key in Settings and reload."; a request
// that was stopped gets nothing more.
//
// The token and the ephemeral session are read and made once per page load (a request for the
// view's own page address starts a new load) and shared by the resources of that load, so a
// page with 40 resources costs one keyring read and one session. Main thread only.

#include "sources/GitHubFrameSource.hpp"

#include "platform/Task.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _SoupSession SoupSession;

namespace vantora {

class GitHubFrameSchemeHandler {
public:
    static constexpr const char* unavailableText =
        "GitHub preview unavailable. Check the saved key in Settings and reload.";
    static constexpr std::size_t maxBodyBytes = 10'000'000;

    explicit GitHubFrameSchemeHandler(GitHubFrameSource source);
    ~GitHubFrameSchemeHandler();
    GitHubFrameSchemeHandler(const GitHubFrameSchemeHandler&) = delete;
    GitHubFrameSchemeHandler& operator=(const GitHubFrameSchemeHandler&) = delete;

    const GitHubFrameSource& source() const { return source_; }

    // WebKit's start: begins serving the request and returns at once.
    void start(WebKitURISchemeRequest* request);
    // Stops serving the request: its transfer is cancelled and WebKit hears nothing more of it.
    void stop(WebKitURISchemeRequest* request);

    // The MIME type served for a resource address: the shared MIME database's type of its file
    // name, "application/octet-stream" when there is none; "; charset=utf-8" added to text types.
    static std::string contentType(std::string_view address);

    // A view's request handler for a page address: one handler (shared by the returned
    // function) serving the address's repository; an empty function when the address names none.
    static std::function<void(WebKitURISchemeRequest*)> handlerFor(const std::string& pageAddress);

    // Keyring reads made by every handler so far (benchmarks and tests).
    static std::size_t keyringReads();

private:
    Task<void> serve(WebKitURISchemeRequest* request, CancellationToken cancel);
    // The token and session of the current page load; nothing without a saved token.
    Task<std::optional<std::string>> loadToken(bool newPageLoad);

    GitHubFrameSource source_;
    std::map<WebKitURISchemeRequest*, std::shared_ptr<CancellationSource>> running_;
    std::optional<std::string> token_;  // cached for the current page load
    Generation tokenReads_;             // a newer page load's read drops an older answer
    SoupSession* session_ = nullptr;    // owned; the current page load's
    Lifetime lifetime_;                 // last
};

} // namespace vantora
