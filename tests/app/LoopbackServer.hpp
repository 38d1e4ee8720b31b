#pragma once
// A small HTTP server on the loopback interface for tests that load pages: every request is
// answered by the given function. It stops when the object goes.

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "support/TestSupport.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantora::test {

class LoopbackServer {
public:
    struct Response {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
    };
    using Handler = std::function<Response(const std::string& path)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        server_ = soup_server_new("server-header", "vantora-test", nullptr);
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
                const Response response = static_cast<LoopbackServer*>(data)->handler_(path ? path : "/");
                soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
                if (!response.body.empty() || response.status == 200) {
                    soup_server_message_set_response(msg, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                                     response.body.data(), response.body.size());
                }
            },
            this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            ADD_FAILURE() << "cannot listen: " << error->message;
            g_error_free(error);
            return;
        }
        GSList* uris = soup_server_get_uris(server_);
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        base_ = text;
        g_free(text);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        if (!base_.empty() && base_.back() == '/') base_.pop_back();
    }
    // Serves the files of `folder` by file name (404 for anything else), so pages can also push
    // history entries to addresses that do not exist.
    static Handler folder(std::filesystem::path folder) {
        return [folder = std::move(folder)](const std::string& path) {
            const std::filesystem::path name = std::filesystem::path(path).filename();
            const std::filesystem::path file = folder / name;
            std::error_code error;
            if (name.empty() || !std::filesystem::is_regular_file(file, error)) return Response{404, "text/plain", ""};
            const bool html = name.extension() == ".html";
            return Response{200, html ? "text/html; charset=utf-8" : "application/octet-stream", readFile(file)};
        };
    }
    // Serves one page at every path.
    static Handler page(std::string html) {
        return [html = std::move(html)](const std::string&) { return Response{200, "text/html; charset=utf-8", html}; };
    }
    ~LoopbackServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The address of `path` on this server ("/" for the root).
    std::string url(std::string_view path = "/") const { return base_ + std::string(path); }

private:
    Handler handler_;
    SoupServer* server_ = nullptr;
    std::string base_;
};

} // namespace vantora::test
