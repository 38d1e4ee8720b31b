#pragma once
// The comments list part of the projection: after a store change it hands the comments panel
// one row per comment, in store order. The rows are kept between changes (AnnotationRowCache):
// a row, with its decoded screenshot, is made again only when its comment or its frame's label
// or size changed, so a change elsewhere costs the panel pointer copies.

#include "canvas/comments/AnnotationRowCache.hpp"

namespace vantora {

class AnnotationPanel;
class WorkspaceStore;

class CommentRowsPart {
public:
    explicit CommentRowsPart(AnnotationPanel& panel) : panel_(panel) {}

    void project(const WorkspaceStore& store);
    // Rows made afresh (screenshots decoded) rather than reused, over the part's life.
    int rowsBuilt() const { return rows_.builtCount(); }

private:
    AnnotationPanel& panel_;
    AnnotationRowCache rows_;
};

} // namespace vantora
