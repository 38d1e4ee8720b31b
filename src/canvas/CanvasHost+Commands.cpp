// What the comment press needs of the canvas: a comment placed on a page starts its draft.

#include "canvas/CanvasHost.hpp"

namespace vantora {

void CanvasHost::startPinDraft(const FrameModel& frame, const AnnotationPlacement::Placement& placement) {
    commentEditing_.startPinDraft(frame, placement);
}

} // namespace vantora
