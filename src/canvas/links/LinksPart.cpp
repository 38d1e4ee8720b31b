#include "canvas/links/LinksPart.hpp"

#include "canvas/CanvasInteraction.hpp"
#include "canvas/CanvasProjection.hpp"
#include "layers/LinkLayerView.hpp"
#include "model/WorkspaceStore.hpp"

#include <vector>

namespace vantora {

void LinksPart::project(const WorkspaceStore& store) {
    // Links follow a running drag or resize: the live frames, copied only while one runs and
    // there are links to route.
    const bool live = host_.hasLivePreview() && !store.links().empty();
    std::vector<FrameModel> previewed;
    if (live) {
        previewed.reserve(store.frames().size());
        for (const auto& frame : store.frames()) previewed.push_back(host_.frameWithLivePreview(frame));
    }
    CanvasProjection::LinkDrawing drawing =
        CanvasProjection::projectLinks(live ? previewed : store.frames(), store.links(), host_.selection());
    layer_.setLinks(std::move(drawing.links), std::move(drawing.obstacles));
}

void LinksPart::push() {
    if (auto doc = host_.document()) project(doc->workspace());
}

} // namespace vantora
