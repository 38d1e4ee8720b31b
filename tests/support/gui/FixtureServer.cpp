/*
 * Runs a libsoup server inside the test process and answers requests from a handler function. The
 * constructor registers one callback for all paths, then binds a port and keeps the address as the
 * base of later URLs. Replies are made while the main context runs, so a test that blocks without
 * running the main loop gets none. folder() and page() build handlers that own a copy of what they
 * need.
 */
#include "support/gui/FixtureServer.hpp"

#include "support/TestSupport.hpp"

#include <libsoup/soup.h>

namespace vantora::test {

std::string listenOnLoopback(SoupServer* server, const std::string& what) {
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        reportFailure(what + " cannot listen: " + error->message);
        g_error_free(error);
        return {};
    }
    GSList* uris = soup_server_get_uris(server);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    std::string base = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // url() appends a path that starts with "/", so a slash kept here would be doubled.
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

FixtureServer::FixtureServer(Handler handler) : handler_(std::move(handler)) {
    server_ = soup_server_new("server-header", "vantora-test", nullptr);
    // The null path makes this the handler for every path. `this` goes in as a bare pointer, so
    // the object must stay at its address while the server lives.
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
            auto* self = static_cast<FixtureServer*>(data);
            ++self->requests_;
            const Response response = self->handler_(path ? path : "/");
            if (response.neverAnswer) {
                // Without the pause libsoup would send a reply as soon as the callback returns.
                soup_server_message_pause(msg);
                return;
            }
            soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
            // A 200 gets its content type even when the body is empty; a 404 without a body goes
            // out as a status alone.
            if (!response.body.empty() || response.status == 200) {
                soup_server_message_set_response(msg, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                                 response.body.data(), response.body.size());
            }
        },
        this, nullptr);
    base_ = listenOnLoopback(server_, "the fixture server");
}

FixtureServer::~FixtureServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

FixtureServer::Handler FixtureServer::folder(std::filesystem::path folder) {
    return [folder = std::move(folder)](const std::string& path) {
        // Only the last part of the path counts: "/a/b/x.html" serves x.html from the folder,
        // while "/a/" has an empty name and gives 404.
        const std::filesystem::path name = std::filesystem::path(path).filename();
        if (name == "never") return Response{.neverAnswer = true};
        const std::filesystem::path file = folder / name;
        std::error_code error;
        if (name.empty() || !std::filesystem::is_regular_file(file, error)) return Response{404, "text/plain", ""};
        const bool html = name.extension() == ".html";
        return Response{200, html ? "text/html; charset=utf-8" : "application/octet-stream", readFile(file)};
    };
}

FixtureServer::Handler FixtureServer::page(std::string html) {
    return [html = std::move(html)](const std::string&) { return Response{200, "text/html; charset=utf-8", html}; };
}

} // namespace vantora::test
