#pragma once
// The projection's state: the named parts in their fixed order (the canvas's own, then each
// feature's, added as CanvasFeatures makes them), the store subscription that runs them after
// every change, and how often they ran. Main thread only.

#include "model/WorkspaceStore.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

struct CanvasRefreshCounts {
    int full = 0;
    int viewportOnly = 0;
    int annotationRowsBuilt = 0;  // rows made afresh (screenshots decoded) rather than reused
    int cardsPlaced = 0;          // cards given a rectangle by the last placement (on screen, or all)
};

class CanvasProjectionParts {
public:
    using Project = std::function<void(const WorkspaceStore& store, bool viewportOnly)>;

    // Adds a part after those added so far; `onViewportChange`: it also runs when only the
    // viewport changed.
    void add(std::string name, bool onViewportChange, Project project);
    // `project` for a part that reads no comment: it skips a store change to comments alone (the
    // frames, links, sections and the viewport are as they were). A refresh with no change in
    // flight (a tool, a panel option, a held report) runs it.
    static Project unlessOnlyComments(Project project);
    std::vector<std::string> names() const;
    // Runs every part in order, or only those marked for it when `viewportOnly`, and counts it.
    void run(const WorkspaceStore& store, bool viewportOnly);
    // The runs, with what each part that counts its own work adds (addCounter).
    CanvasRefreshCounts counts() const;
    void addCounter(std::function<void(CanvasRefreshCounts&)> counter) { counters_.push_back(std::move(counter)); }

    std::optional<WorkspaceStore::Subscription> subscription;  // set while the canvas projects

private:
    struct Part {
        std::string name;
        bool onViewportChange = false;
        Project project;
    };
    std::vector<Part> parts_;
    std::vector<std::function<void(CanvasRefreshCounts&)>> counters_;
    CanvasRefreshCounts counts_;
};

} // namespace vantora
