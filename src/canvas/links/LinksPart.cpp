#include "canvas/links/LinksPart.hpp"

#include "canvas/CanvasSelection.hpp"
#include "canvas/frames/LiveFramePositions.hpp"
#include "model/VantoraDocument.hpp"
#include "canvas/CanvasProjection.hpp"
#include "layers/LinkLayerView.hpp"
#include "model/WorkspaceStore.hpp"

#include <vector>

namespace vantora {

void LinksPart::project(const WorkspaceStore& store) {
    // Links follow a running drag or resize: the live frames, copied only while one runs and
    // there are links to route.
    const bool live = positions_.isActive() && !store.links().empty();
    std::vector<FrameModel> previewed;
    if (live) {
        previewed.reserve(store.frames().size());
        for (const auto& frame : store.frames()) previewed.push_back(positions_.frameOf(frame));
    }
    CanvasProjection::LinkDrawing drawing =
        CanvasProjection::projectLinks(live ? previewed : store.frames(), store.links(), selection_);
    layer_.setLinks(std::move(drawing.links), std::move(drawing.obstacles));
}

void LinksPart::push() {
    if (auto doc = document_.lock()) project(doc->workspace());
}

} // namespace vantora
