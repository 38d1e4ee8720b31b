#pragma once
// The links part of the projection: after a store change it gives the link layer the store's
// links as the selection and hover show them, with the obstacles they route around. While a
// frame drag or resize previews, the links follow the live frames (copied only then, and only
// when there are links); between store changes the preview's tick, the link tool and the link
// selection ask for the same push (push()).

namespace vantora {

class CanvasInteractionHost;
class LinkLayerView;
class WorkspaceStore;

class LinksPart {
public:
    LinksPart(const CanvasInteractionHost& host, LinkLayerView& layer) : host_(host), layer_(layer) {}

    void project(const WorkspaceStore& store);
    // The same with the document's store (nothing without a document).
    void push();

private:
    const CanvasInteractionHost& host_;
    LinkLayerView& layer_;
};

} // namespace vantora
