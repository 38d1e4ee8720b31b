#pragma once
// The sections part of the projection: after a store change it gives the section layer the
// store's sections as the selection shows them, with the rectangle of a running section move or
// resize in place of the stored one. Between store changes the section tool and a new section
// selection ask for the same push (push()).

#include <memory>

namespace vantora {

class CanvasSelection;
class VantoraDocument;
class SectionLayerView;
class SectionToolInteraction;
class WorkspaceStore;

class SectionsPart {
public:
    // All borrowed: `tool` gives the running gesture's rectangle.
    SectionsPart(const std::weak_ptr<VantoraDocument>& document, const CanvasSelection& selection,
                 SectionLayerView& layer, const SectionToolInteraction& tool)
        : document_(document), selection_(selection), layer_(layer), tool_(tool) {}

    void project(const WorkspaceStore& store);
    // The same with the document's store (nothing without a document).
    void push();

private:
    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasSelection& selection_;
    SectionLayerView& layer_;
    const SectionToolInteraction& tool_;
};

} // namespace vantora
