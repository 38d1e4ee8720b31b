#pragma once
// The links part of the projection: after a store change it gives the link layer the store's
// links as the selection and hover show them, with the obstacles they route around. While a
// frame drag or resize previews, the links follow the live frames (copied only then, and only
// when there are links); between store changes the preview's tick, the link tool and the link
// selection ask for the same push (push()).

#include <memory>

namespace vantora {

class CanvasSelection;
class LiveFramePositions;
class LinkLayerView;
class VantoraDocument;
class WorkspaceStore;

class LinksPart {
public:
    // All borrowed: `positions` gives the live frames of a running drag or resize.
    LinksPart(const std::weak_ptr<VantoraDocument>& document, const CanvasSelection& selection,
              const LiveFramePositions& positions, LinkLayerView& layer)
        : document_(document), selection_(selection), positions_(positions), layer_(layer) {}

    void project(const WorkspaceStore& store);
    // The same with the document's store (nothing without a document).
    void push();

private:
    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasSelection& selection_;
    const LiveFramePositions& positions_;
    LinkLayerView& layer_;
};

} // namespace vantora
