#pragma once
// GitHub's exchanges: the platform's HTTP exchange (no redirect is ever followed, so the token
// never reaches another address; ephemeral sessions) with GitHub's own limits, a minute and
// 50 MB unless the caller says otherwise.

#include "platform/HTTPExchange.hpp"

namespace vantora {

using GitHubTransportError = NetworkError;
using GitHubHTTPResponse = HTTPResponse;

struct GitHubHTTPRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds timeout{60000};
    std::size_t maxBodyBytes = 50'000'000;
};

inline SoupSession* newGitHubSession(unsigned ioTimeoutSeconds) { return newHTTPSession(ioTimeoutSeconds); }

// Sends one GET. `session` nullptr: a session of its own for this exchange.
inline Task<HTTPResponse> sendGitHubRequest(GitHubHTTPRequest request, SoupSession* session = nullptr,
                                            CancellationToken token = {}) {
    HTTPRequest http;
    http.url = std::move(request.url);
    http.headers = std::move(request.headers);
    http.timeout = request.timeout;
    http.maxBodyBytes = request.maxBodyBytes;
    return sendHTTPRequest(std::move(http), session, std::move(token));
}

// The number of HTTP sessions made so far (benchmarks and tests count them around a page load).
inline std::size_t gitHubSessionsMade() { return httpSessionsMade(); }

} // namespace vantora
