#pragma once
// Cards made a batch at a time. A refresh that would make many cards at once (a big project
// opening, a large batch added) makes a batch's worth now (cardsPerBatch, a picture counting for
// pictureRoom) and leaves the others waiting; the canvas makes the next batch after the next
// frame has painted the last one (or on the next idle turn while its cards are not drawn), until
// none waits. So no turn of the main loop makes more than a batch of cards, and no frame lays out
// and paints more than a batch of new ones.
//
// The batch is chosen from the refresh's plan: cards that were not waiting already (a frame the
// user just added) first, then those on screen, each in store order. A waiting card leaves the
// plan and the bookkeeping's live ids, so the next reconciliation plans it again; a waiting frame
// removed from the store simply stops waiting. Main thread only.

#include "canvas/CanvasProjection.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Gtk {
class Widget;
}

namespace vantora {

class CardBatches {
public:
    // A batch's room, in cards. A picture card takes `pictureRoom` of it: its texture's upload
    // and first draw land in the frame that shows it, where a page card's drawing comes later,
    // when its web process has painted (and fewer pages a batch made no frame shorter). So a
    // batch is 8 page cards or 4 picture cards. Both chosen from measurement (bench_pictures
    // with VANTORA_BENCH_BATCH; the tables are in docs/design/canvas.md). Benches may set
    // another size to measure it.
    static constexpr std::size_t defaultCardsPerBatch = 8;
    static constexpr std::size_t pictureRoom = 2;
    static std::size_t cardsPerBatch() { return batchSize_; }
    static void setCardsPerBatchForMeasuring(std::size_t size) { batchSize_ = size > 0 ? size : defaultCardsPerBatch; }

    // Keeps in `plan.create` (and `createSet`) the cards to make now and lets the others wait.
    // `visibleWorld`: the world rectangle on screen, when the canvas has a size. True when some
    // cards wait.
    bool limit(CanvasProjection::CardSetPlan& plan, CanvasProjection::CardBookkeeping& bookkeeping,
               const std::vector<FrameModel>& frames, const std::optional<Rect>& visibleWorld);
    bool isWaiting(const std::string& id) const { return waiting_.contains(id); }
    std::size_t waitingCount() const { return waiting_.size(); }
    // Forgets the waiting cards (and drops a next batch already asked for).
    void clear();
    // Calls `makeMore` once: after the next frame of `layer` has painted when it is mapped (in an
    // idle turn after that frame), else in the next idle turn. Asking again before it ran does
    // nothing.
    void scheduleNext(Gtk::Widget& layer, std::function<void()> makeMore);

private:
    std::unordered_set<std::string> waiting_;
    static inline std::size_t batchSize_ = defaultCardsPerBatch;
    bool scheduled_ = false;
    std::uint64_t generation_ = 0;  // a clear() drops the batch asked for before it
    Lifetime lifetime_;
};

} // namespace vantora
