/*
 * Builds the comments panel's rows from the store and reuses each one whose source data is
 * unchanged. A pass indexes the frames by id, walks the annotations in store order, compares each
 * with the copy kept in its entry, and then drops entries that no annotation claimed. The lookup
 * tables hold views into the store's own strings, so they live only for one call.
 */
#include "canvas/AnnotationRowCache.hpp"

#include <string_view>
#include <unordered_set>

namespace vantora {

AnnotationRowCache::Rows AnnotationRowCache::rows(const WorkspaceStore& store) {
    std::unordered_map<std::string_view, const FrameModel*> framesById;
    framesById.reserve(store.frames().size());
    for (const auto& frame : store.frames()) framesById.emplace(frame.id, &frame);

    Rows rows;
    rows.reserve(store.annotations().size());
    std::unordered_set<std::string_view> present;
    present.reserve(store.annotations().size());
    for (const auto& annotation : store.annotations()) {
        present.insert(annotation.id);
        auto frameIt = framesById.find(annotation.frameId);
        const FrameModel* frame = frameIt == framesById.end() ? nullptr : frameIt->second;
        auto [it, inserted] = entries_.try_emplace(annotation.id);
        Entry& cache = it->second;
        // Stale when the entry is new, the frame appeared or vanished, or a compared frame field
        // or the comment itself differs. Moving a frame alone remakes nothing.
        const bool fresh = inserted || cache.hasFrame != (frame != nullptr) ||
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
    // The loop gave every present id an entry, so the sizes differ only when some entry's comment
    // is gone.
    if (entries_.size() != present.size()) {
        std::erase_if(entries_, [&](const auto& entry) { return !present.contains(entry.first); });
    }
    return rows;
}

} // namespace vantora
