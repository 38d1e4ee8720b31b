#include "project/ProjectMapController.hpp"

namespace vantora {

ProjectMapController::ProjectMapController(ProjectWindowControllerBase* owner, std::weak_ptr<VantoraDocument> project)
    : owner_(owner), project_(std::move(project)) {}

ProjectMapController::~ProjectMapController() = default;

} // namespace vantora
