#pragma once
// The canvas's part in a project's web source: the managed development server (launch plan,
// consent, the child process, its output, its end, stop and restart, the automatic start after
// a project map was built) and the web-source monitor (probing the source's address, the status
// the sidebar shows, reloading the group's frames when the server answers again, and the
// server group's menu actions). The canvas owns one and forwards its store refreshes, the
// sidebar's actions and its tear-down; everything else reaches the canvas through the host.
// Main thread only.

#include "devserver/DevServerLaunch.hpp"
#include "devserver/ServerProcess.hpp"
#include "layers/FramesSidebarContent.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "platform/Task.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace vantora {

class VantoraDocument;

// What the controller needs of its canvas.
class WebSourceHost {
public:
    virtual ~WebSourceHost() = default;
    virtual std::shared_ptr<VantoraDocument> webSourceDocument() = 0;
    // The canvas's window; nullptr while it has none (alerts are then dropped).
    virtual Gtk::Window* webSourceWindow() = 0;
    // Sends the status to the sidebar when one is attached.
    virtual void showWebSourceStatus(FramesSidebarSourceStatus status, const std::string& sourceID) = 0;
    virtual void showWebSourceToast(const std::string& message, double seconds) = 0;
    // Loads the frame's stored address again (not for picture frames).
    virtual void reloadWebSourceFrame(const std::string& id) = 0;
};

class WebSourceController {
public:
    using Status = FramesSidebarSourceStatus;
    using Action = FramesSidebarSourceAction;

    static constexpr std::size_t outputCharacters = 16000;
    static constexpr std::size_t alertOutputCharacters = 1800;

    explicit WebSourceController(WebSourceHost& host);
    ~WebSourceController();
    WebSourceController(const WebSourceController&) = delete;
    WebSourceController& operator=(const WebSourceController&) = delete;

    // --- Monitor ---
    void updateWebSourceMonitor(const std::optional<ProjectMapSnapshot>& map);
    void startWebSourceMonitor(const ProjectMapSnapshot& map, bool force);
    void applyWebSourceProbe(bool online, const std::string& sourceID);
    std::vector<std::string> sourceFrameIDs(const ProjectMapSnapshot& map) const;
    void reloadFrames(const ProjectMapSnapshot& map);
    void presentChangeWebSourceAddress(const ProjectMapSnapshot& map);
    void changeWebSourceAddress(const std::string& text, const ProjectMapSnapshot& map);
    // The server group's menu.
    void perform(Action action, const std::string& sourceID);

    // --- Managed server ---
    void prepareManagedServerStart(const ProjectMapSnapshot& map);
    void launchManagedServer(const DevServerLaunch& plan, const std::filesystem::path& root,
                             const ProjectMapSnapshot& map);
    void stopManagedServer();
    void restartManagedServer(const ProjectMapSnapshot& map);
    bool canStartImportedServer(const ProjectMapSnapshot& map) const {
        return DevServerPlanner::canStartImportedServer(map);
    }
    void startImportedServer(const ProjectMapSnapshot& map);
    void presentWebSourceError(const std::string& message);
    void presentMissingDevTool(const MissingDevTool& tool);

    // The canvas leaves its window: any queued restart is dropped and the server stopped.
    void leaveWindow();
    // The canvas goes: the monitor ends as well.
    void tearDown();

    // State, read by the canvas and tests.
    const std::shared_ptr<ServerProcess>& managedServerProcess() const { return managedServerProcess_; }
    bool stoppingManagedServer() const { return stoppingManagedServer_; }
    const std::optional<ProjectMapSnapshot>& pendingServerRestart() const { return pendingServerRestart_; }
    bool importServerStartPending() const { return importServerStartPending_; }
    // The last 16000 characters of the running (or last) server's output.
    std::string managedServerOutput() const;
    const std::optional<ProjectWebSource>& monitoredWebSource() const { return monitoredWebSource_; }
    Status webSourceStatus() const { return webSourceStatus_; }
    bool monitorRunning() const { return monitorCancel_ != nullptr; }
    int probesSent() const { return probesSent_; }

    // Tests: the plan's context (home, environment) and the browser.
    std::optional<DevServerContext> launchContext;
    std::function<void(const std::string&)> openURL;

private:
    bool managedFor(const std::string& sourceID) const {
        return managedServerProcess_ && managedServerSourceID_ == sourceID;
    }
    void setStatus(Status status, const std::string& sourceID);
    void managedServerDidExit(const std::shared_ptr<ServerProcess>& process, const ProjectMapSnapshot& map,
                              ServerProcess::Exit exit);
    std::optional<ProjectMapSnapshot> currentMap() const;
    void cancelMonitor();
    static Task<void> monitorLoop(WebSourceController* self, Lifetime::Weak alive, ProjectWebSource source,
                                  CancellationToken token);
    static Task<void> importStart(WebSourceController* self, Lifetime::Weak alive, ProjectMapSnapshot map);
    static Task<bool> probeWebSource(std::string address);

    WebSourceHost& host_;
    std::shared_ptr<ServerProcess> managedServerProcess_;
    std::shared_ptr<ServerProcess> lastProcess_;  // whose output managedServerOutput() shows
    std::optional<std::string> managedServerSourceID_;
    bool stoppingManagedServer_ = false;
    std::optional<ProjectMapSnapshot> pendingServerRestart_;
    bool importServerStartPending_ = false;

    std::unique_ptr<CancellationSource> monitorCancel_;
    std::optional<ProjectWebSource> monitoredWebSource_;
    Status webSourceStatus_ = Status::checking;
    std::optional<bool> lastWebSourceOnline_;
    int probesSent_ = 0;

    Lifetime lifetime_;  // last
};

} // namespace vantora
