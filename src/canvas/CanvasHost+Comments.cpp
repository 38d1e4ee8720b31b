// The comments panel's rows and its requests. The rows are made (and kept) by the
// AnnotationRowCache; pins and comment placing arrive with the comments feature here.

#include "canvas/CanvasHost.hpp"

namespace vantora {

void CanvasHost::pushAnnotationRows(const WorkspaceStore& store) {
    AnnotationRowCache::Rows rows = annotationRows_.rows(store);
    refreshCounts_.annotationRowsBuilt = annotationRows_.builtCount();
    annotationPanel_->setAnnotations(std::move(rows));
}

void CanvasHost::annotationPanelDidRequestClose(AnnotationPanel&) {
    if (onCloseComments) onCloseComments();
}

} // namespace vantora
