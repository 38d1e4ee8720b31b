#pragma once
// One HTTP exchange through libsoup, awaited from a main-thread coroutine: redirects are never
// followed (a 3xx is the final answer), the body is read up to a cap, and the whole exchange is
// cut off by a deadline on the platform clock (so tests can drive it virtually). A transport
// failure or the deadline throws `NetworkError`; a cancelled token throws `CancelledError`.

#include "platform/Task.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>

namespace vantora {

struct NetworkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds timeout{15000};
    std::size_t maxBodyBytes = 2'000'000;
    // Loopback peers (the local connector) are reached directly, never through a proxy that
    // would see their token.
    bool direct = false;
};

struct HTTPResponse {
    unsigned status = 0;
    std::string body;
    bool bodyTooLarge = false;  // more than maxBodyBytes arrived; body holds the first part
};

// A private session per call: no cookies, no cache, nothing written to disk.
Task<HTTPResponse> sendHTTPRequest(HTTPRequest request, CancellationToken token = {});

} // namespace vantora
