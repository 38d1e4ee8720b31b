/*
 * Keeps a presented flag and a close counter: present does nothing once the project has expired,
 * and close counts each call, even when nothing was presented.
 */
#include "project/ComponentCatalogueController.hpp"

namespace vantora {

ComponentCatalogueController::ComponentCatalogueController(ProjectWindowControllerBase* owner,
                                                           std::weak_ptr<VantoraDocument> project)
    : owner_(owner), project_(std::move(project)) {}

ComponentCatalogueController::~ComponentCatalogueController() = default;

void ComponentCatalogueController::present() {
    if (project_.expired()) return;
    presented_ = true;
}

void ComponentCatalogueController::close() {
    presented_ = false;
    ++closeCount_;
}

} // namespace vantora
