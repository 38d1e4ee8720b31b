#pragma once
// The Project tab of a project window's add-frame dialog. For now it only exists: the scan,
// the map and the tab's view arrive with the project-map feature.

#include <functional>
#include <memory>

namespace vantora {

class ProjectWindowControllerBase;
class VantoraDocument;

class ProjectMapController {
public:
    // Owner and project are held weakly (the owner is borrowed and outlives this controller).
    ProjectMapController(ProjectWindowControllerBase* owner, std::weak_ptr<VantoraDocument> project);
    ~ProjectMapController();
    ProjectMapController(const ProjectMapController&) = delete;
    ProjectMapController& operator=(const ProjectMapController&) = delete;

    // Whether the tab's view is in a window now (never yet).
    bool isPresented() const { return false; }
    std::function<void()> onConfirmationChange;

private:
    ProjectWindowControllerBase* owner_ = nullptr;  // borrowed
    std::weak_ptr<VantoraDocument> project_;
};

} // namespace vantora
