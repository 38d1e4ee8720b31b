#pragma once
// The arrangement of the selected frames: the floating bar over the canvas (shown for two or
// more selected frames, with the buttons that can act), the arrangement and stacking commands
// (the bar, the Arrange menu and their keys) and the frames they act on. Each command writes its
// result through the store as one undo step named by the command. The geometry and the z-order
// moves are FrameArrangement's and FrameStacking's. In the pointer routing it answers whether a
// point is on the bar: a press there is the bar's, never the start of a marquee.

#include "canvas/CanvasInteraction.hpp"
#include "frames/FrameArrangement.hpp"
#include "layers/ArrangementBar.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vantora {

class CanvasActions;
class CanvasPicker;
class CanvasSelection;
class FrameWrites;
class VantoraDocument;

class ArrangementCommands final : public CanvasInteraction {
public:
    // The bar's arrangement buttons run arrange(); the canvas places the bar among its layers
    // and wires its create-section and batch-capture buttons. All borrowed: `writes` stores an
    // arrangement as one step; `picker` tells whether a point is on the bar.
    ArrangementCommands(const std::weak_ptr<VantoraDocument>& document, const CanvasSelection& selection,
                        FrameWrites& writes, const CanvasPicker& picker);
    ArrangementCommands(const ArrangementCommands&) = delete;
    ArrangementCommands& operator=(const ArrangementCommands&) = delete;

    // The floating bar over the canvas, built on first use.
    ArrangementBar& bar() { return bar_; }

    // The frames an arrangement acts on: the selected frames in the store's order; for Tidy Up
    // with fewer than two selected, every frame. None without a document.
    std::vector<FrameModel> targets(FrameArrangement arrangement) const;
    // How many frames targets() would give, without copying them.
    std::size_t targetCount(FrameArrangement arrangement) const;
    bool canArrange(FrameArrangement arrangement) const;
    // Moves the targets as one undo group named by the arrangement's title.
    void arrange(FrameArrangement arrangement);
    // A bar button's tag 0–8 picks the arrangement; other tags do nothing.
    void arrangeFromToolbar(int tag);
    // Whether the stacking move would change the store's frame order.
    bool canRestack(FrameStacking stacking) const;
    // Stores the new order; the undo step is named by the move ("Bring to Front" …).
    void restack(FrameStacking stacking);
    // The canvas's commands "arrangeFrames-<tag>" and "restackFrames-<tag>", one per position of
    // allFrameArrangements and allFrameStackings, each enabled while it can act.
    void addActions(CanvasActions& actions);
    // Whether the bar shows its batch screenshot button (the canvas asks its device commands:
    // a selected frame carries a device-capture recipe); hidden when unset.
    std::function<bool()> batchCaptureApplies;
    // Called when the bar shows, hides or shows other buttons (its width changes): the cards'
    // toolbars keep clear of it.
    std::function<void()> onBarChanged;

    // The projection's part (and the selection's): builds the bar once, then shows the bar and
    // its buttons where they can act.
    void updateBar();
    // While a dialog hides the cards (the add-frame dialog) the bar hides with them; it comes
    // back with them when the selection still holds two frames or more.
    void setCovered(bool covered);

    // CanvasInteraction: the bar is its region.
    bool hasRegion(CanvasRegion region, Point canvas) const override;

private:
    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasSelection& selection_;
    FrameWrites& writes_;
    const CanvasPicker& picker_;
    // Whether the bar and each of its buttons showed at the last update, one bit each.
    std::uint64_t shownBits() const;

    ArrangementBar bar_;
    bool covered_ = false;
    std::uint64_t lastShown_ = 0;
};

} // namespace vantora
