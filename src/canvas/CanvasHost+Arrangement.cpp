// The arrangement and stacking commands and the arrangement bar, forwarded to their owner
// (arrangement/ArrangementInteraction).

#include "canvas/CanvasHost.hpp"

namespace vantora {

// The list is returned by value, so it is the caller's own and does not follow later selection
// changes.
std::vector<FrameModel> CanvasHost::arrangementTargets(FrameArrangement arrangement) const {
    return arrangement_.targets(arrangement);
}
std::size_t CanvasHost::arrangementTargetCount(FrameArrangement arrangement) const {
    return arrangement_.targetCount(arrangement);
}
bool CanvasHost::canArrange(FrameArrangement arrangement) const { return arrangement_.canArrange(arrangement); }
void CanvasHost::arrangeSelection(FrameArrangement arrangement) { arrangement_.arrange(arrangement); }
// The tag is passed on unchecked and unconverted; giving it a meaning is left to arrangement_.
void CanvasHost::arrangeFromToolbar(int tag) { arrangement_.arrangeFromToolbar(tag); }
// The one command here that bypasses arrangement_: createSectionFromSelection() hands it to the
// section tool, so changes to section creation belong there.
void CanvasHost::createSectionFromToolbar() { createSectionFromSelection(); }
bool CanvasHost::canRestack(FrameStacking stacking) const { return arrangement_.canRestack(stacking); }
void CanvasHost::restackSelection(FrameStacking stacking) { arrangement_.restack(stacking); }
void CanvasHost::updateArrangementBar() { arrangement_.updateBar(); }

} // namespace vantora
