// The Library's live previews: the catalogue helper's start, wait, exit and stop, a typed
// catalogue address, the handshake, and the catalogue page's messages.

#include "devserver/ComponentCatalogueController.hpp"

#include "agents/BundledTools.hpp"
#include "devserver/CatalogueProtocol.hpp"
#include "devserver/DevServerLaunch.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/AsciiText.hpp"
#include "platform/HTTPExchange.hpp"
#include "project/LibraryInventory.hpp"

#include <gdkmm/clipboard.h>
#include <gtkmm/window.h>

#include <csignal>

namespace vantora {

namespace Protocol = CatalogueProtocol;
namespace fs = std::filesystem;

namespace {

constexpr const char* permissionText = "Library needs permission to run this project\u2019s build tooling.";
constexpr const char* refusedText = "Live previews are off for this project. Click Refresh to allow them.";
constexpr const char* addressText = "Use a local catalogue address such as http://127.0.0.1:4319.";
constexpr const char* stoppedText = "Live previews stopped. Click Refresh to restart.";
constexpr const char* stillStoppingText = "The preview server is still stopping. Try Refresh again in a moment.";

// "catalog.json" of an origin, read with a time-out; a transport failure or the time-out throw.
Task<HTTPResponse> fetchCatalogue(const std::string& origin, std::chrono::milliseconds timeout, std::size_t limit) {
    HTTPRequest request;
    request.url = origin + "/catalog.json";
    request.timeout = timeout;
    request.maxBodyBytes = limit;
    request.direct = true;
    co_return co_await sendHTTPRequest(std::move(request));
}

} // namespace

// Returns without effect while a helper is already held or when the project has no map. An
// untrusted root ends this call with a question, and approval calls the method again, so the trust
// test, script lookup and port choice all run afresh.
void ComponentCatalogueController::startLocalCatalogue() {
    if (helperProcess_) return;
    const auto map = currentMap();
    if (!map) return;
    const fs::path root(map->rootPath);
    if (!ProjectTrust::isTrusted(root)) {
        status_.set_visible(true);
        holdStatus(permissionText);
        Gtk::Window* window = host_ ? host_->libraryWindow() : nullptr;
        // The root is copied because the project may change while the question is open. The answer
        // counts only if the current map still has this root.
        const std::string capturedRoot = map->rootPath;
        ProjectTrust::confirm(root, ProjectTrust::Purpose::makeLibrary(), window,
                              [this, alive = lifetime_.weak(), capturedRoot](bool approved) {
                                  // The weak lifetime is tested first, since overlay_ is a member
                                  // and can be read only while the controller exists.
                                  if (!alive || !overlay_) return;
                                  const auto current = currentMap();
                                  if (!current || current->rootPath != capturedRoot) return;
                                  // Approval goes back through the trust test at the top instead
                                  // of jumping to the launch.
                                  if (approved) startLocalCatalogue();
                                  else {
                                      // The question is answered: the counts may show again.
                                      heldStatus_.reset();
                                      status_.set_text(refusedText);
                                  }
                              });
        return;
    }
    const auto script = BundledTools::script(Protocol::scriptName);
    if (!script) {
        holdStatus(script.error().what());
        return;
    }
    const auto node = BundledTools::catalogueNode(root);
    if (!node) {
        holdStatus(node.error().what());
        return;
    }
    // The nonce reaches the helper through its environment and goes to readCatalogue in
    // startupWait, which ties the handshake to this one start.
    const std::string nonce = Protocol::newNonce();
    const int port = Protocol::helperPort(map->rootPath);
    // Shows the address the helper is asked to use. startupWait overwrites it with the port the
    // helper really reports.
    address_.set_text(Protocol::originForPort(port));
    // The same folder text serves as helper argument, working directory and the folder startupWait
    // checks the catalogue against, so the three must stay equal.
    const std::string folder = Protocol::standardizedPath(map->rootPath);

    ServerProcess::Spec spec;
    spec.executable = *node;
    spec.arguments = {script->string(), folder, std::to_string(port)};
    spec.environment = Protocol::helperEnvironment(DevServerContext::current().environment, *node, nonce);
    spec.workingDirectory = folder;
    // Output and cancellation source are both renewed before the start. Old output could yield the
    // previous helper's port, and a source that was already cancelled would end the first sleep of
    // the new wait at once.
    helperOutput_.clear();
    portReported_ = CancellationSource();
    auto started = ServerProcess::start(spec);
    if (auto* failure = std::get_if<std::string>(&started)) {
        holdStatus("Could not start component renderer. " + *failure);
        return;
    }
    auto process = std::get<std::shared_ptr<ServerProcess>>(started);
    // The callbacks are stored in the process itself, so they hold it weakly; a strong pointer
    // would make the process own itself and never be freed.
    std::weak_ptr<ServerProcess> weakProcess = process;
    process->onOutput = [this, alive = lifetime_.weak(), weakProcess](std::string_view) {
        auto current = weakProcess.lock();
        // Output counts only from the helper currently held. A replaced or stopped one may still
        // deliver some, and it must not overwrite the new helper's text.
        if (!alive || !current || current != helperProcess_) return;
        // The kept text is rebuilt from the process's output each time, not appended to, so it
        // stays within outputKept characters.
        helperOutput_ = ServerOutput::lastCharacters(current->output().text(), outputKept);
        if (reportedCataloguePort(helperOutput_)) portReported_.cancel();
    };
    // The exit is passed on with the process that ended, and helperDidExit decides whether that is
    // still the current one.
    process->onExit = [this, alive = lifetime_.weak(), weakProcess](ServerProcess::Exit) {
        auto ended = weakProcess.lock();
        if (alive && ended) helperDidExit(ended);
    };
    helperProcess_ = process;
    heldStatus_.reset();
    status_.set_text("Found " + std::to_string(map->components.size()) +
                     " candidates. Rendering components from project source\u2026");
    // The new generation makes older waits and handshakes give up at their next check. It must be
    // raised before startupWait receives its value.
    ++generation_;
    startupWait(this, lifetime_.weak(), generation_, folder, nonce).detach();
    // The page's web process starts while the helper does (a new process is a second or more of
    // a busy machine's time, which the page would otherwise wait for after the handshake).
    if (overlay_) ensureWebView().startProcess();
}

// Polls the helper's output for a port, then asks that port for its catalogue, until one reply
// passes the handshake or the attempts run out. It runs detached, so each wait is followed by a
// fresh test of alive and generation before the controller is used again.
Task<void> ComponentCatalogueController::startupWait(ComponentCatalogueController* self, Lifetime::Weak alive,
                                                     std::int64_t generation, std::string folder, std::string nonce) {
    // Each attempt follows a sleep of the startup interval; the sleep before the first attempt
    // that can find the port ends as soon as the helper says it (a helper is ready long before
    // the interval is out, and the user waits for the page).
    const CancellationToken portReported = self->portReported_.token();
    // The token stays cancelled once the port is reported, so sleeping on it again would return at
    // once and burn the remaining attempts. If the report arrives during the third sleep, attempt
    // 2 runs immediately, and attempts 3 onward sleep the full interval with an empty token.
    bool woken = false;
    for (int attempt = 0; attempt < startupAttempts; ++attempt) {
        try {
            const CancellationToken wake = woken ? CancellationToken{} : portReported;
            co_await sleepFor(startupInterval, wake);
        } catch (const CancelledError&) {
            woken = true;
        }
        // alive comes first because self may be gone after the sleep. An ended helper is left
        // without a message here, as helperDidExit writes it.
        if (!alive || self->generation_ != generation || !self->overlay_ || !self->helperProcess_ ||
            !self->helperProcess_->running())
            co_return;
        const auto port = reportedCataloguePort(self->helperOutput_);
        // No port yet uses up this attempt. A failed fetch and a refused catalogue do the same
        // below.
        if (!port) continue;
        const std::string origin = Protocol::originForPort(*port);
        self->address_.set_text(origin);
        std::optional<HTTPResponse> response;
        try {
            // The limit for the helper's own reply is 64 shifted left by 20 bits, 67,108,864 bytes
            // or 64 MiB. An exception leaves response empty and the loop goes on.
            response = co_await fetchCatalogue(origin, ownHandshakeTimeout, 64u << 20);
        } catch (const std::exception&) {
        }
        // The fetch was another suspension, so the same questions are asked again before anything
        // is written.
        if (!alive || self->generation_ != generation || !self->overlay_) co_return;
        if (!response) continue;
        const auto read = Protocol::readCatalogue(response->status, response->body, response->bodyTooLarge, folder, nonce);
        if (const auto* catalogue = std::get_if<Protocol::Catalogue>(&read)) {
            self->activateCatalogue(origin, catalogue->projectID, catalogue->componentIDs, catalogue->componentCount);
            co_return;
        }
    }
    // Reached only when the attempts are used up. close() raises the generation, so a closed
    // Library gets no message here either.
    if (!alive || self->generation_ != generation) co_return;
    self->holdStatus("Component renderer did not start. " +
                           ServerOutput::lastCharacters(AsciiText::trimmed(self->helperOutput_), outputQuoted));
}

// Handles an exit that nobody asked for. stopLocalCatalogue empties helperProcess_ before it
// signals, so a deliberate stop fails the first test and shows no "stopped" message.
void ComponentCatalogueController::helperDidExit(const std::shared_ptr<ServerProcess>& process) {
    if (process != helperProcess_) return;
    process->onOutput = {};
    // Cleared before changeSection, which leaves the component status text alone while a helper is
    // held.
    helperProcess_.reset();
    if (!overlay_) return;
    // Ends the startup wait and any handshake still in flight, so a late reply cannot bring back
    // the connection cleared below.
    ++generation_;
    connecting_ = false;
    connection_.reset();
    projectID_.reset();
    componentIDs_.clear();
    // With connection_ empty this hides the web page and shows the static list again. It also
    // writes the status text, so the stop message has to come after it.
    changeSection();
    status_.set_visible(true);
    const std::string output = AsciiText::trimmed(helperOutput_);
    holdStatus(output.empty() ? std::string(stoppedText)
                                    : std::string(stoppedText) + " " + ServerOutput::lastCharacters(output, outputQuoted));
}

// Gives up the helper and asks it to end, without waiting for that. A caller that needs to know
// when it is gone must take its own pointer first, as refreshCatalogue does.
void ComponentCatalogueController::stopLocalCatalogue() {
    if (!helperProcess_) return;
    // Moved out of the member before the stop, so that the exit callback finds a different current
    // helper and is ignored.
    auto process = std::move(helperProcess_);
    helperProcess_.reset();
    process->onOutput = {};
    // The helper ends on an interrupt; what still runs of its group two seconds later is killed.
    if (process->running()) process->stop(SIGINT, std::chrono::milliseconds(2000));
}

// Shows a message and keeps it. changeSection and rescan put the held text back in place of the
// component counts until something resets heldStatus_.
void ComponentCatalogueController::holdStatus(const std::string& text) {
    heldStatus_ = text;
    status_.set_text(text);
}

// Rescans the source, then takes one of three ways: a held helper is stopped and replaced, no
// helper and no connection starts one, and a connection without a helper shakes hands again with
// the address in the field.
void ComponentCatalogueController::refreshCatalogue() {
    refreshStaticInventory();
    if (helperProcess_) {
        const std::int64_t generation = ++generation_;
        connecting_ = false;
        connection_.reset();
        projectID_.reset();
        componentIDs_.clear();
        // Copied before stopLocalCatalogue empties the member, because restartAfterStop has to
        // watch this process end.
        auto old = helperProcess_;
        stopLocalCatalogue();
        // Runs once the helper is released and before the restart text is set, since it would
        // otherwise overwrite that text with the counts.
        changeSection();
        heldStatus_.reset();
        status_.set_text("Restarting component previews\u2026");
        restartAfterStop(this, lifetime_.weak(), generation, std::move(old)).detach();
        return;
    }
    if (!connection_) startLocalCatalogue();
    else connect();
}

Task<void> ComponentCatalogueController::restartAfterStop(ComponentCatalogueController* self, Lifetime::Weak alive,
                                                          std::int64_t generation, std::shared_ptr<ServerProcess> old) {
    // Up to 30 checks 100 ms apart give about 3 seconds, longer than the 2 seconds after which a
    // stubborn helper is killed. The loop reads only old, which this coroutine owns, so alive can
    // wait until after it.
    for (int check = 0; check < 30 && old->running(); ++check) co_await sleepFor(std::chrono::milliseconds(100));
    if (!alive || self->generation_ != generation || !self->overlay_) co_return;
    // A new helper is started only when the old one has ended; otherwise the user is told to try
    // again and nothing runs.
    if (old->running()) self->holdStatus(stillStoppingText);
    else self->startLocalCatalogue();
}

// Starts a handshake with the typed address. It needs a map, an address that localOrigin accepts
// and no handshake already under way.
void ComponentCatalogueController::connect() {
    const auto map = currentMap();
    const auto origin = Protocol::localOrigin(address_.get_text().raw());
    if (connecting_ || !map || !origin) {
        status_.set_text(addressText);
        return;
    }
    connecting_ = true;
    heldStatus_.reset();
    // Also ends a startupWait that is still polling, so the helper's catalogue cannot replace the
    // one the user asked for.
    const std::int64_t generation = ++generation_;
    connection_.reset();
    projectID_.reset();
    componentIDs_.clear();
    status_.set_text("Connecting\u2026");
    status_.set_visible(!variablesSelected());
    // Origin and root go along as copies, because the field and the project may both change before
    // the reply.
    connectTo(this, lifetime_.weak(), generation, *origin, map->rootPath).detach();
}

Task<void> ComponentCatalogueController::connectTo(ComponentCatalogueController* self, Lifetime::Weak alive,
                                                   std::int64_t generation, std::string origin, std::string rootPath) {
    // Starts out as a failure, so a thrown transport error and a refused catalogue end in the same
    // branch below.
    std::variant<Protocol::Catalogue, Protocol::HandshakeFailure> read = Protocol::HandshakeFailure{};
    try {
        const HTTPResponse response = co_await fetchCatalogue(origin, typedHandshakeTimeout, Protocol::typedBodyLimit);
        // No nonce is given here, unlike in startupWait, because a server at a typed address was
        // not started with one of ours.
        read = Protocol::readCatalogue(response.status, response.body, response.bodyTooLarge, rootPath);
    } catch (const std::exception& error) {
        read = Protocol::HandshakeFailure{error.what()};
    }
    if (const auto* catalogue = std::get_if<Protocol::Catalogue>(&read)) {
        if (!alive || self->generation_ != generation || !self->overlay_) co_return;
        // The handshake was checked against rootPath, so its result is dropped if the project now
        // has another root.
        const auto map = self->currentMap();
        if (!map || map->rootPath != rootPath) co_return;
        self->activateCatalogue(origin, catalogue->projectID, catalogue->componentIDs, catalogue->componentCount);
        co_return;
    }
    if (!alive || self->generation_ != generation) co_return;
    // Clears connecting_, without which connect() would refuse the next try.
    self->connecting_ = false;
    self->connection_.reset();
    const bool variables = self->variablesSelected();
    if (self->webBox_) self->webBox_->set_visible(false);
    self->componentSearch_.set_visible(!variables);
    self->components_.set_visible(!variables);
    self->setup_.set_visible(!variables);
    self->status_.set_visible(!variables);
    // The catalogue case has returned above, so the variant surely holds the failure here.
    self->holdStatus("Could not connect. " + std::get<Protocol::HandshakeFailure>(read).description);
    self->renderComponents();
}

// The common end of both handshakes, for the started helper and for a typed address. It stores the
// connection first, because the page load, the message gate and changeSection all read it.
void ComponentCatalogueController::activateCatalogue(const std::string& origin, const std::string& projectID,
                                                     std::set<std::string> ids, std::size_t componentCount) {
    connecting_ = false;
    heldStatus_.reset();
    connection_ = origin;
    projectID_ = projectID;
    componentIDs_ = std::move(ids);
    if (auto doc = project_.lock()) {
        if (auto map = doc->workspace().projectMap()) {
            // Kept in the project map, from which present() fills the address field the next time
            // the Library opens.
            map->catalogURL = origin;
            doc->workspace().setProjectMap(*map);
        }
    }
    setup_.set_visible(false);
    status_.set_visible(false);
    status_.set_text(std::to_string(componentCount) + " components \u00b7 rendered from project source");
    // The watchdog's record and the check views belong to the previous page, so both go before the
    // new load.
    watchdog_.reset();
    endChecks();
    if (overlay_) {
        ensureWebView().load(origin);
        // Counts the load so that ping answers from the page before it are ignored.
        ++pageLoads_;
        watchdog_.pageLoaded();
    }
    changeSection();
}

// Joins the watchdog to the views it measures. The target is either the page or the number of a
// check view, and a view that no longer exists gives an empty reading.
void ComponentCatalogueController::wireWatchdog() {
    watchdog_.onPing = [this](PreviewWatchdog::Target target) { pingPreviews(target); };
    watchdog_.onCpuTime = [this](PreviewWatchdog::Target target) -> std::optional<Clock::Duration> {
        if (target == PreviewWatchdog::page) return web_ ? web_->mainThreadCPU() : std::nullopt;
        const auto view = checkViews_.find(target);
        return view == checkViews_.end() ? std::nullopt : view->second->mainThreadCPU();
    };
    watchdog_.onWaitTime = [this](PreviewWatchdog::Target target) -> std::optional<Clock::Duration> {
        // The page has no wait time reading; only check views report one.
        if (target == PreviewWatchdog::page) return std::nullopt;
        const auto view = checkViews_.find(target);
        return view == checkViews_.end() ? std::nullopt : view->second->mainThreadWait();
    };
    watchdog_.onMemoryMiB = [this](PreviewWatchdog::Target target) -> std::optional<std::uint64_t> {
        if (target == PreviewWatchdog::page) return web_ ? web_->residentMiB() : std::nullopt;
        const auto view = checkViews_.find(target);
        return view == checkViews_.end() ? std::nullopt : view->second->residentMiB();
    };
    // A stuck page, or one past its memory, is ended (one that died is gone already); the page
    // then renders again without the suspects, which are checked away from it meanwhile.
    watchdog_.onReload = [this](const std::string& fragment, bool hung) {
        if (!web_ || !connection_) return;
        // The cards the user saw drawn keep that picture until the new page draws them again
        // (a process that died by itself has taken its picture with it).
        std::map<std::string, std::string> stills;
        // The pictures are read before the process is ended, as they live in it. After a death the
        // map stays empty.
        if (hung) stills = web_->stills();
        if (hung) web_->terminateWebProcess();
        web_->keepStills(stills);
        web_->load(*connection_ + "/" + fragment);
        ++pageLoads_;
    };
    // Cleared previews join the page, convicted ones show why they failed: a new fragment,
    // which the page applies without loading again.
    watchdog_.onUpdate = [this](const std::string& fragment) {
        // pageLoads_ stays as it is: the page is not replaced, so a ping already sent to it may
        // still be answered.
        if (web_ && connection_) web_->load(*connection_ + "/" + fragment);
    };
    watchdog_.onCheck = [this](PreviewWatchdog::Target number, const std::vector<std::string>& ids) {
        startCheck(number, ids);
    };
    watchdog_.onCheckEnded = [this](PreviewWatchdog::Target number) { endCheck(number); };
}

void ComponentCatalogueController::pingPreviews(PreviewWatchdog::Target target) {
    // The load number is taken when the ping is sent. A ping sent at load 4 and answered after a
    // reload has made it 5 is dropped, so the old page cannot vouch for the new one. Check views
    // are not reloaded here and need no such test.
    auto answered = [this, alive = lifetime_.weak(), target, load = pageLoads_] {
        if (alive && (target != PreviewWatchdog::page || load == pageLoads_)) watchdog_.answered(target);
    };
    if (target == PreviewWatchdog::page) {
        if (web_) web_->pingPage(std::move(answered));
    } else if (auto view = checkViews_.find(target); view != checkViews_.end()) {
        view->second->ping(std::move(answered));
    }
}

// Renders the suspected components in a view of their own, at an address whose fragment names
// them, so that a hang or crash there leaves the main page alone.
void ComponentCatalogueController::startCheck(PreviewWatchdog::Target number, const std::vector<std::string>& ids) {
    if (!connection_) return;
    auto view = std::make_unique<PreviewCheckView>(*connection_, *connection_ + "/" + watchdog_.checkFragment(ids));
    view->onReported = [this, number](const std::string& id, const std::string& state) {
        // An id that the catalogue did not list is ignored.
        if (componentIDs_.contains(id)) watchdog_.checkReport(number, id, state);
    };
    view->onProcessDied = [this, number](bool overMemory) {
        watchdog_.checkDied(number, overMemory ? PreviewWatchdog::Cause::memory : PreviewWatchdog::Cause::crash);
    };
    if (webBox_) webBox_->append(view->widget());
    checkViews_[number] = std::move(view);
}

void ComponentCatalogueController::endCheck(PreviewWatchdog::Target number) {
    auto found = checkViews_.find(number);
    if (found == checkViews_.end()) return;
    found->second->end();
    // This may be running inside one of the view's own callbacks, so the view is parked and
    // destroyed on a later turn of the clock instead of under its caller.
    endedCheckViews_.push_back(std::move(found->second));
    checkViews_.erase(found);
    Clock::current().schedule(Clock::Duration::zero(), [this, alive = lifetime_.weak()] {
        if (alive) endedCheckViews_.clear();
    });
}

// Destroys the views at once and does not tell the watchdog, so its callers reset the watchdog
// first.
void ComponentCatalogueController::endChecks() {
    for (auto& [id, view] : checkViews_) view->end();
    checkViews_.clear();
}

bool ComponentCatalogueController::allowsMainFrameNavigation(const std::string& address) const {
    return Protocol::allowsMainFrameNavigation(address, connection_);
}

// Acts only on what the gate lets through for the current connection and project. A catalogue
// report without readable ids leaves the known set as it was.
void ComponentCatalogueController::receiveMessage(const std::string& frameAddress, const JSONValue& body) {
    switch (Protocol::gate(frameAddress, connection_, projectID_, body)) {
    case Protocol::CatalogueAction::catalogLoaded:
        ++acceptedMessages_;
        if (auto ids = Protocol::reportedIDs(body)) componentIDs_ = std::move(*ids);
        break;
    case Protocol::CatalogueAction::addComponent:
        ++acceptedMessages_;
        addComponent(body);
        break;
    case Protocol::CatalogueAction::none: break;
    }
}

void ComponentCatalogueController::addComponent(const JSONValue& body) {
    // Both optionals are dereferenced, so connection_ and projectID_ must be set when this is
    // called.
    const auto component = Protocol::componentToAdd(body, *connection_, *projectID_, componentIDs_);
    if (!component) return;
    auto doc = project_.lock();
    if (!doc) return;
    WorkspaceStore& store = doc->workspace();
    // The frame is placed with the existing frames in view and gets the next number and a fresh
    // id.
    const FrameModel frame = Protocol::componentFrame(*component, store.frames(), store.nextFrameNum(), newUppercaseUUID());
    const auto created = store.createFrame(frame);
    if (!created) return;
    if (host_) host_->libraryAddedFrame(created->id);
    status_.set_text("Added " + component->name + " to the canvas. Close the catalogue to see it.");
}

// Only builds text for the clipboard and starts nothing. Its messages are set without being held,
// so the next section change may replace them.
void ComponentCatalogueController::copyCommand() {
    const auto map = currentMap();
    if (!map) return;
    const auto script = BundledTools::script(Protocol::scriptName);
    if (!script) {
        status_.set_text(script.error().what());
        return;
    }
    const auto node = BundledTools::catalogueNode(fs::path(map->rootPath));
    if (!node) {
        status_.set_text(node.error().what());
        return;
    }
    status_.get_clipboard()->set_text(Protocol::startCommand(*node, *script, map->rootPath));
    status_.set_text("Start command copied.");
}

} // namespace vantora
