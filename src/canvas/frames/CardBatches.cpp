#include "canvas/frames/CardBatches.hpp"

#include "frames/FrameKindTraits.hpp"

#include <gtkmm/widget.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace vantora {

bool CardBatches::limit(CanvasProjection::CardSetPlan& plan, CanvasProjection::CardBookkeeping& bookkeeping,
                        const std::vector<FrameModel>& frames, const std::optional<Rect>& visibleWorld) {
    const std::size_t batch = cardsPerBatch();
    // The usual store change makes no card or a few: they fit even if all are pictures, so it
    // is decided here, without looking the store's frames up.
    if (plan.create.size() * pictureRoom <= batch) {
        waiting_.clear();
        return false;
    }
    // Each frame's place in the store: its kind, where it lies, and the order cards are made in.
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) position.emplace(frames[i].id, i);
    auto frameOf = [&](const std::string& id) -> const FrameModel* {
        auto it = position.find(id);
        return it != position.end() ? &frames[it->second] : nullptr;
    };
    auto room = [&](const std::string& id) {
        const FrameModel* frame = frameOf(id);
        return frame && FrameKindTraits::of(*frame).picture != FramePicture::none ? pictureRoom : std::size_t{1};
    };
    std::size_t asked = 0;
    for (const auto& id : plan.create) asked += room(id);
    if (asked <= batch) {
        waiting_.clear();
        return false;
    }
    // The order of the batch: new cards first, then those on screen, each in store order (the
    // plan's own order).
    auto rank = [&](const std::string& id) {
        int value = waiting_.contains(id) ? 2 : 0;
        if (visibleWorld) {
            const FrameModel* frame = frameOf(id);
            const bool onScreen = frame && Rect{frame->x, frame->y, frame->w, frame->h}.intersects(*visibleWorld);
            if (!onScreen) value += 1;
        }
        return value;
    };
    std::vector<std::pair<int, std::string>> ranked;
    ranked.reserve(plan.create.size());
    for (auto& id : plan.create) ranked.emplace_back(rank(id), std::move(id));
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // The batch takes cards in that order while they fit (the first always does); once one does
    // not, every later one waits, so a lighter card never passes one ranked before it.
    waiting_.clear();
    plan.create.clear();
    std::size_t used = 0;
    bool full = false;
    for (auto& [value, id] : ranked) {
        const std::size_t needs = room(id);
        if (!full && (plan.create.empty() || used + needs <= batch)) {
            used += needs;
            plan.create.push_back(std::move(id));
            continue;
        }
        full = true;
        plan.createSet.erase(id);
        bookkeeping.liveFrameIds.erase(id);
        waiting_.insert(std::move(id));
    }
    // The cards are made in store order, as an unlimited refresh makes them.
    std::sort(plan.create.begin(), plan.create.end(),
              [&](const std::string& a, const std::string& b) { return position.at(a) < position.at(b); });
    return !waiting_.empty();
}

void CardBatches::clear() {
    waiting_.clear();
    scheduled_ = false;
    ++generation_;
}

void CardBatches::scheduleNext(Gtk::Widget& layer, std::function<void()> makeMore) {
    if (scheduled_) return;
    scheduled_ = true;
    auto run = [this, alive = lifetime_.weak(), generation = generation_, makeMore = std::move(makeMore)] {
        if (!alive || generation != generation_) return;
        scheduled_ = false;
        makeMore();
    };
    if (!layer.get_mapped()) {
        postToMainContextWhenIdle(std::move(run));
        return;
    }
    // The tick comes before the frame's layout and paint; the idle turn after them.
    layer.add_tick_callback([run = std::move(run)](const Glib::RefPtr<Gdk::FrameClock>&) {
        postToMainContextWhenIdle(run);
        return false;
    });
}

} // namespace vantora
