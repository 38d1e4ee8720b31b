#pragma once
// The pins part of the projection: after a store change it gives every card the pins of its
// page's comments (open ones, and resolved ones unless the comments panel hides them). A change
// that touches neither the comments nor which frames exist leaves every pin as it is, a change to
// one comment re-reads only its frame's pins, and a card that already shows exactly its pins is
// left alone. An agent's "resolve" reaches the pins this
// way: the request inbox writes the store, the store reports, this part re-reads it.

#include "model/PinModel.hpp"

#include <string>
#include <vector>

namespace vantora {

class AnnotationPanel;
class NativeBridge;
class WorkspaceStore;

class CommentPinsPart {
public:
    CommentPinsPart(NativeBridge& bridge, const AnnotationPanel& panel) : bridge_(bridge), panel_(panel) {}

    void project(const WorkspaceStore& store);

private:
    void pushIfChanged(const std::string& frameId, std::vector<PinModel> pins);

    NativeBridge& bridge_;
    const AnnotationPanel& panel_;
    bool projectedAll_ = false;             // every frame's pins pushed at least once
    bool projectedHidingResolved_ = false;  // whether resolved pins were left out then
};

} // namespace vantora
