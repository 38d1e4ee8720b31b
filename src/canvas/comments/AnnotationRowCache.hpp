#pragma once
// The comments panel's rows, kept between refreshes by comment id with what each was made
// from: a row (and its decoded screenshot) is made again only when its comment or its frame's
// label or size changed. The entries are kept in store order, so a refresh in which the order
// is unchanged matches them by position (no hashing), and each remembers where its frame stood.
// The comments list part (CommentRowsPart) owns one and hands its rows to the panel. No GTK.

#include "model/StoreViewModels.hpp"
#include "model/WorkspaceStore.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vantora {

class AnnotationRowCache {
public:
    using Rows = std::vector<std::shared_ptr<const AnnotationInfo>>;

    // One row per annotation of the store, in store order; rows of comments that are gone are
    // forgotten.
    Rows rows(const WorkspaceStore& store);
    // How many rows were made afresh (screenshots decoded) rather than reused.
    int builtCount() const { return built_; }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        AnnotationModel annotation;
        bool hasFrame = false;
        std::string frameLabel;
        double frameW = 0;
        double frameH = 0;
        std::shared_ptr<const AnnotationInfo> row;  // none: not made yet
        std::size_t frameHint = static_cast<std::size_t>(-1);  // the frame's position last time
    };
    std::vector<Entry> entries_;  // in the store's order of the last call
    int built_ = 0;
};

} // namespace vantora
