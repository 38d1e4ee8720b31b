/*
 * Watches whether a project's web source answers, and starts, stops and restarts a dev server for
 * it. A monitor coroutine probes the watched source and passes each result to
 * applyWebSourceProbe(), which updates the status and reloads the source's frames when it comes
 * online. A server start runs through planning, the trust question and the launch; its exit comes
 * back to managedServerDidExit(), which also carries out a queued restart. Coroutines and
 * callbacks can outlast the controller, so they hold a weak lifetime and test it before touching
 * the controller again. Stopping is asynchronous: the process stays set until its exit is
 * reported.
 */
#include "devserver/WebSourceController.hpp"

#include "frames/FrameURLPolicy.hpp"
#include "model/FrameKind.hpp"
#include "model/JSONValue.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/AsciiText.hpp"
#include "platform/ui/BrowserLauncher.hpp"
#include "platform/ui/Sheets.hpp"
#include "project/ProjectMapBuilder.hpp"
#include "project/WebProjectScanner.hpp"
#include "sources/LocalServerDiscovery.hpp"

#include <gtkmm/entry.h>
#include <gtkmm/window.h>

#include <csignal>
#include <set>

namespace vantora {
namespace fs = std::filesystem;

namespace {

// The pause between the exit of a server and the start queued behind it.
constexpr auto restartDelay = std::chrono::milliseconds(350);
constexpr auto stopGrace = std::chrono::milliseconds(2000);

std::optional<int> explicitPort(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
    if (!uri) return std::nullopt;
    const int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    if (port > 0) return port;
    return std::nullopt;
}

} // namespace

WebSourceController::WebSourceController(WebSourceHost& host) : host_(host) {}

WebSourceController::~WebSourceController() { tearDown(); }

std::optional<ProjectMapSnapshot> WebSourceController::currentMap() const {
    auto doc = host_.webSourceDocument();
    if (!doc) return std::nullopt;
    return doc->workspace().projectMap();
}

void WebSourceController::setStatus(Status status, const std::string& sourceID) {
    webSourceStatus_ = status;
    host_.showWebSourceStatus(status, sourceID);
}

// Reads from lastProcess_, which stays set after an exit, so the output of a server that has ended
// can still be shown. Empty until a first server has been launched.
std::string WebSourceController::managedServerOutput() const {
    if (!lastProcess_) return {};
    return lastProcess_->output().lastCharacters(outputCharacters);
}

// --- Monitor ---------------------------------------------------------------------------------

void WebSourceController::cancelMonitor() {
    // The loop holds its own token, so it can outlive this source; it sees the cancellation when
    // its current wait or probe returns.
    if (monitorCancel_) monitorCancel_->cancel();
    monitorCancel_.reset();
}

void WebSourceController::updateWebSourceMonitor(const std::optional<ProjectMapSnapshot>& map) {
    if (!map) {
        cancelMonitor();
        monitoredWebSource_.reset();
        lastWebSourceOnline_.reset();
        return;
    }
    const ProjectWebSource source = map->effectiveWebSource();
    // The managed server belongs to one source. When another source takes over, the queued restart
    // is dropped before the stop, or the exit would start the old project's server again.
    if (managedServerProcess_ && managedServerSourceID_ != source.id) {
        pendingServerRestart_.reset();
        stopManagedServer();
    }
    // With the same id and address the running loop is kept, so repeated updates neither reset the
    // status nor send extra probes.
    if (monitoredWebSource_ && monitoredWebSource_->id == source.id && monitoredWebSource_->address == source.address)
        return;
    startWebSourceMonitor(*map, true);
}

// With `force` the monitor starts afresh even for the source it already watches. The old loop may
// be asleep for up to 20 seconds, whereas a new one probes at once.
void WebSourceController::startWebSourceMonitor(const ProjectMapSnapshot& map, bool force) {
    const ProjectWebSource source = map.effectiveWebSource();
    if (!force && monitoredWebSource_ && monitoredWebSource_->id == source.id &&
        monitoredWebSource_->address == source.address)
        return;
    cancelMonitor();
    // Set before the loop starts, because the loop compares its own source with this one after
    // each probe and ends when they differ. Clearing the last result makes the next successful
    // probe count as coming online, which reloads the frames.
    monitoredWebSource_ = source;
    lastWebSourceOnline_.reset();
    setStatus(managedFor(source.id) ? Status::starting : Status::checking, source.id);
    // An address that is not local is never probed: it is taken as online, its frames are reloaded
    // once, and no loop runs.
    if (!LocalServerDiscovery::isLocal(source.address)) {
        applyWebSourceProbe(true, source.id);
        return;
    }
    monitorCancel_ = std::make_unique<CancellationSource>();
    monitorLoop(this, lifetime_.weak(), source, monitorCancel_->token()).detach();
}

Task<bool> WebSourceController::probeWebSource(std::string address) {
    std::string page;
    // An address that no page URL can be built from counts as not answering, so the exception does
    // not end the monitor loop.
    try {
        page = ProjectMapBuilder::pageURL(address, "/");
    } catch (const std::exception&) {
        co_return false;
    }
    co_return co_await LocalServerDiscovery::responds(page, 4.0);
}

// Takes `self` and `alive` separately because the controller can be destroyed while the loop is
// suspended. After each wait, `self` may be used only once `alive` or the token has been tested.
Task<void> WebSourceController::monitorLoop(WebSourceController* self, Lifetime::Weak alive, ProjectWebSource source,
                                            CancellationToken token) {
    while (!token.isCancelled()) {
        ++self->probesSent_;
        const bool online = co_await probeWebSource(source.address);
        if (token.isCancelled() || !alive) co_return;
        const auto& watched = self->monitoredWebSource_;
        // A result that arrives after the watched source has changed is dropped, so it cannot set
        // the status of the new one.
        if (!watched || watched->id != source.id || watched->address != source.address) co_return;
        self->applyWebSourceProbe(online, source.id);
        const bool own = self->managedFor(source.id);
        // A source that answers is probed again after 10 seconds. One that does not is tried each
        // second while our own server is coming up, and otherwise every 20 seconds.
        const auto interval = online ? std::chrono::seconds(10) : own ? std::chrono::seconds(1) : std::chrono::seconds(20);
        try {
            co_await sleepFor(interval, token);
        } catch (const CancelledError&) {
            co_return;
        }
        if (!alive) co_return;
    }
}

void WebSourceController::applyWebSourceProbe(bool online, const std::string& sourceID) {
    // Read before it is overwritten, since the reload below depends on the change and not on the
    // result alone.
    const std::optional<bool> previous = lastWebSourceOnline_;
    lastWebSourceOnline_ = online;
    const bool own = managedFor(sourceID);
    setStatus(online ? (own ? Status::managedOnline : Status::online) : (own ? Status::starting : Status::offline),
              sourceID);
    // Only a change to online reloads. For the results online, online, offline, online, the frames
    // reload at the first and the fourth; an empty previous result counts as not online.
    if (online && previous != true) {
        if (auto map = currentMap()) reloadFrames(*map);
    }
}

// A frame belongs to the source when a route names it or when its "webSourceID" extra holds the
// source's id. Going through the workspace's frames keeps their order and leaves out routes whose
// frame no longer exists.
std::vector<std::string> WebSourceController::sourceFrameIDs(const ProjectMapSnapshot& map) const {
    std::vector<std::string> ids;
    auto doc = host_.webSourceDocument();
    if (!doc) return ids;
    std::set<std::string> routeFrames;
    for (const auto& route : map.routes)
        if (route.frameID) routeFrames.insert(*route.frameID);
    const std::string sourceID = map.effectiveWebSource().id;
    std::set<std::string> listed;
    for (const auto& frame : doc->workspace().frames()) {
        bool member = routeFrames.count(frame.id) > 0;
        if (!member) {
            auto it = frame.extras.find("webSourceID");
            member = it != frame.extras.end() && it->second.asString() && *it->second.asString() == sourceID;
        }
        if (member && listed.insert(frame.id).second) ids.push_back(frame.id);
    }
    return ids;
}

void WebSourceController::reloadFrames(const ProjectMapSnapshot& map) {
    auto doc = host_.webSourceDocument();
    if (!doc) return;
    for (const auto& id : sourceFrameIDs(map)) {
        const auto frame = doc->workspace().frame(id);
        if (!frame || showsPicture(frameKind(*frame))) continue;
        host_.reloadWebSourceFrame(id);
    }
}

void WebSourceController::presentChangeWebSourceAddress(const ProjectMapSnapshot& map) {
    Gtk::Window* window = host_.webSourceWindow();
    if (!window) return;
    auto* field = Gtk::make_managed<Gtk::Entry>();
    field->set_text(map.effectiveWebSource().address);
    field->set_placeholder_text("http://localhost:3000");
    field->set_size_request(320, 24);
    field->set_activates_default(true);
    field->set_name("vantora.webSource.address");
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = "Change Server Address";
    spec.informativeText = "All pages in this server group will keep their paths and use the new address.";
    spec.buttons = {{"Change"}, {"Cancel"}};
    spec.accessory = field;
    spec.initialFocus = field;
    // The sheet answers later, so the callback keeps its own copy of the map and tests the
    // lifetime before it uses the controller.
    Sheets::shared().beginSheet(*window, spec, [this, alive = lifetime_.weak(), field, map](AlertResponse response) {
        if (!alive || response != alertFirstButtonReturn) return;
        changeWebSourceAddress(field->get_text(), map);
    });
}

// Works in two passes: all new URLs are built first, and the store is changed only when none of
// them threw. A bad address therefore shows an error and leaves the frames and the map as they
// were.
void WebSourceController::changeWebSourceAddress(const std::string& text, const ProjectMapSnapshot& map) {
    const std::string address = AsciiText::trimmed(text);
    if (address.empty()) return;
    auto doc = host_.webSourceDocument();
    if (!doc) return;
    WorkspaceStore& store = doc->workspace();
    std::vector<std::pair<std::string, std::string>> moves;
    // The first call's result is discarded; it checks the address even when no route below leads
    // to a frame.
    try {
        (void)ProjectMapBuilder::pageURL(address, "/");
        for (const auto& route : map.routes) {
            if (!route.frameID) continue;
            const auto path = route.concretePath();
            if (!path) continue;
            if (!store.frame(*route.frameID)) continue;
            moves.emplace_back(*route.frameID, ProjectMapBuilder::pageURL(address, *path));
        }
    } catch (const std::exception& error) {
        presentWebSourceError(error.what());
        return;
    }
    const ProjectWebSource source = map.effectiveWebSource();
    ProjectMapSnapshot next = map;
    next.baseURL = address;
    // The source keeps its id and name, so frames tagged with that id still belong to it and a
    // server running for it is not taken for another source's.
    next.webSource = ProjectWebSource{source.id, source.name, address};
    for (const auto& [id, url] : moves) store.setFrameSource(id, url);
    store.setProjectMap(next);
    // A running server was started for the old address. The new map is queued before the stop, so
    // that the exit handler finds it and starts the server again with the new address.
    if (managedServerProcess_) {
        pendingServerRestart_ = next;
        stopManagedServer();
    }
}

void WebSourceController::perform(Action action, const std::string& sourceID) {
    const auto map = currentMap();
    // An action meant for a source that is no longer the current one is ignored.
    if (!map || map->effectiveWebSource().id != sourceID) return;
    switch (action) {
    case Action::retry: startWebSourceMonitor(*map, true); break;
    case Action::startServer: prepareManagedServerStart(*map); break;
    case Action::stopServer: stopManagedServer(); break;
    case Action::restartServer: restartManagedServer(*map); break;
    case Action::reloadFrames: reloadFrames(*map); break;
    case Action::changeAddress: presentChangeWebSourceAddress(*map); break;
    case Action::openInBrowser:
        if (auto url = FrameURLPolicy::browserURL(map->effectiveWebSource().address)) {
            // When openURL is set it takes the place of the browser launcher.
            if (openURL) {
                openURL(*url);
            } else {
                BrowserLauncher::open(host_.webSourceWindow(), *url);
            }
        }
        break;
    }
}

// --- Managed server --------------------------------------------------------------------------

void WebSourceController::prepareManagedServerStart(const ProjectMapSnapshot& map) {
    // One server at a time. This also refuses a start while a stopped server is still ending,
    // which is why restarts are queued instead of calling this directly.
    if (managedServerProcess_) return;
    const fs::path root = fs::path(map.rootPath).lexically_normal();
    // The plan comes back as one of three results: a missing tool, an error, or a launch. The
    // first two end here with an alert, before the trust question is asked.
    const auto result = DevServerPlanner::launch(root, map.effectiveWebSource().address, map.framework,
                                                 launchContext.value_or(DevServerContext::current()));
    if (const auto* missing = std::get_if<MissingDevTool>(&result)) {
        presentMissingDevTool(*missing);
        return;
    }
    if (const auto* error = std::get_if<WebSourceError>(&result)) {
        presentWebSourceError(error->description);
        return;
    }
    const DevServerLaunch plan = std::get<DevServerLaunch>(result);
    const std::string mapID = map.id;
    ProjectTrust::confirm(root, ProjectTrust::Purpose::makeDevServer(plan.displayCommand, plan.notice),
                          host_.webSourceWindow(),
                          [this, alive = lifetime_.weak(), plan, root, map, mapID](bool approved) {
                              // Much can change while the question is open, so everything is
                              // tested again: the controller may be gone, another server may have
                              // started, or the workspace may show a different project.
                              if (!approved || !alive || managedServerProcess_) return;
                              const auto current = currentMap();
                              if (!current || current->id != mapID) return;
                              launchManagedServer(plan, root, map);
                          });
}

void WebSourceController::launchManagedServer(const DevServerLaunch& plan, const fs::path& root,
                                              const ProjectMapSnapshot& map) {
    if (managedServerProcess_) return;
    ServerProcess::Spec spec;
    spec.executable = plan.executable;
    spec.arguments = plan.arguments;
    spec.environment = plan.environment;
    spec.workingDirectory = root;
    auto started = ServerProcess::start(spec);
    if (auto* failure = std::get_if<std::string>(&started)) {
        presentWebSourceError("Could not start " + plan.displayCommand + ". " + *failure);
        return;
    }
    auto process = std::get<std::shared_ptr<ServerProcess>>(started);
    const std::string sourceID = map.effectiveWebSource().id;
    managedServerSourceID_ = sourceID;
    // Clears what an earlier stop may have left, or a crash of the new server would pass for a
    // stop that was asked for and show no error.
    stoppingManagedServer_ = false;
    // The process holds this callback, so a strong pointer in it would be a cycle that keeps the
    // process object alive.
    std::weak_ptr<ServerProcess> weakProcess = process;
    process->onExit = [this, alive = lifetime_.weak(), weakProcess, map](ServerProcess::Exit exit) {
        auto ended = weakProcess.lock();
        if (!alive || !ended) return;
        managedServerDidExit(ended, map, exit);
    };
    managedServerProcess_ = process;
    lastProcess_ = process;
    host_.showWebSourceToast("Starting server\u2026", 1.8);
    setStatus(Status::starting, sourceID);
    // Forced because the source is often watched already, perhaps at the slow offline pace; the
    // new loop probes at once.
    startWebSourceMonitor(map, true);
}

void WebSourceController::managedServerDidExit(const std::shared_ptr<ServerProcess>& process,
                                               const ProjectMapSnapshot& map, ServerProcess::Exit exit) {
    // The exit of a process that is not the current one must not clear the state of its successor.
    if (process != managedServerProcess_) return;
    managedServerProcess_.reset();
    managedServerSourceID_.reset();
    // Taken before the flag is cleared, since it decides below whether the exit is reported as an
    // error.
    const bool asked = stoppingManagedServer_;
    stoppingManagedServer_ = false;
    const std::string sourceID = map.effectiveWebSource().id;
    setStatus(Status::offline, sourceID);
    if (pendingServerRestart_) {
        ProjectMapSnapshot queued = std::move(*pendingServerRestart_);
        pendingServerRestart_.reset();
        // The lambda captures nothing and gets its values as parameters, which are copied into the
        // coroutine. Captures would be destroyed with the temporary lambda while the coroutine is
        // still asleep.
        [](WebSourceController* self, Lifetime::Weak alive, ProjectMapSnapshot next) -> Task<void> {
            co_await sleepFor(restartDelay);
            if (alive) self->prepareManagedServerStart(next);
        }(this, lifetime_.weak(), std::move(queued)).detach();
    } else if (!asked && exit.status != 0) {
        // Reached only when nobody asked for the stop and the status is not 0. The end of the
        // output is shown, or the status when the server printed nothing; a stop by the user and
        // an exit with 0 stay silent.
        const std::string output = AsciiText::trimmed(process->output().text());
        if (!output.empty()) {
            presentWebSourceError("The dev server stopped:\n\n" + ServerOutput::lastCharacters(output, alertOutputCharacters));
        } else {
            presentWebSourceError("The dev server exited with status " + std::to_string(exit.status) + ".");
        }
    }
    // Probing starts again only while the server's source is still current. With our process gone,
    // an answer now comes from some other server at that address and shows as plain online.
    if (auto current = currentMap(); current && current->effectiveWebSource().id == sourceID)
        startWebSourceMonitor(map, true);
}

void WebSourceController::stopManagedServer() {
    if (!managedServerProcess_) return;
    // Set before the stop so that the exit counts as asked for. The process itself stays set until
    // managedServerDidExit() clears it.
    stoppingManagedServer_ = true;
    // The whole process group: TERM now, KILL after the grace if anything of it still runs.
    managedServerProcess_->stop(SIGTERM, stopGrace);
}

void WebSourceController::restartManagedServer(const ProjectMapSnapshot& map) {
    if (managedServerProcess_) {
        // The start has to wait for the exit, so the map is queued and managedServerDidExit()
        // picks it up.
        pendingServerRestart_ = map;
        stopManagedServer();
    } else {
        prepareManagedServerStart(map);
    }
}

void WebSourceController::startImportedServer(const ProjectMapSnapshot& map) {
    // The pending flag keeps a second call from running the checks side by side with the first; it
    // is cleared when importStart() ends.
    if (!canStartImportedServer(map) || importServerStartPending_) return;
    importServerStartPending_ = true;
    importStart(this, lifetime_.weak(), map).detach();
}

Task<void> WebSourceController::importStart(WebSourceController* self, Lifetime::Weak alive, ProjectMapSnapshot map) {
    co_await yieldToMainLoop();
    if (!alive) co_return;
    // Tested again after each wait, because the user may switch projects or change the address
    // meanwhile; an import that no longer matches ends quietly.
    auto sameMap = [&] {
        const auto current = self->currentMap();
        return current && current->id == map.id && current->baseURL == map.baseURL;
    };
    // Clears the pending flag on each way out from here on, exceptions included, and leaves it
    // alone when the controller is gone.
    struct Done {
        WebSourceController* self;
        Lifetime::Weak alive;
        ~Done() {
            if (alive) self->importServerStartPending_ = false;
        }
    } done{self, alive};
    if (!self->host_.webSourceWindow() || !sameMap()) co_return;
    const bool answers = co_await LocalServerDiscovery::responds(map.baseURL, 4.0);
    if (!alive) co_return;
    // A server that already answers is only watched, and no second one is started.
    if (answers) {
        if (self->host_.webSourceWindow() && sameMap()) self->startWebSourceMonitor(map, true);
        co_return;
    }
    if (!sameMap()) co_return;
    // A managed server for this same source may just be slow to come up, so nothing is said; only
    // another source's server is an error.
    if (self->managedServerProcess_) {
        if (self->managedServerSourceID_ != map.effectiveWebSource().id)
            self->presentWebSourceError("Another project server is still running. Stop it before starting this project.");
        co_return;
    }
    const int port = explicitPort(map.baseURL).value_or(map.baseURL.rfind("https:", 0) == 0 ? 443 : 80);
    const bool taken = co_await LocalServerDiscovery::probePort(port, 0.6);
    if (!alive) co_return;
    // Something holds the port without giving a web response, so a server started now could not
    // have it.
    if (taken) {
        self->presentWebSourceError("Port " + std::to_string(port) +
                                    " is already in use but did not return a web response. Wait for that server or "
                                    "choose another address.");
        co_return;
    }
    if (self->host_.webSourceWindow() && sameMap()) self->prepareManagedServerStart(map);
}

void WebSourceController::presentWebSourceError(const std::string& message) {
    Gtk::Window* window = host_.webSourceWindow();
    // Without a window there is nowhere to show the message, and it is dropped.
    if (!window) return;
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.messageText = "Server Error";
    spec.informativeText = message;
    spec.buttons = {{"OK"}};
    Sheets::shared().beginSheet(*window, spec, [](AlertResponse) {});
}

void WebSourceController::presentMissingDevTool(const MissingDevTool& tool) {
    Gtk::Window* window = host_.webSourceWindow();
    if (!window) return;
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.messageText = "Install " + tool.name + " to Start This Project";
    spec.informativeText = "This project uses " + tool.name +
                           ", but Vantora Studio could not find it. Install it from the official guide, then choose "
                           "Start Server again.";
    spec.buttons = {{"Open Installation Guide"}, {"Cancel"}};
    // The URL is copied into the callback because `tool` is a reference that need not last until
    // the sheet is answered.
    Sheets::shared().beginSheet(*window, spec,
                                [this, alive = lifetime_.weak(), url = tool.installationURL](AlertResponse response) {
                                    if (!alive || response != alertFirstButtonReturn) return;
                                    if (openURL) {
                                        openURL(url);
                                        return;
                                    }
                                    BrowserLauncher::open(host_.webSourceWindow(), url);
                                });
}

void WebSourceController::leaveWindow() {
    if (!managedServerProcess_) return;
    // Dropped before the stop, or the exit would start the server again. The monitor is left
    // running.
    pendingServerRestart_.reset();
    stopManagedServer();
}

// Unlike leaveWindow() this ends the monitor too. The destructor relies on it; an exit reported
// after that finds the lifetime over and does nothing.
void WebSourceController::tearDown() {
    cancelMonitor();
    monitoredWebSource_.reset();
    pendingServerRestart_.reset();
    stopManagedServer();
}

} // namespace vantora
