/*
 * Runs the arrangement and stacking commands on the selected frames and shows the bar buttons that
 * go with them. A bar button's tag and a canvas action both end in arrange(), which collects the
 * target frames, has positions() work out where they go and hands the moves to FrameWrites;
 * restack() gives its new order to the workspace itself. Targets and orders are worked out afresh
 * from the selection and the store on each call. The buttons' visibility is set in updateBar(), so
 * that has to run after the selection or the frames change.
 */
#include "canvas/arrangement/ArrangementCommands.hpp"

#include "canvas/CanvasActions.hpp"
#include "canvas/CanvasPicker.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/FrameWrites.hpp"
#include "model/VantoraDocument.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>

namespace vantora {

// Keeps references only, the document's weak_ptr included, so all four arguments must outlive this
// object.
ArrangementCommands::ArrangementCommands(const std::weak_ptr<VantoraDocument>& document,
                                         const CanvasSelection& selection, FrameWrites& writes,
                                         const CanvasPicker& picker)
    : document_(document), selection_(selection), writes_(writes), picker_(picker) {
    bar_.onArrange = [this](int tag) { arrangeFromToolbar(tag); };
}

void ArrangementCommands::addActions(CanvasActions& actions) {
    for (std::size_t tag = 0; tag < allFrameArrangements.size(); ++tag) {
        // The closures hold the value, while the action's name holds the position: the first entry
        // is tag 0. Reordering the array therefore changes which command a name or a bar tag
        // stands for.
        const FrameArrangement arrangement = allFrameArrangements[tag];
        actions.add(CanvasActions::name("arrangeFrames", static_cast<int>(tag)), [this, arrangement] { arrange(arrangement); },
                    [this, arrangement] { return canArrange(arrangement); });
    }
    for (std::size_t tag = 0; tag < allFrameStackings.size(); ++tag) {
        const FrameStacking stacking = allFrameStackings[tag];
        actions.add(CanvasActions::name("restackFrames", static_cast<int>(tag)), [this, stacking] { restack(stacking); },
                    [this, stacking] { return canRestack(stacking); });
    }
}

// Walks the store rather than the selection, which gives store order, skips ids of frames that are
// gone and takes a repeated id once. With A, B, C stored and C, A selected, an alignment gets A,
// C.
std::vector<FrameModel> ArrangementCommands::targets(FrameArrangement arrangement) const {
    auto doc = document_.lock();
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

std::size_t ArrangementCommands::targetCount(FrameArrangement arrangement) const {
    auto doc = document_.lock();
    if (!doc) return 0;
    const auto& frames = doc->workspace().frames();
    const auto& ids = selection_.frameIDs();
    std::size_t selected = 0;
    if (!ids.empty()) {
        // Counted against the store: a selected frame may have gone since it was selected.
        const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
        // Each lookup adds 0 or 1: with A, B, C stored and A, B, X selected the sum is 2.
        for (const auto& frame : frames) selected += wanted.count(frame.id);
    }
    if (arrangement == FrameArrangement::tidyUp && selected < 2) return frames.size();
    return selected;
}

bool ArrangementCommands::canArrange(FrameArrangement arrangement) const {
    return static_cast<int>(targetCount(arrangement)) >= minimumSelection(arrangement);
}

void ArrangementCommands::arrange(FrameArrangement arrangement) {
    auto doc = document_.lock();
    if (!doc) return;
    const auto targets = this->targets(arrangement);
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
    writes_.moveFrames(writes, std::string(rawValue(arrangement)));
}

void ArrangementCommands::arrangeFromToolbar(int tag) {
    // Tested while still signed: a negative tag cast to std::size_t would become a huge index.
    if (tag < 0 || tag >= static_cast<int>(allFrameArrangements.size())) return;
    arrange(allFrameArrangements[static_cast<std::size_t>(tag)]);
}

// Plays the move on a list of the ids and compares, so a move that gives the same sequence counts
// as impossible, as does any move with an empty selection.
bool ArrangementCommands::canRestack(FrameStacking stacking) const {
    auto doc = document_.lock();
    const auto& ids = selection_.frameIDs();
    if (!doc || ids.empty()) return false;
    std::vector<std::string> order;
    for (const auto& frame : doc->workspace().frames()) order.push_back(frame.id);
    const std::set<std::string> selected(ids.begin(), ids.end());
    return reordered(stacking, order, selected) != order;
}

void ArrangementCommands::restack(FrameStacking stacking) {
    auto doc = document_.lock();
    if (!doc) return;
    const auto& ids = selection_.frameIDs();
    std::vector<std::string> order;
    for (const auto& frame : doc->workspace().frames()) order.push_back(frame.id);
    const std::set<std::string> selected(ids.begin(), ids.end());
    const auto next = reordered(stacking, order, selected);
    // Without this return the undo naming below would run with no reorder of its own behind it.
    if (next == order) return;
    doc->workspace().reorderFrames(next);
    // The move's own name replaces the store's name for a reorder.
    doc->undoManager().setActionName(std::string(rawValue(stacking)));
}

void ArrangementCommands::updateBar() {
    if (!bar_.isBuilt()) {
        std::vector<ArrangementBar::Item> items;
        for (FrameArrangement arrangement : allFrameArrangements) {
            const std::string title(rawValue(arrangement));
            // The tooltip: the title, two spaces, the key ("Align Left  Alt+A").
            items.push_back({title, std::string(symbolName(arrangement)), title + "  " + shortcutLabel(arrangement)});
        }
        bar_.build(items);
    }
    // Told once the bar is as it will show.
    struct Changed {
        // The comparison sits in a destructor so that it also runs on the early return for a
        // hidden bar.
        ArrangementCommands& self;
        ~Changed() {
            const std::uint64_t shown = self.shownBits();
            if (shown == self.lastShown_) return;
            // Stored before the callback, so an updateBar() call from inside it does not report
            // the same state again.
            self.lastShown_ = shown;
            if (self.onBarChanged) self.onBarChanged();
        }
    } changed{*this};
    if (covered_ || selection_.frameIDs().size() < 2) {
        bar_.set_visible(false);
        return;
    }
    bar_.batchCaptureButton().set_visible(batchCaptureApplies && batchCaptureApplies());
    for (std::size_t index = 0; index < allFrameArrangements.size(); ++index) {
        const FrameArrangement arrangement = allFrameArrangements[index];
        const bool distribute =
            arrangement == FrameArrangement::horizontalSpacing || arrangement == FrameArrangement::verticalSpacing;
        // With two stored frames selected the two spacing buttons stay hidden and the others show;
        // a third brings them in.
        const std::size_t count = targetCount(arrangement);
        if (Gtk::Button* button = bar_.arrangementButton(index)) {
            button->set_visible(count >= (distribute ? 3u : 2u));
        }
    }
    bar_.distributeSeparator().set_visible(static_cast<int>(targetCount(FrameArrangement::horizontalSpacing)) >=
                                           minimumSelection(FrameArrangement::horizontalSpacing));
    bar_.set_visible(true);
}

// Bit 0 is the bar, bit n its nth child, up to bit 63. A shown bar whose first and third children
// show gives 1 + 2 + 8 = 11; a hidden one gives 0 whatever its children say.
std::uint64_t ArrangementCommands::shownBits() const {
    if (!bar_.get_visible()) return 0;
    std::uint64_t bits = 1;
    int bit = 1;
    for (const Gtk::Widget* child = bar_.get_first_child(); child && bit < 64; child = child->get_next_sibling(), ++bit) {
        if (child->get_visible()) bits |= std::uint64_t{1} << bit;
    }
    return bits;
}

void ArrangementCommands::setCovered(bool covered) {
    if (covered_ == covered) return;
    covered_ = covered;
    // A full update rather than a plain show, as the selection may have changed while the bar was
    // covered.
    updateBar();
}

bool ArrangementCommands::hasRegion(CanvasRegion region, Point canvas) const {
    if (region != CanvasRegion::arrangementBar) return false;
    return bar_.get_visible() && picker_.isRegionOf(bar_, canvas);
}

} // namespace vantora
