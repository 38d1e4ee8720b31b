#pragma once
// The Library overlay of a project window (the component catalogue). For now presenting it
// only marks it presented; the catalogue server and its page arrive with the catalogue feature.

#include <memory>

namespace vantora {

class ProjectWindowControllerBase;
class VantoraDocument;

class ComponentCatalogueController {
public:
    // Owner and project are held weakly (the owner is borrowed and outlives this controller).
    ComponentCatalogueController(ProjectWindowControllerBase* owner, std::weak_ptr<VantoraDocument> project);
    ~ComponentCatalogueController();
    ComponentCatalogueController(const ComponentCatalogueController&) = delete;
    ComponentCatalogueController& operator=(const ComponentCatalogueController&) = delete;

    void present();
    // Harmless without an overlay.
    void close();
    bool isPresented() const { return presented_; }
    int closeCount() const { return closeCount_; }

private:
    ProjectWindowControllerBase* owner_ = nullptr;  // borrowed
    std::weak_ptr<VantoraDocument> project_;
    bool presented_ = false;
    int closeCount_ = 0;
};

} // namespace vantora
