#pragma once
// The pins part of the projection: after a store change it gives every card the pins of its
// page's comments (open ones, and resolved ones unless the comments panel hides them). A change
// that touches neither the comments nor which frames exist leaves every pin as it is, and a card
// that already shows exactly its pins is left alone. An agent's "resolve" reaches the pins this
// way: the request inbox writes the store, the store reports, this part re-reads it.

namespace vantora {

class AnnotationPanel;
class NativeBridge;
class WorkspaceStore;

class CommentPinsPart {
public:
    CommentPinsPart(NativeBridge& bridge, const AnnotationPanel& panel) : bridge_(bridge), panel_(panel) {}

    void project(const WorkspaceStore& store);

private:
    NativeBridge& bridge_;
    const AnnotationPanel& panel_;
};

} // namespace vantora
