/*
 * Serves the sample page over loopback with GIO's asynchronous sockets. start() binds a port and
 * hooks up accept(), which registers each connection, schedules its end and begins receive(); that
 * reads until a whole request head is there, then answer() sends what response() builds and closes
 * the socket. Connections are shared between the map, the life timer and the pending operation, so
 * removing one from the map does not free it while an operation still uses it. Callbacks that may
 * outlive the server test its lifetime before touching it.
 */
#include "review/OrvexDemoServer.hpp"

#include "agents/AgentJobs.hpp"
#include "platform/AtomicFile.hpp"
#include "model/ProjectMapSnapshot.hpp"

#include <gio/gio.h>

#include <array>
#include <cassert>
#include <utility>

namespace vantora {

namespace {

// A request path is only compared with path; the name opened on disk comes from file, so no part
// of the request enters a file path.
struct Route {
    const char* path;
    const char* file;
    const char* type;
};

constexpr std::array<Route, 3> routes{{
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/styles.css", "styles.css", "text/css; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
}};

// The sample's files are small; anything larger is not the sample.
constexpr std::uint64_t maxFileBytes = 4u << 20;

} // namespace

// One accepted connection: its stream, the cancellable that ends its pending read and the
// request head received so far.
struct OrvexDemoServer::Connection {
    std::string id;
    GSocketConnection* stream = nullptr;  // owned reference
    GCancellable* cancellable = g_cancellable_new();
    std::string buffer;
    std::string answer;  // kept alive while it is written
    // Set once by cancel() and never cleared, which makes repeated cancels harmless and keeps
    // receive() from starting another read.
    bool closed = false;

    // Runs when the last holder lets go, be it the map, the life timer or a pending Callback.
    // Closing needs the stream and the cancellable, so both are released after it.
    ~Connection() {
        cancel();
        g_object_unref(cancellable);
        if (stream) g_object_unref(stream);
    }
    void cancel() {
        if (closed) return;
        closed = true;
        g_cancellable_cancel(cancellable);
        // The socket itself, so the peer sees the end at once even while a read is pending.
        if (stream) g_socket_close(g_socket_connection_get_socket(stream), nullptr);
    }
};

namespace {

// Passed to GIO as a raw pointer and taken back by a unique_ptr in the completion, which frees it
// on every path. server may dangle once alive is false, while connection keeps the stream and
// buffers valid until the operation has finished.
struct Callback {
    Lifetime::Weak alive;
    OrvexDemoServer* server;
    std::shared_ptr<OrvexDemoServer::Connection> connection;
};

} // namespace

OrvexDemoServer::OrvexDemoServer(std::filesystem::path root) : root_(std::move(root)) {}

// Reads still pending complete later from the main loop, find the lifetime ended and leave the
// server alone.
OrvexDemoServer::~OrvexDemoServer() { stop(); }

// Call stop() before starting again, because listener_ is overwritten without releasing a former
// service.
Task<std::string> OrvexDemoServer::start() {
    GSocketService* service = g_socket_service_new();
    // Room for a burst of connections beyond the open limit: the extra ones are accepted and
    // closed at once rather than left waiting in the kernel's queue.
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(service), 64);
    GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
    // Port 0 asks the system for a free port; the one actually bound comes back through effective.
    GSocketAddress* wanted = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), wanted, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
    g_object_unref(wanted);
    // The listener is kept even when it failed, until stop().
    listener_ = service;
    if (!listening) {
        std::string message = error && error->message ? error->message : startFailureText;
        g_clear_error(&error);
        throw OrvexFailure(message);
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    incomingHandler_ = g_signal_connect(
        service, "incoming",
        G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) -> gboolean {
            static_cast<OrvexDemoServer*>(self)->accept(connection);
            // TRUE ends the signal's emission. The connection is only borrowed during it, which is
            // why accept() takes a reference of its own.
            return TRUE;
        }),
        this);
    g_socket_service_start(service);
    // Binding is synchronous here, so the listener is ready (or failed above) at once; no
    // readiness timer is needed.
    if (port_ <= 0) {
        stop();
        throw OrvexFailure(startFailureText);
    }
    co_return "http://127.0.0.1:" + std::to_string(port_) + "/index.html";
}

// The handler is disconnected first, so no new connection reaches accept() during the shutdown.
// port_ keeps its last value, so isListening() is the one to ask about the state.
void OrvexDemoServer::stop() {
    if (listener_) {
        if (incomingHandler_) g_signal_handler_disconnect(listener_, incomingHandler_);
        incomingHandler_ = 0;
        g_socket_service_stop(listener_);
        g_socket_listener_close(G_SOCKET_LISTENER(listener_));
        g_object_unref(listener_);
        listener_ = nullptr;
    }
    // Emptying the map first brings openConnections() to 0 at once. A cancelled read that
    // completes later calls drop() with an id that is gone, which does nothing.
    auto open = std::exchange(connections_, {});
    for (auto& [id, connection] : open) connection->cancel();
}

