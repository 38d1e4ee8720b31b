// The canvas's web-source logic with a fake canvas: the managed server's end (the alerts and
// their texts, a stop that was asked for, a queued restart), the monitor's statuses and
// reloads against a loopback server, the address change and the group actions.

#include "devserver/WebSourceController.hpp"

#include "model/JSONValue.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"

#include <algorithm>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <sys/stat.h>

namespace vantora {
namespace {

namespace fs = std::filesystem;
using test::runMainLoopUntil;
using Status = FramesSidebarSourceStatus;

// Every override only records its call, so a test can check how often and in which order the
// controller spoke to its host, not just what it said.
struct FakeCanvas : WebSourceHost {
    std::shared_ptr<VantoraDocument> document = std::make_shared<VantoraDocument>();
    // Not owned: it points at the window the fixture holds.
    Gtk::Window* window = nullptr;
    std::vector<std::pair<Status, std::string>> statuses;
    std::vector<std::string> toasts;
    std::vector<std::string> reloads;

    std::shared_ptr<VantoraDocument> webSourceDocument() override { return document; }
    Gtk::Window* webSourceWindow() override { return window; }
    void showWebSourceStatus(Status status, const std::string& id) override { statuses.emplace_back(status, id); }
    // The unnamed double is dropped, so a toast is checked by its text alone.
    void showWebSourceToast(const std::string& message, double) override { toasts.push_back(message); }
    void reloadWebSourceFrame(const std::string& id) override { reloads.push_back(id); }
};

// Gives each test a project folder of its own, a controller on the fake canvas and scripted sheets
// in place of real alerts. The tests change `map` and the files in the folder, then call the
// controller and run the main loop until the result is there.
class WebSourceControllerTest : public ::testing::Test {
protected:
    // The assertion at the top can leave this method before the controller exists, which is why
    // TearDown asks for it first.
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        Sheets::setShared(&sheets);
        window = std::make_unique<Gtk::Window>();
        canvas.window = window.get();
        controller = std::make_unique<WebSourceController>(canvas);
        fs::create_directories(bin());
        DevServerContext context;
        context.home = (folder.path() / "home").string();
        context.environment = {{"PATH", bin().string()}};
        // The fake tools first; the system folders hold what the watchdog script runs (sleep,
        // pgrep), and no package manager is looked for there by these tests except npm.
        context.systemFolders = {bin().string(), "/usr/bin", "/bin"};
        controller->launchContext = context;
        ProjectTrust::trust(folder.path());
        map.rootPath = folder.path().string();
        map.name = "site";
        // Tests that need a server to answer, or a certain address, put their own here before they
        // store the map.
        map.baseURL = "http://127.0.0.1:9";
    }
    // Ends whatever server a test left running. The process is fetched into a local, so it can
    // still be asked whether it runs, and the controller is released only after the main loop has
    // seen the process end.
    void TearDown() override {
        if (controller) {
            controller->tearDown();
            const auto process = controller->managedServerProcess();
            if (process) {
                EXPECT_TRUE(runMainLoopUntil([&] { return !process->running(); }));
            }
        }
        controller.reset();
        ProjectTrust::revokeAll();
        // The shared pointer refers to a member of this fixture and must not outlive it.
        Sheets::setShared(nullptr);
    }
    // First in both the PATH and the system folders of the launch context, so a tool placed here
    // is found before an installed one.
    fs::path bin() const { return folder.path() / "bin"; }
    // A fake npm whose "dev" script is the given shell text.
    void fakeServer(const std::string& script) {
        // The script ignores its arguments, so the "x" in package.json is never run. It only has
        // to be there, because a start without a dev script ends in an alert.
        test::writeFile(bin() / "npm", "#!/bin/sh\n" + script + "\n");
        ::chmod((bin() / "npm").c_str(), 0755);
        test::writeFile(folder.path() / "package.json", R"({"scripts":{"dev":"x"}})");
    }
    void storeMap() { canvas.document->workspace().setProjectMap(map); }
    // Title and text are joined with a bar, so that one comparison covers both, in the order the
    // alerts were asked for.
    std::vector<std::string> alertTexts() const {
        std::vector<std::string> texts;
        for (const auto& request : sheets.requests()) texts.push_back(request.spec.messageText + "|" + request.spec.informativeText);
        return texts;
    }
    // Also true before anything was started. A wait on it proves an exit only if a process was
    // seen before, or if it is joined with another condition.
    bool exited() const { return !controller->managedServerProcess(); }

