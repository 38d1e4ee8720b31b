#pragma once
// A small HTTP server on the loopback interface for tests and benchmarks that load pages: every
// request is answered by the given function, on the main context. It stops when the object goes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

typedef struct _SoupServer SoupServer;

namespace vantora::test {

// Makes `server` listen on a free loopback port and gives its address without the final "/";
// "" after reporting why `what` cannot listen.
std::string listenOnLoopback(SoupServer* server, const std::string& what);

class FixtureServer {
public:
    struct Response {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        // The request is held open and never answered (a server that hangs).
        bool neverAnswer = false;
    };
    using Handler = std::function<Response(const std::string& path)>;

    explicit FixtureServer(Handler handler);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // Serves the files of `folder` by file name (404 for anything else), so pages can also push
    // history entries to addresses that do not exist. A request for "/never" is never answered.
    static Handler folder(std::filesystem::path folder);
    // Serves one page at every path.
    static Handler page(std::string html);

    // False when the server could not listen (already reported as a failure).
    bool listening() const { return !base_.empty(); }
    // The address of `path` on this server ("/" for the root).
    std::string url(std::string_view path = "/") const { return base_ + std::string(path); }
    // How many requests reached the server.
    int requestCount() const { return requests_; }

private:
    Handler handler_;
    SoupServer* server_ = nullptr;
    std::string base_;
    int requests_ = 0;
};

} // namespace vantora::test
