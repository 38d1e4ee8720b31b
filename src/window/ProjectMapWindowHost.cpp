/*
 * Answers the project map's requests by forwarding them to the window's canvas, its actions, its
 * frame manager or its web source, keeping no state beyond the borrowed controller.
 */
#include "window/ProjectMapWindowHost.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "frames/FrameManager.hpp"
#include "model/JSONValue.hpp"
#include "window/DocumentWindowController.hpp"

namespace vantora {

Gtk::Window* ProjectMapWindowHost::projectMapWindow() {
    // The check comes first because window() dereferences the pointer that hasWindow() tests; the
    // caller gets null once the window is gone.
    return controller_.hasWindow() ? &controller_.window() : nullptr;
}

LocalServerDiscovery& ProjectMapWindowHost::projectMapServerDiscovery() {
    return controller_.canvasHost().addFrames().serverDiscovery();
}

void ProjectMapWindowHost::dismissAddFrameModal() { controller_.canvasHost().actions().activate("dismissAddFrame"); }

void ProjectMapWindowHost::fitAllFrames() { controller_.canvasHost().actions().perform("zoomCanvasToFit"); }

void ProjectMapWindowHost::selectFrame(const std::string& id) { controller_.canvasHost().selectFrame(id); }

void ProjectMapWindowHost::loadFrame(const std::string& id, const std::string& url) {
    controller_.canvasHost().bridge().frameManager().load(id, url);
}

bool ProjectMapWindowHost::canStartImportedServer(const ProjectMapSnapshot& map) {
    // The answer comes from the same web source controller that startImportedServer hands the map
    // to.
    return controller_.canvasHost().webSource().controller().canStartImportedServer(map);
}

void ProjectMapWindowHost::startImportedServer(const ProjectMapSnapshot& map) {
    controller_.canvasHost().webSource().controller().startImportedServer(map);
}

} // namespace vantora
