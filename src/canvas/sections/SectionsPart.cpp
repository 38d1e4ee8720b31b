/*
 * Takes a fresh list of sections from the store on each call, lets the tool put a running
 * gesture's rectangle into that list, and hands it to the layer, so the preview stays out of the
 * store.
 */
#include "canvas/sections/SectionsPart.hpp"

#include "canvas/CanvasSelection.hpp"
#include "model/VantoraDocument.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/WorkspaceStore.hpp"

namespace vantora {

void SectionsPart::project(const WorkspaceStore& store) {
    auto sections = CanvasProjection::projectSections(store, selection_);
    tool_.applyPreview(sections);
    layer_.setSections(std::move(sections));
}

void SectionsPart::push() {
    if (auto doc = document_.lock()) project(doc->workspace());
}

} // namespace vantora
