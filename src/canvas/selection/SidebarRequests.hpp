#pragma once
// What the frames sidebar asks of the canvas: it is the sidebar's delegate. A frame's row selects
// that frame (Shift or Ctrl extend the selection as on the canvas) and centres the view on it; a
// section's row selects the section's frames; dragging rows stores the new frame order; a
// section's disclosure stores it collapsed or expanded. The source row's menu (the development
// server's actions) goes to the project's web source (devserver/WebSourcePart).
//
// What it needs of the canvas beyond CanvasInteractionHost it asks through SidebarRequestsHost.

#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "layers/FramesSidebar.hpp"
#include "platform/Geometry.hpp"

#include <string>
#include <vector>

namespace vantora {

class CanvasInteractionHost;
class SectionCommands;

class SidebarRequestsHost {
public:
    // Gives the canvas the keyboard focus when it is in a window.
    virtual void focusCanvas() = 0;
    virtual Size canvasSize() const = 0;
    // Whether the press being handled (else the keys held now) adds to the selection.
    virtual PointerModifiers pressModifiers() const = 0;
    // The selection after a click on a frame, with or without Shift or Ctrl.
    virtual void selectFrame(const std::string& id, bool additive) = 0;

protected:
    ~SidebarRequestsHost() = default;
};

class SidebarRequests final : public FramesSidebarDelegate {
public:
    // `sections` selects a section's frames (as the section menu's Select Frames does);
    // `webSource` runs the source row's menu.
    SidebarRequests(CanvasInteractionHost& host, SidebarRequestsHost& canvas, SectionCommands& sections,
                    WebSourcePart& webSource)
        : host_(host), canvas_(canvas), sections_(sections), webSource_(webSource) {}

    // FramesSidebarDelegate.
    void framesSidebarDidSelectFrameID(FramesSidebar& sidebar, const std::string& id) override;
    void framesSidebarDidSelectSectionID(FramesSidebar& sidebar, const std::string& id) override;
    void framesSidebarDidReorderFrameIDs(FramesSidebar& sidebar, const std::vector<std::string>& ids) override;
    void framesSidebarDidSetSectionCollapsed(FramesSidebar& sidebar, const std::string& id, bool collapsed) override;
    void framesSidebarDidRequest(FramesSidebar&, FramesSidebarSourceAction action, const std::string& sourceID) override {
        webSource_.perform(action, sourceID);
    }

private:
    CanvasInteractionHost& host_;
    SidebarRequestsHost& canvas_;
    SectionCommands& sections_;
    WebSourcePart& webSource_;
};

} // namespace vantora
