/*
 * Runs a libsoup server on a free loopback port and hands each request to one handler, which
 * records it and then replies from respond or answer. The handler runs from the main loop of the
 * thread that built the server, so a test must turn that loop for requests to be served, and needs
 * no locking if it reads the records there.
 */
#pragma once
// A loopback stand-in for a key-check provider: answers every request with the status, body and
// headers the test sets (or never answers), and records the path, query and headers of each
// request so tests can see what reached it.

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantora::test {

class FakeProviderServer {
public:
    struct Answer {
        unsigned status = 200;
        std::string body = "{}";
        std::map<std::string, std::string> headers;
        bool neverAnswer = false;
    };
    struct Request {
        std::string method;
        std::string path;
        std::string query;
        // A repeated header keeps only its last value, and lookups are case-sensitive, using the
        // names as libsoup reports them.
        std::map<std::string, std::string> headers;
    };

    FakeProviderServer() {
        server_ = soup_server_new("server-header", "fake-provider", nullptr);
        // A null path catches all paths. The handler holds a raw this, which is why the class
        // cannot be copied.
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
                auto* self = static_cast<FakeProviderServer*>(data);
                Request seen;
                seen.method = soup_server_message_get_method(message);
                seen.path = path ? path : "/";
                GUri* uri = soup_server_message_get_uri(message);
                seen.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
                SoupMessageHeadersIter iter;
                const char* name = nullptr;
                const char* value = nullptr;
                soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
                while (soup_message_headers_iter_next(&iter, &name, &value)) seen.headers[name] = value;
                // Recorded before the reply is chosen, so requests that never get an answer show
                // up too.
                self->requests.push_back(seen);
                const Answer reply = self->respond ? self->respond(seen) : self->answer;
                if (reply.neverAnswer) {
                    // Stops libsoup from replying when the handler returns. Nothing resumes the
                    // message, so the client waits until it gives up or the server disconnects.
                    soup_server_message_pause(message);
                    return;
                }
                soup_server_message_set_status(message, reply.status, nullptr);
                auto* headers = soup_server_message_get_response_headers(message);
                for (const auto& [key, headerValue] : reply.headers) {
                    soup_message_headers_replace(headers, key.c_str(), headerValue.c_str());
                }
                // Sets Content-Type after the loop above, so a Content-Type in the answer's
                // headers is replaced. The body is copied because reply is gone before libsoup
                // sends it.
                soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY,
                                                 reply.body.data(), reply.body.size());
            },
            this, nullptr);
        // Port 0 lets the system pick a free port, so several servers can run at once; the real
        // one is read back below.
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server_);
        if (uris) {
            GUri* uri = static_cast<GUri*>(uris->data);
            base_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(uri));
        }
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~FakeProviderServer() {
        // Closes the listening socket and open connections, including paused ones, before the
        // reference is dropped.
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    FakeProviderServer(const FakeProviderServer&) = delete;
    FakeProviderServer& operator=(const FakeProviderServer&) = delete;

    const std::string& base() const { return base_; }

    Answer answer;
    // When set, answers each request in place of `answer` (a scripted peer).
    std::function<Answer(const Request&)> respond;
    std::vector<Request> requests;

private:
    SoupServer* server_ = nullptr;
    std::string base_;
};

} // namespace vantora::test
