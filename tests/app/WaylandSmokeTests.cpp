// The app on Wayland: a headless Weston of this test's own (private runtime folder and socket)
// runs the real binary with a project named on the command line. It starts, the project opens,
// its page renders (seen in the compositor's own screenshot) and the start window is hidden,
// although the compositor never has to give the new project window the focus.

#include "canvas/CanvasFixtures.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/FixtureServer.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Pages on a loaded machine with a cold web process take a while; every wait ends on its condition.
constexpr auto generous = std::chrono::seconds(90);

// The page's background: a colour nothing else on the screen has.
constexpr int pageRed = 0x33, pageGreen = 0xaa, pageBlue = 0x77;

std::string appBinary() {
    const char* dir = std::getenv("VANTORA_BINARY_DIR");
    return std::string(dir ? dir : "build") + "/src/vantora";
}

using Child = test::ChildProcess;

// How many pixels of the compositor's output have the page's colour; -1 when no screenshot
// could be taken.
long pagePixelsOnScreen(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<fs::path> old;
    for (const auto& entry : fs::directory_iterator(folder)) old.push_back(entry.path());
    for (const auto& path : old) fs::remove(path);
    Child shooter({"weston-screenshooter"}, {env, {}, folder});
    if (!shooter.started() || !test::runMainLoopUntil([&] { return shooter.exited(); }, 30s)) return -1;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".png") continue;
        GError* error = nullptr;
        GdkPixbuf* shot = gdk_pixbuf_new_from_file(entry.path().c_str(), &error);
        if (!shot) {
            g_error_free(error);
            return -1;
        }
        const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
        const guchar* pixels = gdk_pixbuf_read_pixels(shot);
        long count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                if (std::abs(p[0] - pageRed) <= 6 && std::abs(p[1] - pageGreen) <= 6 && std::abs(p[2] - pageBlue) <= 6)
                    ++count;
            }
        }
        g_object_unref(shot);
        return count;
    }
    return -1;
}

} // namespace

TEST(WaylandSmoke, AProjectOpenedFromTheCommandLineRendersItsPagesAndHidesTheStartWindow) {
    std::unique_ptr<char, decltype(&g_free)> westonPath(g_find_program_in_path("weston"), g_free);
    ASSERT_TRUE(westonPath) << "weston is needed (scripts/setup installs it)";

    test::TemporaryFolder tmp;
    const fs::path runtime = tmp.path() / "runtime", projects = tmp.path() / "projects", shots = tmp.path() / "shots";
    for (const auto& folder : {runtime, projects, shots, tmp.path() / "config", tmp.path() / "data", tmp.path() / "cache"}) {
        fs::create_directories(folder);
    }
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string socket = "vantora-smoke";
    const std::vector<std::pair<std::string, std::string>> wayland{{"XDG_RUNTIME_DIR", runtime.string()},
                                                                   {"WAYLAND_DISPLAY", socket}};

    // The compositor: headless, drawing in memory so that its screenshots show what clients drew;
    // --debug lets the screenshot client in.
    Child weston({"weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--idle-time=0",
                  "--socket=" + socket, "--width=1600", "--height=1000"},
                 {{{"XDG_RUNTIME_DIR", runtime.string()}}});
    ASSERT_TRUE(weston.started());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(runtime / socket) || weston.exited(); }, 30s))
        << weston.output();
    ASSERT_FALSE(weston.exited()) << "weston stopped:\n" << weston.output();

    // A bus of the test's own, so no other instance of the app can answer for its id.
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    struct BusDown {
        GTestDBus* bus;
        ~BusDown() {
            g_test_dbus_down(bus);
            g_object_unref(bus);
        }
    } busDown{bus};

    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><html><body style=\"margin:0;background:#33aa77\"><h1>Smoke</h1></body></html>"));
    ViewportModel viewport;
    viewport.scale = 0.5;
    const fs::path project = test::writeProject(
        projects, "Smoke.vantora", test::payload({test::webFrame("page", server.url("/page"), 0, 0, 800, 600)}, {}, {}, "Smoke", viewport));

    auto env = wayland;
    env.insert(env.end(), {{"GDK_BACKEND", "wayland"},
                           {"G_MESSAGES_DEBUG", "app.morvaine.vantora"},
                           {"VANTORA_PROJECTS_DIR", projects.string()},
                           {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
                           {"XDG_DATA_HOME", (tmp.path() / "data").string()},
                           {"XDG_CACHE_HOME", (tmp.path() / "cache").string()}});
    Child app({appBinary(), project.string()}, {env, {"DISPLAY"}});
    ASSERT_TRUE(app.started());

    // It starts, on Wayland.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return app.said("launch finished") || app.exited(); }, generous))
        << app.output();
    ASSERT_FALSE(app.exited()) << app.output();
    // The project opens.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return app.said("DocumentWindowController.showWindow") || app.exited(); },
                                       generous))
        << app.output();
    // The start window is hidden once the project window is shown, focus or not.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return app.said("window startWindow hidden") || app.exited(); }, generous))
        << app.output();
    // Its page renders.
    long pagePixels = -1;
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] {
            pagePixels = pagePixelsOnScreen(shots, wayland);
            return pagePixels > 20000 || app.exited();
        },
        generous))
        << "page pixels on screen: " << pagePixels << "\n" << app.output();
    EXPECT_GT(pagePixels, 20000) << "the page's 400 × 300 points (at 50 %) are on screen";
    // And stays hidden: nothing showed it again.
    const std::string& log = app.output();
    const auto shown = log.rfind("window startWindow shown"), hidden = log.rfind("window startWindow hidden");
    EXPECT_TRUE(shown == std::string::npos || hidden > shown) << log;
    EXPECT_FALSE(app.exited()) << app.output();
    EXPECT_EQ(app.output().find("Gtk-CRITICAL"), std::string::npos) << app.output();
}
