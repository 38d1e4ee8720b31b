/*
 * Keeps an ordered list of named projection callbacks and runs them against the store, either all
 * of them or those flagged for viewport changes. Each run raises one of two tallies. Reading the
 * counts copies those tallies and lets the registered counters add to the copy, so repeated reads
 * never accumulate.
 */
#include "canvas/CanvasProjectionParts.hpp"

#include <utility>

namespace vantora {

void CanvasProjectionParts::add(std::string name, bool onViewportChange, Project project) {
    parts_.push_back(Part{std::move(name), onViewportChange, std::move(project)});
}

CanvasProjectionParts::Project CanvasProjectionParts::unlessOnlyComments(Project project) {
    return [project = std::move(project)](const WorkspaceStore& store, bool viewportOnly) {
        const WorkspaceMutation* mutation = store.mutationInFlight();
        if (!mutation || !mutation->changesOnlyComments()) project(store, viewportOnly);
    };
}

CanvasRefreshCounts CanvasProjectionParts::counts() const {
    CanvasRefreshCounts counts = counts_;
    for (const auto& counter : counters_) counter(counts);
    return counts;
}

std::vector<std::string> CanvasProjectionParts::names() const {
    std::vector<std::string> names;
    names.reserve(parts_.size());
    for (const Part& part : parts_) names.push_back(part.name);
    return names;
}

void CanvasProjectionParts::run(const WorkspaceStore& store, bool viewportOnly) {
    ++(viewportOnly ? counts_.viewportOnly : counts_.full);
    // Insertion order is run order. A part must not call add from here, since growing the vector
    // would invalidate this loop.
    for (const Part& part : parts_) {
        if (!viewportOnly || part.onViewportChange) part.project(store, viewportOnly);
    }
}

} // namespace vantora
