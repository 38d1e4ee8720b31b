#pragma once
// One HTTP exchange through libsoup, awaited from a main-thread coroutine. Redirects are never
// followed (a 3xx is the final answer, handed back with its Location, so a credential never
// travels to another address); the body is read up to a cap; the whole exchange is cut off by a
// deadline on the platform clock (so tests can drive it virtually). A transport failure or the
// deadline throws `NetworkError`; a cancelled token throws `CancelledError`.
//
// Sessions are ephemeral: no cookie jar, no cache, nothing written to disk. A caller may share
// one session between several exchanges (a page load that fetches many files); otherwise each
// exchange makes its own and closes its connection when it ends.

#include "platform/Task.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

typedef struct _SoupSession SoupSession;

namespace vantora {

struct NetworkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request body held in an open file: sent from its start, `size` bytes, read as it goes out
// (a large body is never held in memory). The descriptor closes when the last holder goes.
struct HTTPBodyFile {
    int fd = -1;
    std::uint64_t size = 0;
    HTTPBodyFile(int descriptor, std::uint64_t bytes) : fd(descriptor), size(bytes) {}
    ~HTTPBodyFile();
    HTTPBodyFile(const HTTPBodyFile&) = delete;
    HTTPBodyFile& operator=(const HTTPBodyFile&) = delete;
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds timeout{15000};
    std::size_t maxBodyBytes = 2'000'000;
    // Loopback peers (the local connector) are reached directly, never through a proxy that
    // would see their token. Applies to a session the exchange makes itself.
    bool direct = false;
    // A request body (sent as it stands, without a copy: a large body is written to the socket
    // in pieces while the main loop goes on) and its Content-Type.
    std::shared_ptr<const std::string> body;
    // Or a body in a file (used when set, in place of `body`).
    std::shared_ptr<const HTTPBodyFile> bodyFile;
    std::string contentType = "application/json";
};

struct HTTPResponse {
    unsigned status = 0;
    std::string body;
    bool bodyTooLarge = false;  // more than maxBodyBytes arrived; body holds the first part
    std::string location;       // the Location header of a 3xx answer
};

// A reference-counted ephemeral session (release with g_object_unref). `ioTimeoutSeconds` is the
// idle limit of one read or write (0: none).
SoupSession* newHTTPSession(unsigned ioTimeoutSeconds, bool direct = false);

// Sends one request. `session` nullptr: a session of its own for this exchange.
Task<HTTPResponse> sendHTTPRequest(HTTPRequest request, SoupSession* session = nullptr, CancellationToken token = {});
inline Task<HTTPResponse> sendHTTPRequest(HTTPRequest request, CancellationToken token) {
    return sendHTTPRequest(std::move(request), nullptr, std::move(token));
}

// The number of sessions made so far (benchmarks and tests).
std::size_t httpSessionsMade();

} // namespace vantora
