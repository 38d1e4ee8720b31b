// The project's own dev server in a real project window: a static site's server (python3's
// http.server on a free loopback port) started from the source row's menu in the frames
// sidebar, the row's light and tooltip following it, the group's frames loading from it, and
// the server stopped from the same menu with nothing of it left running.

#include "window/DocumentWindowController.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "layers/FramesSidebar.hpp"
#include "layers/FramesSidebarRows.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>
#include <unistd.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Binds a throwaway IPv4 socket to the loopback address, reads back the port the system gave it
// and returns that number. Returns 0 when the bind fails, which the test rejects with its own
// assertion.
int freeLoopbackPort() {
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 asks the kernel to pick an unused port, so the real number is known only after the
    // bind, from the socket's local address.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    int port = 0;
    if (g_socket_bind(socket, address, FALSE, nullptr)) {
        GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
    }
    // The socket has to be closed before the number is handed out, because the server started
    // later binds the same port itself.
    g_socket_close(socket, nullptr);
    g_object_unref(address);
    g_object_unref(loopback);
    g_object_unref(socket);
    return port;
}

// Walks /proc and reports whether a process in the given process group is still executing. Zombies
// don't count: they have exited and merely wait to be reaped, yet still show up with their group
// id.
bool groupRuns(int group) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit entries are processes; skipping the rest also keeps std::stoi from
        // throwing on names such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        // A process that vanished since the listing makes getpgid return -1, which can't match a
        // real group id.
        if (::getpgid(pid) != group) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string text;
        std::getline(stat, text);
        // The command name sits in parentheses and may itself hold spaces or parentheses, so the
        // search runs from the end. In "1234 (python3) S 1" the last ')' is at index 13 and the
        // state letter at 15, hence close + 2. A stat file that could not be read leaves the text
        // empty and is passed over.
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z') return true;
    }
    return false;
}

class DevServerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
    }
    void TearDown() override {
        // Documents are closed while the trust granted by the test is still in place; only then is
        // it revoked, so no grant carries over to the next test.
        test::closeAllDocuments();
        ProjectTrust::revokeAll();
    }

    test::AppEnvironment env;
    // Initialised through env, so it must stay declared after it.
    ScriptedSheets& sheets = env.useScriptedSheets();
};

TEST_F(DevServerWindowTest, AStaticSitesServerStartsAndStopsFromTheSourceRowAndItsFramesLoadFromIt) {
    const fs::path site = env.projects().path() / "site";
    fs::create_directories(site);
    // The temporary stream is destroyed at the end of the statement, so the page is flushed to
    // disk before a server can read it.
    std::ofstream(site / "index.html") << "<html><body style='background:#123'><h1>Home</h1></body></html>";
    std::ofstream(site / "about.html") << "<html><body style='background:#321'><h1>About</h1></body></html>";
    ProjectTrust::trust(site);
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    // The frame ids "home" and "about" are repeated as route frameIDs in the map below, which ties
    // each frame to its route.
    const auto file = test::writeProject(env.projects().path(), "Served.vantora",
                                         test::payload({test::webFrame("home", origin + "/", 0, 0, 640, 400),
                                                        test::webFrame("about", origin + "/about.html", 700, 0, 640, 400)},
                                                       {}, {}, "Served"));
    auto opened = test::openProjectWindow(file);
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    CanvasHost& canvas = controller.canvasHost();
    WebSourceController& server = canvas.webSource().controller();

    ProjectMapSnapshot map;
    map.name = "site";
    map.rootPath = site.string();
    map.framework = "Static HTML";
    map.baseURL = origin;
    for (const auto& [id, path] : std::vector<std::pair<std::string, std::string>>{{"home", "/"}, {"about", "/about.html"}}) {
        ProjectRoute route;
        route.path = path;
        route.source = path == "/" ? "index.html" : "about.html";
        route.frameID = id;
        route.selected = true;
        map.routes.push_back(route);
    }
    // The map arrives after the window is open, so the sidebar's source row is awaited on the main
    // loop rather than expected at once.
    opened.document->workspace().setProjectMap(map);
    const std::string sourceID = map.effectiveWebSource().id;

    FramesSidebar* sidebar = canvas.sidebar();
    ASSERT_NE(sidebar, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sidebar->sourceRow() != nullptr; }));
    // Nothing listens yet: the light leaves "checking" for "offline".
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sidebar->sourceStatus() == FramesSidebarSourceStatus::offline; }));
    auto* row = sidebar->sourceRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->status(), FramesSidebarSourceStatus::offline);
    EXPECT_EQ(std::string(row->serverIcon().get_tooltip_text()), "No server is responding at " + origin);

    // "Start Server" from the row's menu: the plan is python3's static server on the map's port.
    row->activate_action("source.run", Glib::Variant<Glib::ustring>::create("startServer"));
    // Checked without running the main loop, so the process must already exist when the action
    // returns.
    ASSERT_TRUE(server.managedServerProcess());
    // Taken now because the process object is gone after the stop. The pid serves as the group id,
    // which holds only while the server leads its own process group.
    const int group = server.managedServerProcess()->pid();
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return sidebar->sourceStatus() == FramesSidebarSourceStatus::managedOnline; }, std::chrono::seconds(30)));
    row = sidebar->sourceRow();
    EXPECT_EQ(std::string(row->serverIcon().get_tooltip_text()), "Online \u00B7 managed by Vantora Studio");
    EXPECT_TRUE(sheets.requests().empty());
    // The group's frames were reloaded once the server answered, and loaded their pages from it.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        const std::string output = server.managedServerOutput();
        return output.find("\"GET / HTTP") != std::string::npos &&
               output.find("\"GET /about.html HTTP") != std::string::npos;
    }, std::chrono::seconds(90)));
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), test::renderOutputDir() / "dev-server-running.png"));

    // "Stop Server" from the same menu: the process ends, nothing of its group runs, no alert.
    row->activate_action("source.run", Glib::Variant<Glib::ustring>::create("stopServer"));
    // Stopping is asynchronous: the flag is up right after the action, while the process object
    // disappears later, as the main loop runs.
    EXPECT_TRUE(server.stoppingManagedServer());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !server.managedServerProcess(); }));
    // The leader's end doesn't prove that its children ended, so the whole group is checked
    // separately.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !groupRuns(group); }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sidebar->sourceStatus() == FramesSidebarSourceStatus::offline; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(std::string(sidebar->sourceRow()->serverIcon().get_tooltip_text()), "No server is responding at " + origin);
    // Gives a late alert time to appear before the sheets are checked for being empty.
    test::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(sheets.requests().empty());
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), test::renderOutputDir() / "dev-server-stopped.png"));
}

} // namespace
