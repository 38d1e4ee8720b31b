#include "canvas/comments/AnnotationRowCache.hpp"

#include <limits>
#include <string_view>
#include <unordered_map>

namespace vantora {

namespace {

constexpr std::size_t noIndex = std::numeric_limits<std::size_t>::max();

} // namespace

AnnotationRowCache::Rows AnnotationRowCache::rows(const WorkspaceStore& store) {
    const auto& annotations = store.annotations();
    const auto& frames = store.frames();

    // The entries follow the store's order. When it is unchanged (the usual case) entry i is
    // annotation i and nothing is hashed; otherwise the kept entries are found by id first
    // (before any is moved), then moved into their new places.
    bool aligned = entries_.size() == annotations.size();
    for (std::size_t i = 0; aligned && i < annotations.size(); ++i) aligned = entries_[i].annotation.id == annotations[i].id;
    if (!aligned) {
        std::unordered_map<std::string_view, std::size_t> previous;
        previous.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) previous.emplace(entries_[i].annotation.id, i);
        std::vector<std::size_t> source(annotations.size(), noIndex);
        std::vector<bool> taken(entries_.size(), false);
        for (std::size_t i = 0; i < annotations.size(); ++i) {
            auto it = previous.find(annotations[i].id);
            if (it != previous.end() && !taken[it->second]) {
                source[i] = it->second;
                taken[it->second] = true;
            }
        }
        std::vector<Entry> next(annotations.size());
        for (std::size_t i = 0; i < annotations.size(); ++i) {
            if (source[i] != noIndex) next[i] = std::move(entries_[source[i]]);
        }
        entries_ = std::move(next);
    }

    // A comment's frame: the one found last time when it still stands at the same place, else
    // looked up by id (the map is made on the first miss only).
    std::unordered_map<std::string_view, std::size_t> framesById;
    auto frameOf = [&](const AnnotationModel& annotation, std::size_t& hint) -> const FrameModel* {
        if (hint < frames.size() && frames[hint].id == annotation.frameId) return &frames[hint];
        if (framesById.empty()) {
            framesById.reserve(frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) framesById.emplace(frames[i].id, i);
        }
        auto it = framesById.find(annotation.frameId);
        hint = it == framesById.end() ? noIndex : it->second;
        return it == framesById.end() ? nullptr : &frames[it->second];
    };

    Rows rows;
    rows.reserve(annotations.size());
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        const AnnotationModel& annotation = annotations[i];
        Entry& cache = entries_[i];
        const FrameModel* frame = frameOf(annotation, cache.frameHint);
        const bool fresh = !cache.row || cache.hasFrame != (frame != nullptr) ||
                           (frame && (cache.frameLabel != frame->label || cache.frameW != frame->w || cache.frameH != frame->h)) ||
                           !(cache.annotation == annotation);
        if (fresh) {
            cache.annotation = annotation;
            cache.hasFrame = frame != nullptr;
            cache.frameLabel = frame ? frame->label : std::string();
            cache.frameW = frame ? frame->w : 0;
            cache.frameH = frame ? frame->h : 0;
            cache.row = std::make_shared<const AnnotationInfo>(AnnotationInfo::from(annotation, frame));
            ++built_;
        }
        rows.push_back(cache.row);
    }
    return rows;
}

} // namespace vantora
