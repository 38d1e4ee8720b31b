#include "canvas/sections/SectionsPart.hpp"

#include "canvas/CanvasInteraction.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/WorkspaceStore.hpp"

namespace vantora {

void SectionsPart::project(const WorkspaceStore& store) {
    auto sections = CanvasProjection::projectSections(store, host_.selection());
    tool_.applyPreview(sections);
    layer_.setSections(std::move(sections));
}

void SectionsPart::push() {
    if (auto doc = host_.document()) project(doc->workspace());
}

} // namespace vantora