    test::TemporaryFolder folder;
    ScriptedSheets sheets;
    FakeCanvas canvas;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<WebSourceController> controller;
    ProjectMapSnapshot map;
};

// Three servers run one after the other on the same controller, so the alert count carries on: 1
// after the first failure, 2 after the second, and still 2 after the requested stop.
TEST_F(WebSourceControllerTest, AServerThatFailsSaysHowAndAStopThatWasAskedForSaysNothing) {
    storeMap();
    // Only white space printed: the exit status.
    fakeServer("printf '  \\n\\t\\n'; exit 1");
    controller->prepareManagedServerStart(map);
    // The process is there and the toast is shown when the call returns, before the main loop has
    // run.
    ASSERT_TRUE(controller->managedServerProcess());
    EXPECT_EQ(canvas.toasts, (std::vector<std::string>{"Starting server\u2026"}));
    // Both conditions are awaited, since the process going away and the alert appearing need not
    // fall in the same turn of the main loop.
    ASSERT_TRUE(runMainLoopUntil([&] { return exited() && !sheets.requests().empty(); }));
    EXPECT_EQ(alertTexts(), (std::vector<std::string>{"Server Error|The dev server exited with status 1."}));
    EXPECT_EQ(sheets.requests()[0].spec.buttons.size(), 1u);

    // 5000 characters of output: the last 1800 of the trimmed text after the blank line.
    std::string printed;
    // Counting from 1000 to 1499 keeps each number at four digits and makes each line different,
    // so a cut in the wrong place would show.
    for (int i = 0; i < 500; ++i) printed += "line-" + std::to_string(1000 + i) + "\n";  // 10 chars each
    ASSERT_EQ(printed.size(), 5000u);
    test::writeFile(folder.path() / "out.txt", "\n" + printed);
    fakeServer("cat '" + (folder.path() / "out.txt").string() + "'; exit 1");
    controller->prepareManagedServerStart(map);
    ASSERT_TRUE(runMainLoopUntil([&] { return exited() && sheets.requests().size() == 2; }));
    // Without its last newline the text has 4999 characters, so the last 1800 begin at offset
    // 3199. That is the newline before "line-1320": 1 + 179 × 10 + 9 = 1800. The expected text
    // therefore starts with that newline, which shows that the output is trimmed before it is cut
    // and not again afterwards.
    const std::string trimmed = printed.substr(0, printed.size() - 1);
    EXPECT_EQ(sheets.requests()[1].spec.informativeText,
              "The dev server stopped:\n\n" + trimmed.substr(trimmed.size() - 1800));

    // A server stopped on request: no alert, whatever its status.
    fakeServer("echo up; while :; do sleep 0.1; done");
    controller->prepareManagedServerStart(map);
    ASSERT_TRUE(controller->managedServerProcess());
    controller->prepareManagedServerStart(map);  // a second start while one runs does nothing
    controller->stopManagedServer();
    // The stop is only under way here. The flag is up until the exit has been dealt with, and the
    // check further down finds it lowered again.
    EXPECT_TRUE(controller->stoppingManagedServer());
    ASSERT_TRUE(runMainLoopUntil([&] { return exited(); }));
    // An alert could come a little after the exit. Without this pause the count below might be
    // read too early and pass for the wrong reason.
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(sheets.requests().size(), 2u);
    EXPECT_FALSE(controller->stoppingManagedServer());
    EXPECT_EQ(canvas.statuses.back().first, Status::offline);
    controller->stopManagedServer();  // nothing runs: nothing happens
}

// None of the three starts gets as far as a process. The alerts stay unanswered until all have
// been asked for, so their order matches the order of the calls.
TEST_F(WebSourceControllerTest, PlanFailuresShowTheirAlertsAndNothingStarts) {
    storeMap();
    controller->prepareManagedServerStart(map);  // no package.json, not a static site
    EXPECT_FALSE(controller->managedServerProcess());
    // Now the file can be read but has no dev script, which gives a different alert from a missing
    // file.
    test::writeFile(folder.path() / "package.json", R"({"scripts":{}})");
    controller->prepareManagedServerStart(map);
    test::writeFile(folder.path() / "package.json", R"({"scripts":{"dev":"x"}})");
    // An empty lock file is enough: its presence alone makes this a bun project, although a dev
    // script is now defined.
    test::writeFile(folder.path() / "bun.lock", "");
    controller->prepareManagedServerStart(map);  // no bun on the search path
    ASSERT_TRUE(runMainLoopUntil([&] { return sheets.requests().size() == 3; }));
    EXPECT_EQ(alertTexts()[0], "Server Error|No readable package.json was found in " + folder.path().string() + ".");
    EXPECT_EQ(alertTexts()[1], "Server Error|package.json does not define a dev script.");
    EXPECT_EQ(alertTexts()[2], "Install bun to Start This Project|This project uses bun, but Vantora Studio could not "
                               "find it. Install it from the official guide, then choose Start Server again.");
    std::string opened;
    // Setting this after the alerts were asked for is still in time, because the page is opened
    // only when an alert is answered.
    controller->openURL = [&](const std::string& url) { opened = url; };
    ASSERT_TRUE(runMainLoopUntil([&] { return sheets.pendingCount() == 3; }));
    // One answer for each waiting alert. Only the bun alert leads to a page, so it does not matter
    // here which of them is answered first.
    EXPECT_TRUE(sheets.answer(alertFirstButtonReturn));
    EXPECT_TRUE(sheets.answer(alertFirstButtonReturn));
    EXPECT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_TRUE(runMainLoopUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, "https://bun.sh/docs/installation");
    EXPECT_FALSE(controller->managedServerProcess());
    // The "Starting server" toast belongs to a real launch, so a failed plan must not show it.
    EXPECT_TRUE(canvas.toasts.empty());
}

TEST_F(WebSourceControllerTest, RestartStopsAndStartsAgainAfterTheExit) {
    storeMap();
    // With exec, sleep takes the place of the shell, so there is no child left behind it. It would
    // run for 30 seconds if it were not stopped.
    fakeServer("echo up; exec sleep 30");
    controller->prepareManagedServerStart(map);
    // Holding on to the first process keeps its object alive. Its address cannot be used again for
    // the second one, so the comparison below is reliable, and it can still be asked whether it
    // runs.
    const auto first = controller->managedServerProcess();
    ASSERT_TRUE(first);
    controller->restartManagedServer(map);
    // The new start has to wait until the old process is gone; until then the restart is only
    // noted.
    EXPECT_TRUE(controller->pendingServerRestart());
    // Between the exit and the new start there may be no process at all, so the wait needs a
    // process that exists and is not the first.
    ASSERT_TRUE(runMainLoopUntil([&] {
        return controller->managedServerProcess() && controller->managedServerProcess() != first;
    }));
    EXPECT_FALSE(first->running());
    // One toast for each start. The exit in between was asked for and so brings no alert.
    EXPECT_EQ(canvas.toasts.size(), 2u);
    EXPECT_TRUE(sheets.requests().empty());
}

// A frame belongs to the source's group through a route that names it (page-1) or through a
// webSourceID that matches the source (page-2). Retry and reload act on that group as a whole.
TEST_F(WebSourceControllerTest, MonitorFollowsALoopbackServerAndReloadsTheGroupOnceWhenItAnswers) {
    test::FixtureServer server([](const std::string&) {
        return test::FixtureServer::Response{404, "text/plain", "nope", false};  // any answer counts
    });
    ASSERT_TRUE(server.listening());
    const std::string origin = server.url("");
    map.baseURL = origin;
    FrameModel page;
    page.id = "page-1";
    page.url = origin + "/";
    page.w = 400;
    page.h = 300;
    FrameModel tagged = page;
    tagged.id = "page-2";
    tagged.extras.insert_or_assign("webSourceID", JSONValue(map.effectiveWebSource().id));
    // Same address as the others, but no tag and no route: sharing an address does not make a
    // frame part of the group.
    FrameModel other = page;
    other.id = "other";
    auto& store = canvas.document->workspace();
    store.createFrame(page);
    store.createFrame(tagged);
    store.createFrame(other);
    ProjectRoute route;
    route.path = "/";
    route.frameID = "page-1";
    map.routes = {route};
    storeMap();
    controller->updateWebSourceMonitor(store.projectMap());
    // Checking is reported before the first answer, so the sidebar is never without a status while
    // a probe is on its way.
    EXPECT_EQ(canvas.statuses.front().first, Status::checking);
    ASSERT_TRUE(runMainLoopUntil([&] { return controller->webSourceStatus() == Status::online; }));
    std::vector<std::string> reloaded = canvas.reloads;  // in stacking order, newest on top
    std::sort(reloaded.begin(), reloaded.end());
    EXPECT_EQ(reloaded, (std::vector<std::string>{"page-1", "page-2"}));
    // The same map again changes nothing; a name change neither.
    const auto statuses = canvas.statuses.size();
    controller->updateWebSourceMonitor(store.projectMap());
    auto renamed = *store.projectMap();
    renamed.name = "renamed";
    store.setProjectMap(renamed);
    controller->updateWebSourceMonitor(store.projectMap());
    // A monitor that was started afresh would have reported a status again, so an unchanged count
    // shows that the running one was kept.
    EXPECT_EQ(canvas.statuses.size(), statuses);
    // Retry: checking at once, then online after the immediate probe, one more reload.
    controller->perform(FramesSidebarSourceAction::retry, map.effectiveWebSource().id);
    EXPECT_EQ(controller->webSourceStatus(), Status::checking);
    ASSERT_TRUE(runMainLoopUntil([&] { return controller->webSourceStatus() == Status::online; }));
    // Two frames a round: 2 from the first answer and 2 from the retry. The reload asked for below
    // makes it 6, and does so at once, without the main loop running.
    EXPECT_EQ(canvas.reloads.size(), 4u);
    // An action for another source is ignored.
    controller->perform(FramesSidebarSourceAction::reloadFrames, "someone-else");
    EXPECT_EQ(canvas.reloads.size(), 4u);
    controller->perform(FramesSidebarSourceAction::reloadFrames, map.effectiveWebSource().id);
    EXPECT_EQ(canvas.reloads.size(), 6u);
    // Removing the map stops monitoring.
    controller->updateWebSourceMonitor(std::nullopt);
    EXPECT_FALSE(controller->monitorRunning());
    EXPECT_FALSE(controller->monitoredWebSource());
}

// The .invalid domain is reserved and never resolves, so a probe could not have succeeded: online
// can only come from the rule that remote sources are not probed.
TEST_F(WebSourceControllerTest, ARemoteSourceShowsOnlineAtOnceWithoutProbing) {
    map.baseURL = "https://example.invalid";
    FrameModel page;
    page.id = "remote";
    page.url = "https://example.invalid/";
    page.w = page.h = 100;
    canvas.document->workspace().createFrame(page);
    ProjectRoute route;
    route.path = "/";
    route.frameID = "remote";
    map.routes = {route};
    storeMap();
    controller->updateWebSourceMonitor(canvas.document->workspace().projectMap());
    EXPECT_EQ(controller->webSourceStatus(), Status::online);
    EXPECT_EQ(controller->probesSent(), 0);
    EXPECT_FALSE(controller->monitorRunning());
    // Coming online reloads the group once here too, just as it does after a probe.
    EXPECT_EQ(canvas.reloads, (std::vector<std::string>{"remote"}));
    // Open in Browser only for http(s).
    std::vector<std::string> opened;
    controller->openURL = [&](const std::string& url) { opened.push_back(url); };
    controller->perform(FramesSidebarSourceAction::openInBrowser, map.effectiveWebSource().id);
    // The source's own address is opened, without the slash that ends the frame's URL.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid"}));
}

// The routes cover both kinds: two with a fixed path, whose new URL follows from address and path,
// and one with a placeholder, which has no concrete path to build a URL from.
TEST_F(WebSourceControllerTest, ChangingTheAddressRepointsRouteFramesAndRefusesBadAddresses) {
    auto& store = canvas.document->workspace();
    map.baseURL = "http://localhost:3000";
    std::vector<ProjectRoute> routes;
    for (const auto& [id, path, example] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"home", "/", ""}, {"post", "/blog/[slug]", ""}, {"about", "/about", ""}}) {
        FrameModel frame;
        frame.id = id;
        // A pattern such as /blog/[slug] is not a page, so this frame shows a concrete one.
        frame.url = "http://localhost:3000" + (path == "/blog/[slug]" ? std::string("/blog/x") : path);
        frame.w = frame.h = 100;
        store.createFrame(frame);
        ProjectRoute route;
        route.path = path;
        route.dynamic = path.find('[') != std::string::npos;
        route.examplePath = example;
        route.frameID = id;
        routes.push_back(route);
    }
    map.routes = routes;
    storeMap();
    controller->changeWebSourceAddress("ftp://localhost:3000", map);
    ASSERT_TRUE(runMainLoopUntil([&] { return sheets.requests().size() == 1; }));
    EXPECT_EQ(alertTexts()[0], "Server Error|Use an http(s) site address and concrete page paths beginning with /.");
    // A refused address must leave the frames alone, not only show the alert.
    EXPECT_EQ(store.frame("home")->url, "http://localhost:3000/");
    controller->changeWebSourceAddress("   ", map);
    // The whole map is compared, so this also proves that the refused ftp address before it stored
    // nothing.
    EXPECT_EQ(*store.projectMap(), map);

    // The spaces around the address are dropped, as the stored values below show.
    controller->changeWebSourceAddress(" http://localhost:4000 ", map);
    EXPECT_EQ(store.frame("home")->url, "http://localhost:4000/");
    EXPECT_EQ(store.frame("about")->url, "http://localhost:4000/about");
    EXPECT_EQ(store.frame("post")->url, "http://localhost:3000/blog/x");  // no example path: kept
    const auto stored = *store.projectMap();
    EXPECT_EQ(stored.baseURL, "http://localhost:4000");
    // The test never set a webSource on the map. The change stores one under the id that
    // effectiveWebSource already gave, so frames tagged with that id stay in the group.
    ASSERT_TRUE(stored.webSource);
    EXPECT_EQ(stored.webSource->id, map.effectiveWebSource().id);
    EXPECT_EQ(stored.webSource->address, "http://localhost:4000");
}

