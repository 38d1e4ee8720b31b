// Local server discovery: which addresses count as local, which ports a scan probes, the two
// probe stages against loopback servers, and the 10-second memory and shared scans.

#include "sources/LocalServerDiscovery.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestSupport.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <regex>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// A loopback HTTP server on a free port answering every request with `status`.
class LoopbackServer {
public:
    explicit LoopbackServer(int status = 200) : status_(status) {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
                auto* self = static_cast<LoopbackServer*>(data);
                self->paths_.emplace_back(path ? path : "");
                soup_server_message_set_status(message, self->status_, nullptr);
            },
            this, nullptr);
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server_);
        if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~LoopbackServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    int port() const { return port_; }
    // The request paths it was asked for, in order.
    const std::vector<std::string>& paths() const { return paths_; }

private:
    SoupServer* server_ = nullptr;
    int status_;
    std::vector<std::string> paths_;
    int port_ = 0;
};

// Accepts TCP connections and never says anything.
class SilentListener {
public:
    SilentListener() {
        service_ = g_socket_service_new();
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        g_signal_connect(service_, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
                             static_cast<SilentListener*>(data)->held_.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
                             return TRUE;
                         }),
                         this);
        g_socket_service_start(service_);
    }
    ~SilentListener() {
        for (auto* connection : held_) g_object_unref(connection);
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }
    int port() const { return port_; }

private:
    GSocketService* service_ = nullptr;
    int port_ = 0;
    std::vector<GSocketConnection*> held_;
};

template <typename T>
std::optional<T> await(Task<T> task, std::chrono::milliseconds timeout = 20s) {
    std::optional<T> result;
    bool done = false;
    spawn(std::move(task), [&](std::optional<T> value, std::exception_ptr) {
        result = std::move(value);
        done = true;
    });
    if (!test::runMainLoopUntil([&] { return done; }, timeout)) return std::nullopt;
    return result;
}

} // namespace

TEST(LocalServerDiscovery, LocalAddressesAreHttpOnTheLoopbackNames) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"http://localhost:3000", true},   {"https://127.0.0.1/", true},     {"http://[::1]:8080", true},
        {"HTTP://LOCALHOST:4000/x", true}, {"localhost:3000", false},        {"http://0.0.0.0:3000", false},
        {"ftp://localhost", false},        {"http://example.com:3000", false}, {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalServerDiscovery::isLocal(c.address), c.local) << c.address;
}

TEST(LocalServerDiscovery, CandidatesAreTheCommonPortsPlusExplicitLocalPorts) {
    LocalServerDiscovery discovery;
    const std::vector<int> common = discovery.candidatePorts("");
    EXPECT_EQ(common.size(), 28u);
    EXPECT_TRUE(std::is_sorted(common.begin(), common.end()));

    auto with = discovery.candidatePorts("http://localhost:4000");
    EXPECT_EQ(with.size(), 29u);
    EXPECT_TRUE(std::binary_search(with.begin(), with.end(), 4000));
    EXPECT_EQ(discovery.candidatePorts("http://example.com:4000"), common);
    EXPECT_EQ(discovery.candidatePorts("localhost:4000"), common) << "no scheme: not local";
    EXPECT_EQ(discovery.candidatePorts("http://localhost:3000"), common) << "a common port is probed once";

    discovery.projectAddress = "http://127.0.0.1:4321";
    EXPECT_EQ(discovery.candidatePorts("http://localhost:4001").size(), 29u);
    discovery.projectAddress = "http://127.0.0.1:9999";
    EXPECT_EQ(discovery.candidatePorts("http://localhost:4001").size(), 30u);
}

TEST(LocalServerDiscovery, ProbesRefuseBadPortsAndNonHttpAddressesAtOnce) {
    for (int port : {0, -1, 70000}) {
        bool called = false, result = true;
        LocalServerDiscovery::probePort(port, 0.6, [&](bool open) {
            called = true;
            result = open;
        });
        EXPECT_TRUE(called) << port;
        EXPECT_FALSE(result) << port;
    }
    bool called = false;
    LocalServerDiscovery::responds("ftp://127.0.0.1:21", 2, [&](bool answered) {
        called = true;
        EXPECT_FALSE(answered);
    });
    EXPECT_TRUE(called);
}

