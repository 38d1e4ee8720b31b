/*
 * Takes the rows from the cache and moves the whole list into the panel.
 */
#include "canvas/comments/CommentRowsPart.hpp"

#include "comments/AnnotationPanel.hpp"
#include "model/WorkspaceStore.hpp"

namespace vantora {

void CommentRowsPart::project(const WorkspaceStore& store) {
    AnnotationRowCache::Rows rows = rows_.rows(store);
    panel_.setAnnotations(std::move(rows));
}

} // namespace vantora
