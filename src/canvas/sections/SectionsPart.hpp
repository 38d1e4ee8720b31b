#pragma once
// The sections part of the projection: after a store change it gives the section layer the
// store's sections as the selection shows them, with the rectangle of a running section move or
// resize in place of the stored one. Between store changes the section tool and a new section
// selection ask for the same push (push()).

namespace vantora {

class CanvasInteractionHost;
class SectionLayerView;
class SectionToolInteraction;
class WorkspaceStore;

class SectionsPart {
public:
    SectionsPart(const CanvasInteractionHost& host, SectionLayerView& layer, const SectionToolInteraction& tool)
        : host_(host), layer_(layer), tool_(tool) {}

    void project(const WorkspaceStore& store);
    // The same with the document's store (nothing without a document).
    void push();

private:
    const CanvasInteractionHost& host_;
    SectionLayerView& layer_;
    const SectionToolInteraction& tool_;
};

} // namespace vantora
