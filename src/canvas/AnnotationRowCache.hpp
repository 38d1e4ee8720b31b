#pragma once
// The comments panel's rows, kept between refreshes by comment id with what each was made
// from: a row (and its decoded screenshot) is made again only when its comment or its frame's
// label or size changed. The canvas owns one and hands its rows to the panel. No GTK.

#include "model/StoreViewModels.hpp"
#include "model/WorkspaceStore.hpp"

#include <memory>
#include <string>
#include <unordered_map>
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
        std::shared_ptr<const AnnotationInfo> row;
    };
    std::unordered_map<std::string, Entry> entries_;
    int built_ = 0;
};

} // namespace vantora
