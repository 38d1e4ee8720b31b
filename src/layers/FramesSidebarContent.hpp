#pragma once
// What the frames sidebar lists, without a widget: the entries built from the store's frames,
// sections and project map, the order of the rows, the source row's menu and texts, and the
// drop rules of the reorder drag. FramesSidebar (the view) only applies these.

#include "frames/FrameKindTraits.hpp"
#include "model/FrameModel.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/SectionModel.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vantora {

// The web source's state, set by the canvas's web-source monitor.
enum class FramesSidebarSourceStatus { checking, starting, online, managedOnline, offline };

// The actions of the source row's menu.
enum class FramesSidebarSourceAction { retry, startServer, stopServer, restartServer, reloadFrames, changeAddress,
                                       openInBrowser };

// One frame row.
struct FramesSidebarEntry {
    std::string id;
    std::string label;
    // How the row shows the frame's kind (FrameKindTraits): the icon's symbol and its text
    // ("Web", "GitHub", "Image").
    std::string_view kindSymbol = FrameKindTraits::of(FrameKind::webPage).sidebarSymbol;
    std::string_view kindText = FrameKindTraits::of(FrameKind::webPage).sidebarText;

    // The entry of a frame (without the reference mark).
    static FramesSidebarEntry from(const FrameModel& frame);
    friend bool operator==(const FramesSidebarEntry&, const FramesSidebarEntry&) = default;
};

// One section row.
struct FramesSidebarSectionEntry {
    std::string id;
    std::string name;
    std::vector<std::string> frameIDs;  // in frame order
    bool collapsed = false;
    friend bool operator==(const FramesSidebarSectionEntry&, const FramesSidebarSectionEntry&) = default;
};

// The web source group.
struct FramesSidebarSourceEntry {
    ProjectWebSource source;
    std::unordered_set<std::string> frameIDs;
    friend bool operator==(const FramesSidebarSourceEntry& a, const FramesSidebarSourceEntry& b) {
        return a.source.id == b.source.id && a.source.name == b.source.name && a.source.address == b.source.address &&
               a.frameIDs == b.frameIDs;
    }
};

// Everything the sidebar lists.
struct FramesSidebarContent {
    std::vector<FramesSidebarEntry> entries;
    std::vector<FramesSidebarSectionEntry> sectionEntries;
    std::optional<FramesSidebarSourceEntry> sourceEntry;

    static FramesSidebarContent build(const std::vector<FrameModel>& frames, const std::vector<SectionModel>& sections,
                                      const std::optional<ProjectMapSnapshot>& projectMap);
    friend bool operator==(const FramesSidebarContent&, const FramesSidebarContent&) = default;
};

// One row of the rendered list, top to bottom.
struct FramesSidebarRowPlan {
    enum class Kind { frame, section, source };
    Kind kind = Kind::frame;
    std::size_t index = 0;  // into entries (frame) or sectionEntries (section); 0 for the source
    bool indented = false;  // frame rows under a section or the source row
    friend bool operator==(const FramesSidebarRowPlan&, const FramesSidebarRowPlan&) = default;
};
std::vector<FramesSidebarRowPlan> planRows(const FramesSidebarContent& content, bool sourceExpanded);

namespace FramesSidebarText {
inline constexpr std::string_view empty = "No frames yet";
inline constexpr std::string_view untitled = "(untitled)";
inline constexpr std::string_view webProject = "Web project";
inline constexpr std::string_view reorderType = "app.vantora.frame-order";

std::string_view menuTitle(FramesSidebarSourceAction action);
std::string_view menuSymbol(FramesSidebarSourceAction action);
// The menu for a status, top to bottom; nothing stands for a separator.
std::vector<std::optional<FramesSidebarSourceAction>> menuItems(FramesSidebarSourceStatus status);
// The server icon's tooltip.
std::string statusTooltip(FramesSidebarSourceStatus status, std::string_view address);
// "Section " + name + ", " + count + " frames".
std::string sectionAccessibilityLabel(std::string_view name, std::size_t count);
} // namespace FramesSidebarText

// The reorder drag's drop rules. Rows are given by their top and bottom edges in the sidebar's
// coordinates, y growing downwards, top to bottom.
struct FramesSidebarDrop {
    std::size_t index = 0;  // the frame row before which the dragged frame goes (count: at the end)
    double lineY = 0;       // where the drop line stands
};
FramesSidebarDrop proposeDrop(const std::vector<std::pair<double, double>>& frameRowEdges, double pointerY);
// The new frame order: the dragged id taken out of `entryIDs` and put back just before the
// frame shown at `dropIndex` among `shownIDs` (or at the end when there is none there).
std::vector<std::string> reorderedFrameIDs(const std::vector<std::string>& entryIDs,
                                           const std::vector<std::string>& shownIDs, const std::string& draggedID,
                                           std::size_t dropIndex);

} // namespace vantora
