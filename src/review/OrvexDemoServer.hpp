#pragma once
// The built-in sample site on the loopback interface: three fixed routes read afresh from the
// sample folder on every request, one request per connection, HTTP/1.1 with "Connection:
// close". At most 16 connections at once, 8,192 bytes of request head, 5 seconds of life per
// connection. Main thread only; every handler holds the server weakly.

#include "platform/Task.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

typedef struct _GSocketService GSocketService;

namespace vantora {

class OrvexDemoServer {
public:
    static constexpr std::size_t maxConnections = 16;
    static constexpr std::size_t maxRequestBytes = 8192;
    static constexpr std::chrono::milliseconds connectionLife{5000};
    static constexpr const char* startFailureText = "Local demo server could not start.";

    explicit OrvexDemoServer(std::filesystem::path root);
    ~OrvexDemoServer();
    OrvexDemoServer(const OrvexDemoServer&) = delete;
    OrvexDemoServer& operator=(const OrvexDemoServer&) = delete;

    // Listens on 127.0.0.1 at a port the system picks and returns
    // "http://127.0.0.1:<port>/index.html". Throws OrvexFailure when it cannot listen.
    Task<std::string> start();
    // Stops listening and ends every open connection. Safe before start() and twice.
    void stop();

    const std::filesystem::path& root() const { return root_; }
    bool isListening() const { return listener_ != nullptr; }
    std::size_t openConnections() const { return connections_.size(); }
    int port() const { return port_; }

    // The whole answer (head and body) to a request head, as it is sent.
    static std::string response(const std::string& head, const std::filesystem::path& root);

    struct Connection;

private:
    void accept(void* socketConnection);
    void receive(std::shared_ptr<Connection> connection);
    void answer(std::shared_ptr<Connection> connection);
    void drop(const std::string& id);

    std::filesystem::path root_;
    GSocketService* listener_ = nullptr;
    std::map<std::string, std::shared_ptr<Connection>> connections_;
    int port_ = 0;
    unsigned long incomingHandler_ = 0;
    Lifetime lifetime_;
};

} // namespace vantora
