#pragma once
// What the frames sidebar asks of the canvas: it is the sidebar's delegate. A frame's row selects
// that frame (Shift or Ctrl extend the selection as on the canvas) and centres the view on it; a
// section's row selects the section's frames; dragging rows stores the new frame order; a
// section's disclosure stores it collapsed or expanded. The source row's menu (the development
// server's actions) goes to the project's web source (devserver/WebSourcePart).
//
// The canvas view is borrowed for its focus and its size.

#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "layers/FramesSidebar.hpp"
#include "platform/Geometry.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Gtk {
class Widget;
}

namespace vantora {

class CanvasInputState;
class CanvasSelection;
class SectionCommands;
class VantoraDocument;

class SidebarRequests final : public FramesSidebarDelegate {
public:
    // All borrowed. `input` says whether the press being handled (else the keys held now) adds
    // to the selection; `sections` selects a section's frames (as the section menu's Select
    // Frames does); `webSource` runs the source row's menu.
    SidebarRequests(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection,
                    const CanvasInputState& input, Gtk::Widget& canvas, SectionCommands& sections,
                    WebSourcePart& webSource)
        : document_(document), selection_(selection), input_(input), canvas_(canvas), sections_(sections),
          webSource_(webSource) {}

    // FramesSidebarDelegate.
    void framesSidebarDidSelectFrameID(FramesSidebar& sidebar, const std::string& id) override;
    void framesSidebarDidSelectSectionID(FramesSidebar& sidebar, const std::string& id) override;
    void framesSidebarDidReorderFrameIDs(FramesSidebar& sidebar, const std::vector<std::string>& ids) override;
    void framesSidebarDidSetSectionCollapsed(FramesSidebar& sidebar, const std::string& id, bool collapsed) override;
    void framesSidebarDidRequest(FramesSidebar&, FramesSidebarSourceAction action, const std::string& sourceID) override {
        webSource_.perform(action, sourceID);
    }

private:
    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    const CanvasInputState& input_;
    Gtk::Widget& canvas_;
    SectionCommands& sections_;
    WebSourcePart& webSource_;
};

} // namespace vantora
