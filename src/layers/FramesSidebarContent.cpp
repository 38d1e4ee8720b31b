/*
 * Turns the store's frames, sections and project map into the sidebar's list, with functions that
 * keep no state between calls. build() gathers the entries and who belongs to which group, and
 * planRows() lays them out as rows that refer back by index, so a plan fits only the content it
 * was made from. In a reorder drag proposeDrop() turns a pointer position into an index among the
 * frame rows, and reorderedFrameIDs() turns that index into an order of the full id list. The text
 * functions map a source status or action to wording, symbols and menu order.
 */
#include "layers/FramesSidebarContent.hpp"
#include "model/JSONValue.hpp"

#include <algorithm>
#include <unordered_map>

namespace vantora {

// The kind's symbol and text are kept as views, so the characters they point to have to outlive
// the entry and its copies.
FramesSidebarEntry FramesSidebarEntry::from(const FrameModel& frame) {
    FramesSidebarEntry entry;
    entry.id = frame.id;
    entry.label = frame.label;
    const FrameKindTraits& traits = FrameKindTraits::of(frame);
    entry.kindSymbol = traits.sidebarSymbol;
    entry.kindText = traits.sidebarText;
    return entry;
}

FramesSidebarContent FramesSidebarContent::build(const std::vector<FrameModel>& frames,
                                                 const std::vector<SectionModel>& sections,
                                                 const std::optional<ProjectMapSnapshot>& projectMap) {
    FramesSidebarContent content;
    const auto membership = SectionModel::membership(frames, sections);

    // Reference frames count only inside their own section.
    std::unordered_set<std::string> references;
    // A section that names a frame now belonging to another section, or to none, marks nothing: if
    // A refers to f1 while membership puts f1 in B, f1 gets no star.
    for (const auto& section : sections) {
        if (!section.referenceFrameID) continue;
        auto it = membership.find(*section.referenceFrameID);
        if (it != membership.end() && it->second == section.id) references.insert(*section.referenceFrameID);
    }

    content.entries.reserve(frames.size());
    for (const auto& frame : frames) {
        FramesSidebarEntry entry = FramesSidebarEntry::from(frame);
        // The mark becomes part of the label ("Home" turns into "★ Home · Reference"), so
        // comparing two contents also notices a frame gaining or losing it.
        if (!references.empty() && references.contains(frame.id)) {
            entry.label = "\u2605 " + entry.label + " \u00B7 Reference";
        }
        content.entries.push_back(std::move(entry));
    }

    std::unordered_set<std::string> inSections;
    content.sectionEntries.reserve(sections.size());
    std::unordered_map<std::string, std::size_t> sectionIndex;
    for (const auto& section : sections) {
        // emplace keeps the first index when a section id occurs twice; the later entry is still
        // listed but collects no frames.
        sectionIndex.emplace(section.id, content.sectionEntries.size());
        content.sectionEntries.push_back({section.id, section.name, {}, section.collapsed});
    }
    if (!membership.empty()) {
        // Walking the frames instead of the sections is what puts each section's frameIDs in frame
        // order.
        for (const auto& frame : frames) {
            auto it = membership.find(frame.id);
            if (it == membership.end()) continue;
            auto section = sectionIndex.find(it->second);
            if (section == sectionIndex.end()) continue;
            content.sectionEntries[section->second].frameIDs.push_back(frame.id);
            inSections.insert(frame.id);
        }
    }

    if (projectMap) {
        FramesSidebarSourceEntry source;
        source.source = projectMap->effectiveWebSource();
        // A frame joins the source in two ways, by a route that points to it or by its own
        // "webSourceID" extra. Route ids are not checked against `frames`; one without an entry
        // makes no row, since planRows() only looks up the ids of entries.
        for (const auto& route : projectMap->routes) {
            if (route.frameID) source.frameIDs.insert(*route.frameID);
        }
        for (const auto& frame : frames) {
            auto it = frame.extras.find("webSourceID");
            if (it == frame.extras.end()) continue;
            const std::string* value = it->second.asString();
            if (value && *value == source.source.id) source.frameIDs.insert(frame.id);
        }
        // A section outranks the source. This has to follow both gathering loops, or a frame could
        // be counted in both groups.
        for (const auto& id : inSections) source.frameIDs.erase(id);
        content.sourceEntry = std::move(source);
    }
    return content;
}

std::vector<FramesSidebarRowPlan> planRows(const FramesSidebarContent& content, bool sourceExpanded) {
    using Kind = FramesSidebarRowPlan::Kind;
    std::vector<FramesSidebarRowPlan> rows;
    rows.reserve(content.entries.size() + content.sectionEntries.size() + 1);

    // Frame id → its section entry (the first in section order wins); then each entry's section
    // and each section's entries, in entry order.
    std::unordered_map<std::string_view, std::size_t> sectionOf;
    // The keys are views into `content`, which stays unchanged for the whole call.
    for (std::size_t s = 0; s < content.sectionEntries.size(); ++s) {
        for (const auto& id : content.sectionEntries[s].frameIDs) sectionOf.emplace(id, s);
    }
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> entrySection(content.entries.size(), none);
    std::vector<std::vector<std::size_t>> members(content.sectionEntries.size());
    if (!sectionOf.empty()) {
        for (std::size_t i = 0; i < content.entries.size(); ++i) {
            auto it = sectionOf.find(content.entries[i].id);
            if (it == sectionOf.end()) continue;
            entrySection[i] = it->second;
            members[it->second].push_back(i);
        }
    }
    std::vector<bool> rendered(content.sectionEntries.size(), false);
    bool sourceAdded = false;
    const auto& source = content.sourceEntry;

    // A group's header stands where its first member comes in entry order, and the members follow
    // it. With entries a, b, c, d, section S holding b and d, and the expanded source holding c,
    // the rows are a, S, b, d, source, c.
    for (std::size_t i = 0; i < content.entries.size(); ++i) {
        const FramesSidebarEntry& entry = content.entries[i];
        if (const std::size_t s = entrySection[i]; s != none) {
            // A later member was already dealt with when its section's header went in: listed
            // below it, or left out because the section is collapsed.
            if (rendered[s]) continue;
            rendered[s] = true;
            rows.push_back({Kind::section, s, false});
            if (content.sectionEntries[s].collapsed) continue;
            for (std::size_t j : members[s]) rows.push_back({Kind::frame, j, true});
            continue;
        }
        if (source && source->frameIDs.contains(entry.id)) {
            if (!sourceAdded) {
                sourceAdded = true;
                rows.push_back({Kind::source, 0, false});
            }
            if (sourceExpanded) rows.push_back({Kind::frame, i, true});
            continue;
        }
        rows.push_back({Kind::frame, i, false});
    }
    // Groups that met no entry above still get a header at the end: the source first, then the
    // sections in section order.
    if (source && !sourceAdded) rows.push_back({Kind::source, 0, false});
    for (std::size_t s = 0; s < content.sectionEntries.size(); ++s) {
        if (!rendered[s]) rows.push_back({Kind::section, s, false});
    }
    return rows;
}

namespace FramesSidebarText {

std::string_view menuTitle(FramesSidebarSourceAction action) {
    using A = FramesSidebarSourceAction;
    switch (action) {
    case A::retry: return "Retry Connection";
    case A::startServer: return "Start Server";
    case A::stopServer: return "Stop Server";
    case A::restartServer: return "Restart Server";
    case A::reloadFrames: return "Reload All Frames";
    case A::changeAddress: return "Change Address\u2026";
    case A::openInBrowser: return "Open in Browser";
    }
    return "";
}

std::string_view menuSymbol(FramesSidebarSourceAction action) {
    using A = FramesSidebarSourceAction;
    switch (action) {
    case A::retry:
    case A::restartServer:
    case A::reloadFrames: return "arrow.clockwise";
    case A::startServer: return "play.fill";
    case A::stopServer: return "stop.fill";
    case A::changeAddress: return "pencil";
    case A::openInBrowser: return "safari";
    }
    return "";
}

std::vector<std::optional<FramesSidebarSourceAction>> menuItems(FramesSidebarSourceStatus status) {
    using A = FramesSidebarSourceAction;
    using S = FramesSidebarSourceStatus;
    // An empty optional is the separator; showActions() starts a new menu section at each one.
    const std::optional<A> separator;
    switch (status) {
    case S::checking:
    case S::offline: return {A::startServer, A::retry, separator, A::changeAddress, A::openInBrowser};
    case S::starting: return {A::stopServer, separator, A::changeAddress, A::openInBrowser};
    case S::online: return {A::reloadFrames, separator, A::changeAddress, A::openInBrowser};
    case S::managedOnline:
        // Restart is offered only in this state, while stopping is also possible during starting;
        // plain online has neither.
        return {A::restartServer, A::stopServer, separator, A::reloadFrames, separator, A::changeAddress,
                A::openInBrowser};
    }
    return {};
}

std::string statusTooltip(FramesSidebarSourceStatus status, std::string_view address) {
    using S = FramesSidebarSourceStatus;
    switch (status) {
    case S::checking: return "Checking " + std::string(address);
    case S::starting: return "Starting server\u2026";
    case S::online: return "Online";
    case S::managedOnline: return "Online \u00B7 managed by Vantora Studio";
    case S::offline: return "No server is responding at " + std::string(address);
    }
    return {};
}

std::string sectionAccessibilityLabel(std::string_view name, std::size_t count) {
    return "Section " + std::string(name) + ", " + std::to_string(count) + " frames";
}

} // namespace FramesSidebarText

FramesSidebarDrop proposeDrop(const std::vector<std::pair<double, double>>& frameRowEdges, double pointerY) {
    for (std::size_t i = 0; i < frameRowEdges.size(); ++i) {
        const auto [top, bottom] = frameRowEdges[i];
        if ((top + bottom) / 2 > pointerY) return {i, top};
    }
    // Without rows there is no last edge to read, so the line stands at the pointer.
    if (frameRowEdges.empty()) return {0, pointerY};
    return {frameRowEdges.size(), frameRowEdges.back().second};
}

std::vector<std::string> reorderedFrameIDs(const std::vector<std::string>& entryIDs,
                                           const std::vector<std::string>& shownIDs, const std::string& draggedID,
                                           std::size_t dropIndex) {
    // `dropIndex` counts shown rows, while the result covers all entries, including those hidden
    // in collapsed groups. With entries a, b, c, d, shown a, c, d, and d dropped at index 1, the
    // target is c and the order becomes a, b, d, c.
    const std::string* target = dropIndex < shownIDs.size() ? &shownIDs[dropIndex] : nullptr;
    // The loop below skips the dragged id before it looks for the target, so a frame dropped
    // before itself would vanish from the order without this return.
    if (target && *target == draggedID) return entryIDs;
    std::vector<std::string> order;
    order.reserve(entryIDs.size());
    for (const auto& id : entryIDs) {
        if (id == draggedID) continue;
        if (target && id == *target) order.push_back(draggedID);
        order.push_back(id);
    }
    // A drop below the last shown row goes behind all entries, the hidden ones too.
    if (!target) order.push_back(draggedID);
    return order;
}

} // namespace vantora
