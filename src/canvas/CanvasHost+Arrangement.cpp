// The arrangement bar and the arrangement and stacking commands on the selection: which frames
// they act on, whether they can act, and writing their results through the store as one named
// undo step. The geometry and the z-order moves are FrameArrangement's and FrameStacking's.

#include "canvas/CanvasHost.hpp"

#include "capture/DeviceCaptureCommands.hpp"
#include "platform/Log.hpp"

#include <gtkmm/window.h>
#include <algorithm>
#include <set>
#include <unordered_set>

namespace vantora {

namespace {
bool hasCaptureRecipe(const FrameModel& frame) { return frame.simulatorCapture().has_value(); }
} // namespace

std::vector<FrameModel> CanvasHost::arrangementTargets(FrameArrangement arrangement) const {
    auto doc = document();
    if (!doc) return {};
    const auto& frames = doc->workspace().frames();
    const auto& selected = selection_.frameIDs();
    if (arrangement == FrameArrangement::tidyUp && selected.size() < 2) return frames;
    const std::set<std::string> ids(selected.begin(), selected.end());
    std::vector<FrameModel> targets;
    for (const auto& frame : frames) {
        if (ids.count(frame.id)) targets.push_back(frame);
    }
    return targets;
}

std::size_t CanvasHost::arrangementTargetCount(FrameArrangement arrangement) const {
    auto doc = document();
    if (!doc) return 0;
    const auto& frames = doc->workspace().frames();
    const auto& ids = selection_.frameIDs();
    std::size_t selected = 0;
    if (!ids.empty()) {
        // Counted against the store: a selected frame may have gone since it was selected.
        const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
        for (const auto& frame : frames) selected += wanted.count(frame.id);
    }
    if (arrangement == FrameArrangement::tidyUp && selected < 2) return frames.size();
    return selected;
}

bool CanvasHost::canArrange(FrameArrangement arrangement) const {
    return static_cast<int>(arrangementTargetCount(arrangement)) >= minimumSelection(arrangement);
}

void CanvasHost::arrangeSelection(FrameArrangement arrangement) {
    auto doc = document();
    if (!doc) return;
    const auto targets = arrangementTargets(arrangement);
    if (static_cast<int>(targets.size()) < minimumSelection(arrangement)) return;
    const auto moves = positions(arrangement, targets);
    if (moves.empty()) return;
    // One undo group named by the title; frames already in place are left alone by the store,
    // and a group that ends up empty leaves no step behind.
    std::vector<std::pair<std::string, Point>> writes;
    for (const auto& frame : targets) {
        auto it = moves.find(frame.id);
        if (it != moves.end()) writes.emplace_back(frame.id, it->second);
    }
    moveSelection(writes, std::string(rawValue(arrangement)));
}

void CanvasHost::arrangeFromToolbar(int tag) {
    if (tag < 0 || tag >= static_cast<int>(allFrameArrangements.size())) return;
    arrangeSelection(allFrameArrangements[static_cast<std::size_t>(tag)]);
}

void CanvasHost::createSectionFromToolbar() { createSectionFromSelection(); }

bool CanvasHost::canRestack(FrameStacking stacking) const {
    auto doc = document();
    if (!doc || selection_.frameIDs().empty()) return false;
    std::vector<std::string> order;
    for (const auto& frame : doc->workspace().frames()) order.push_back(frame.id);
    const std::set<std::string> selected(selection_.frameIDs().begin(), selection_.frameIDs().end());
    return reordered(stacking, order, selected) != order;
}

void CanvasHost::restackSelection(FrameStacking stacking) {
    auto doc = document();
    if (!doc) return;
    std::vector<std::string> order;
    for (const auto& frame : doc->workspace().frames()) order.push_back(frame.id);
    const std::set<std::string> selected(selection_.frameIDs().begin(), selection_.frameIDs().end());
    const auto next = reordered(stacking, order, selected);
    if (next == order) return;
    doc->workspace().reorderFrames(next);
    // The move's own name replaces the store's name for a reorder.
    doc->undoManager().setActionName(std::string(rawValue(stacking)));
}

std::vector<FrameModel> CanvasHost::simulatorBatchFrames(bool all) const {
    auto doc = document();
    if (!doc) return {};
    std::vector<FrameModel> result;
    for (const auto& frame : doc->workspace().frames()) {
        if (!frame.isImage) continue;
        if (all ? hasCaptureRecipe(frame) : selection_.isFrameSelected(frame.id)) result.push_back(frame);
    }
    return result;
}

bool CanvasHost::selectionHasCaptureRecipe() const {
    const auto frames = simulatorBatchFrames(false);
    return std::any_of(frames.begin(), frames.end(), hasCaptureRecipe);
}

void CanvasHost::refreshSimulatorCaptures(bool all) {
    DeviceCaptureCommands::refreshSimulatorCaptures(dynamic_cast<Gtk::Window*>(get_root()), document(),
                                                    simulatorBatchFrames(all));
}

void CanvasHost::editSimulatorCapture(const std::string& id) {
    DeviceCaptureCommands::editSimulatorCapture(dynamic_cast<Gtk::Window*>(get_root()), document(), id);
}

void CanvasHost::refreshSimulatorCapture(const std::string& id) {
    DeviceCaptureCommands::refreshSimulatorCapture(dynamic_cast<Gtk::Window*>(get_root()), document(), id);
}

void CanvasHost::editFrameScreenRecipe(const std::string& id) {
    DeviceCaptureCommands::editFrameScreenRecipe(dynamic_cast<Gtk::Window*>(get_root()), document(), id);
}

void CanvasHost::updateArrangementBar() {
    if (!arrangementBar_.isBuilt()) {
        std::vector<ArrangementBar::Item> items;
        for (FrameArrangement arrangement : allFrameArrangements) {
            const std::string title(rawValue(arrangement));
            // The tooltip: the title, two spaces, the key ("Align Left  Alt+A").
            items.push_back({title, std::string(symbolName(arrangement)), title + "  " + shortcutLabel(arrangement)});
        }
        arrangementBar_.build(items);
    }
    if (selection_.frameIDs().size() < 2) {
        arrangementBar_.set_visible(false);
        return;
    }
    arrangementBar_.batchCaptureButton().set_visible(selectionHasCaptureRecipe());
    for (std::size_t index = 0; index < allFrameArrangements.size(); ++index) {
        const FrameArrangement arrangement = allFrameArrangements[index];
        const bool distribute =
            arrangement == FrameArrangement::horizontalSpacing || arrangement == FrameArrangement::verticalSpacing;
        const std::size_t count = arrangementTargetCount(arrangement);
        if (Gtk::Button* button = arrangementBar_.arrangementButton(index)) {
            button->set_visible(count >= (distribute ? 3u : 2u));
        }
    }
    arrangementBar_.distributeSeparator().set_visible(
        static_cast<int>(arrangementTargetCount(FrameArrangement::horizontalSpacing)) >=
        minimumSelection(FrameArrangement::horizontalSpacing));
    arrangementBar_.set_visible(true);
}

} // namespace vantora