TEST_F(WebSourceControllerTest, AutomaticStartReusesAnAnsweringServerAndRefusesAPortHeldByAnotherProgram) {
    // Something answers at the address: nothing is launched, monitoring starts.
    test::FixtureServer server(test::FixtureServer::page("<p>up</p>"));
    ASSERT_TRUE(server.listening());
    map.baseURL = server.url("");
    map.framework = "Static HTML";
    storeMap();
    controller->startImportedServer(map);
    // Whether something answers is found out in the background, and the flag is up for that time.
    EXPECT_TRUE(controller->importServerStartPending());
    controller->startImportedServer(map);  // a second request while the first runs is ignored
    // The flag falls when the decision is made, whether or not a server was launched, so the
    // process is checked separately.
    ASSERT_TRUE(runMainLoopUntil([&] { return !controller->importServerStartPending(); }));
    EXPECT_FALSE(controller->managedServerProcess());
    ASSERT_TRUE(runMainLoopUntil([&] { return controller->webSourceStatus() == Status::online; }));
    EXPECT_TRUE(sheets.requests().empty());

    // A port that accepts connections but speaks no HTTP: the port-in-use alert.
    GError* error = nullptr;
    GSocketListener* listener = g_socket_listener_new();
    // The system picks a free port, and 0 would mean failure. Connections to it are completed by
    // the kernel, but nothing here ever takes one up or sends a reply.
    const guint16 port = g_socket_listener_add_any_inet_port(listener, nullptr, &error);
    ASSERT_GT(port, 0);
    // Starts from an empty map so that nothing of the first source carries over. The folder is the
    // same one, which SetUp has already trusted.
    map = ProjectMapSnapshot{};
    map.rootPath = folder.path().string();
    map.framework = "Static HTML";
    map.baseURL = "http://127.0.0.1:" + std::to_string(port);
    storeMap();
    controller->startImportedServer(map);
    // A silent port refuses nothing, so the check can end only by giving up its wait; hence the
    // long limit.
    ASSERT_TRUE(runMainLoopUntil([&] { return !controller->importServerStartPending(); }, std::chrono::seconds(30)));
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(alertTexts()[0], "Server Error|Port " + std::to_string(port) +
                                   " is already in use but did not return a web response. Wait for that server or "
                                   "choose another address.");
    EXPECT_FALSE(controller->managedServerProcess());
    // The listener is closed only now, because the port had to stay taken for the whole check.
    g_socket_listener_close(listener);
    g_object_unref(listener);

    // https is never started automatically.
    map.baseURL = "https://localhost:3000";
    EXPECT_FALSE(controller->canStartImportedServer(map));
    controller->startImportedServer(map);
    // An accepted request raises this flag at once, as seen above, so reading it without running
    // the main loop is enough.
    EXPECT_FALSE(controller->importServerStartPending());
}

} // namespace
} // namespace vantora
