#pragma once
// What the Project tab of the add-frame dialog reaches of its project window: the window, the
// canvas's server discovery, dismissing the dialog, fitting and selecting frames, loading a page
// into a frame's card, and starting the project's dev server after the pages were added.

#include "project/ProjectMapController.hpp"

namespace vantora {

class DocumentWindowController;

class ProjectMapWindowHost final : public ProjectMapHost {
public:
    // The controller is borrowed: it owns this host.
    explicit ProjectMapWindowHost(DocumentWindowController& controller) : controller_(controller) {}

    Gtk::Window* projectMapWindow() override;
    LocalServerDiscovery& projectMapServerDiscovery() override;
    void dismissAddFrameModal() override;
    void fitAllFrames() override;
    void selectFrame(const std::string& id) override;
    void loadFrame(const std::string& id, const std::string& url) override;
    bool canStartImportedServer(const ProjectMapSnapshot& map) override;
    void startImportedServer(const ProjectMapSnapshot& map) override;

private:
    DocumentWindowController& controller_;
};

} // namespace vantora
