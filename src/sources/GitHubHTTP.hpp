#pragma once
// One GitHub HTTP exchange through libsoup, awaited from a main-thread coroutine. Redirects are
// never followed by libsoup (it would carry the Authorization header to the new address): a 3xx
// is handed back with its Location, and the caller decides. The body is read up to a cap, and
// the exchange is cut off by a deadline on the platform clock. A transport failure or the
// deadline throws `GitHubTransportError`; a cancelled token throws `CancelledError`.
//
// Sessions are ephemeral (no cookie jar, no cache, nothing on disk). A caller may share one
// session between several exchanges (the repository page scheme uses one per page load).

#include "platform/Task.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>

typedef struct _SoupSession SoupSession;

namespace vantora {

struct GitHubTransportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct GitHubHTTPRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds timeout{60000};
    std::size_t maxBodyBytes = 50'000'000;
};

struct GitHubHTTPResponse {
    unsigned status = 0;
    std::string body;
    bool bodyTooLarge = false;  // more than maxBodyBytes arrived; body holds the first part
    std::string location;       // the Location header of a 3xx answer
};

// A reference-counted ephemeral session (release with g_object_unref). `ioTimeoutSeconds` is the
// idle limit of one read or write.
SoupSession* newGitHubSession(unsigned ioTimeoutSeconds);

// Sends one GET. `session` nullptr: a session of its own for this exchange.
Task<GitHubHTTPResponse> sendGitHubRequest(GitHubHTTPRequest request, SoupSession* session = nullptr,
                                           CancellationToken token = {});

// The number of sessions made so far (benchmarks and tests).
std::size_t gitHubSessionsMade();

} // namespace vantora