void OrvexDemoServer::accept(void* socketConnection) {
    auto* stream = static_cast<GSocketConnection*>(socketConnection);
    // With 15 registered the next connection is taken as the 16th; with 16 registered it is closed
    // at once.
    if (connections_.size() > maxConnections - 1) {
        g_socket_close(g_socket_connection_get_socket(stream), nullptr);
        return;
    }
    auto connection = std::make_shared<Connection>();
    connection->id = newUppercaseUUID();
    connection->stream = G_SOCKET_CONNECTION(g_object_ref(stream));
    connections_[connection->id] = connection;
    // Every connection ends after its life, whatever happened to it meanwhile.
    Clock::current().schedule(connectionLife, [connection, alive = lifetime_.weak(), this] {
        connection->cancel();
        if (alive) drop(connection->id);
    });
    receive(connection);
}

void OrvexDemoServer::drop(const std::string& id) { connections_.erase(id); }

// Starts one read and returns; the completion either finishes the connection or calls this again,
// so at most one read is pending per connection.
void OrvexDemoServer::receive(std::shared_ptr<Connection> connection) {
    if (connection->closed) return;
    GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection->stream));
    auto* pending = new Callback{lifetime_.weak(), this, connection};
    g_input_stream_read_bytes_async(
        input, maxRequestBytes, G_PRIORITY_DEFAULT, connection->cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
            GError* error = nullptr;
            // The finish call comes before the lifetime test because the bytes and the error it
            // hands over must be released either way.
            GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
            auto& open = callback->connection;
            if (!callback->alive) {
                open->cancel();
                if (bytes) g_bytes_unref(bytes);
                g_clear_error(&error);
                return;
            }
            OrvexDemoServer* server = callback->server;
            gsize size = 0;
            const char* data_ = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
            if (data_ && size) open->buffer.append(data_, size);
            if (bytes) g_bytes_unref(bytes);
            // The limit applies to the sum of the reads: 5,000 bytes followed by 3,192 still fit,
            // one more ends the connection without an answer, even if the head is complete.
            if (open->buffer.size() > maxRequestBytes || error || open->closed) {
                g_clear_error(&error);
                open->cancel();
                server->drop(open->id);
                return;
            }
            const auto& buffer = open->buffer;
            // Text that is not valid UTF-8 counts as an unfinished head, since a read may have
            // split a character. Reading then goes on until the text is whole, the limit is
            // passed, the peer ends or the life runs out.
            if (g_utf8_validate(buffer.data(), static_cast<gssize>(buffer.size()), nullptr) &&
                buffer.find("\r\n\r\n") != std::string::npos) {
                server->answer(open);
                return;
            }
            if (size == 0) {  // the peer finished sending without a whole head
                open->cancel();
                server->drop(open->id);
                return;
            }
            server->receive(open);
        },
        pending);
}

// Looks only at the request line. For "GET /app.js?v=2 HTTP/1.1" the fields are "GET",
// "/app.js?v=2" and "HTTP/1.1", and the path becomes "/app.js".
std::string OrvexDemoServer::response(const std::string& head, const std::filesystem::path& root) {
    const std::string line = head.substr(0, head.find("\r\n"));
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string::npos ? line.size() : space;
        // Runs of spaces give no empty fields. After the last field, at is one past the line's
        // size, which ends the loop.
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    std::string path = fields.size() >= 2 ? fields[1] : std::string();
    if (auto query = path.find('?'); query != std::string::npos) path.resize(query);

    const Route* route = nullptr;
    for (const auto& candidate : routes) {
        if (path == candidate.path) route = &candidate;
    }
    // The answer stays 404 unless the route is known, the method is GET and the file can be read
    // within the size cap.
    std::string status = "404 Not Found";
    std::string body = "Not found";
    if (route && !fields.empty() && fields[0] == "GET") {
        if (auto file = readFileCapped(root / route->file, maxFileBytes)) {
            status = "200 OK";
            body = std::move(*file);
        }
    }
    // Content-Length counts the bytes of the body, so "Not found" gives 9.
    std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: " + (route ? route->type : "text/plain") +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

void OrvexDemoServer::answer(std::shared_ptr<Connection> connection) {
    connection->answer = response(connection->buffer, root_);
    // Leaving the map before the write frees the place for a new connection; the Callback and the
    // life timer still hold this one.
    drop(connection->id);
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection->stream));
    auto* pending = new Callback{lifetime_.weak(), this, connection};
    // GIO does not copy the data, so it must stay unchanged in connection->answer until the
    // completion runs.
    g_output_stream_write_all_async(
        output, connection->answer.data(), connection->answer.size(), G_PRIORITY_DEFAULT, connection->cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
            g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
            // Closing follows a failed write as well as a complete one, in keeping with the
            // "Connection: close" header.
            callback->connection->cancel();
        },
        pending);
}

} // namespace vantora
