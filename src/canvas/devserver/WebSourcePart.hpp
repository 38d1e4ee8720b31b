#pragma once
// The canvas's part in the project's web source: the development server and the web-source
// monitor (WebSourceController, which it hosts: probing the source's address, the status the
// sidebar's source row shows, the row's menu actions, starting, restarting and stopping the
// server). The canvas runs it as the projection's
// "web-source monitor" part, hands it the sidebar it attaches, and tells it when it leaves its
// window (the server stops, a queued restart is dropped) and when it tears down (the monitor
// ends as well).
//
// The server's alerts open on the canvas's window and its toasts show over the canvas; a frame
// whose page the server serves is reloaded through the frame commands. Main thread only.

#include "devserver/WebSourceController.hpp"

#include <memory>
#include <string>

namespace Gtk {
class Overlay;
class Window;
}

namespace vantora {

class FrameCommands;
class FramesSidebar;
class WorkspaceStore;

class WebSourcePart final : private WebSourceHost {
public:
    // All borrowed: `canvas` is the canvas view.
    WebSourcePart(const std::weak_ptr<VantoraDocument>& document, Gtk::Overlay& canvas, FrameCommands& frames)
        : document_(document), canvas_(canvas), frames_(frames) {}
    WebSourcePart(const WebSourcePart&) = delete;
    WebSourcePart& operator=(const WebSourcePart&) = delete;

    // The projection's part: follows the store's project map (its web source and its server).
    void project(const WorkspaceStore& store);
    // The sidebar the canvas attaches (borrowed; nullptr detaches it): it shows the source's
    // status from now on.
    void setSidebar(FramesSidebar* sidebar);
    // An item of the sidebar's source row menu.
    void perform(FramesSidebarSourceAction action, const std::string& sourceID) { controller_.perform(action, sourceID); }

    WebSourceController& controller() { return controller_; }
    // Stops the running server.
    void stopServer();
    // The canvas leaves its window: nothing of the server may run unseen.
    void leaveWindow();
    // The canvas goes: the monitor ends too.
    void tearDown();

private:
    // WebSourceHost.
    std::shared_ptr<VantoraDocument> webSourceDocument() override;
    Gtk::Window* webSourceWindow() override;
    void showWebSourceStatus(FramesSidebarSourceStatus status, const std::string& sourceID) override;
    void showWebSourceToast(const std::string& message, double seconds) override;
    void reloadWebSourceFrame(const std::string& id) override;

    const std::weak_ptr<VantoraDocument>& document_;
    Gtk::Overlay& canvas_;
    FrameCommands& frames_;
    FramesSidebar* sidebar_ = nullptr;  // borrowed
    WebSourceController controller_{*this};  // last of the state: its end may still report to the host
};

} // namespace vantora