TEST(LocalServerDiscovery, AnyHttpResponseCountsAndSilentOrClosedPortsDoNot) {
    LoopbackServer ok(200), missing(404);
    SilentListener silent;
    ASSERT_GT(ok.port(), 0);
    ASSERT_GT(missing.port(), 0);
    ASSERT_GT(silent.port(), 0);
    // A port nothing listens on: bind one and let it go.
    int closed = 0;
    {
        LoopbackServer gone;
        closed = gone.port();
    }
    EXPECT_EQ(await(LocalServerDiscovery::probePort(ok.port(), 0.6)), std::optional<bool>(true));
    EXPECT_EQ(await(LocalServerDiscovery::probePort(closed, 0.6)), std::optional<bool>(false));
    EXPECT_EQ(await(LocalServerDiscovery::responds("http://127.0.0.1:" + std::to_string(missing.port()), 2)),
              std::optional<bool>(true));

    const std::vector<int> ports{silent.port(), missing.port(), closed, ok.port()};
    auto found = await(LocalServerDiscovery::scanLocalhost(ports, 0.6), 30s);
    ASSERT_TRUE(found);
    std::vector<int> expected{ok.port(), missing.port()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*found, expected) << "ascending; the silent port is not listed";
}

TEST(LocalServerDiscovery, RepeatedRequestsWithinTenSecondsAreAnsweredFromMemory) {
    LoopbackServer server;
    LocalServerDiscovery discovery;
    const std::string address = "http://localhost:" + std::to_string(server.port());
    auto first = await(discovery.discover(address, false), 30s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::binary_search(first->begin(), first->end(), server.port()));
    EXPECT_EQ(discovery.scansStarted(), 1);

    auto second = await(discovery.discover(address, false), 30s);
    EXPECT_EQ(second, first);
    EXPECT_EQ(discovery.scansStarted(), 1) << "answered from memory";

    auto forced = await(discovery.discover(address, true), 30s);
    EXPECT_EQ(forced, first);
    EXPECT_EQ(discovery.scansStarted(), 2) << "a forced request scans again";

    // Two requests for the same list while a scan runs share it, forced or not.
    std::optional<std::vector<int>> a, b;
    spawn(discovery.discover(address, true), [&](std::optional<std::vector<int>> v, std::exception_ptr) { a = v; });
    spawn(discovery.discover(address, true), [&](std::optional<std::vector<int>> v, std::exception_ptr) { b = v; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return a && b; }, 30s));
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(discovery.scansStarted(), 3);

    // Another candidate list supersedes the remembered one.
    auto other = await(discovery.discover("http://localhost:1", false), 30s);
    ASSERT_TRUE(other);
    EXPECT_EQ(discovery.scansStarted(), 4);
}

TEST(LocalServerDiscovery, AnAddressWithoutAPathAsksForTheRootOfOurServerAndOfAPlainPythonServer) {
    // Our own server sees "/" for an address without a path.
    LoopbackServer ours;
    ASSERT_GT(ours.port(), 0);
    EXPECT_EQ(await(LocalServerDiscovery::responds("http://127.0.0.1:" + std::to_string(ours.port()), 2)),
              std::optional<bool>(true));
    ASSERT_EQ(ours.paths().size(), 1u);
    EXPECT_EQ(ours.paths().front(), "/");

    // The server anyone starts with `python3 -m http.server` reads an empty request path as a
    // broken request and answers without a status line; asked for "/", it is found.
    test::TemporaryFolder root;
    test::ChildProcess python({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                               root.path().string()});
    ASSERT_TRUE(python.started());
    ASSERT_TRUE(python.waitForOutput("Serving HTTP on")) << python.output();
    std::smatch match;
    const std::string banner = python.output();
    ASSERT_TRUE(std::regex_search(banner, match, std::regex("port ([0-9]+)"))) << banner;
    const int port = std::stoi(match[1].str());
    EXPECT_EQ(await(LocalServerDiscovery::responds("http://127.0.0.1:" + std::to_string(port), 2)),
              std::optional<bool>(true));
    auto found = await(LocalServerDiscovery::scanLocalhost({port}, 0.6), 30s);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, std::vector<int>{port});
    ASSERT_TRUE(python.waitForOutput("\"HEAD / HTTP/1.1\" 200")) << python.output();
}
