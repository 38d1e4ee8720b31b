#include "review/OrvexReviewWindow.hpp"

namespace vantora {

OrvexReviewWindow::OrvexReviewWindow(ProjectWindowControllerBase* owner, std::weak_ptr<VantoraDocument> project)
    : owner_(owner), project_(std::move(project)) {}

OrvexReviewWindow::~OrvexReviewWindow() = default;

bool OrvexReviewWindow::containsControl(Point) const { return false; }

void OrvexReviewWindow::fixOpenComments() {}

void OrvexReviewWindow::openSampleProject() {}

void OrvexReviewWindow::setWorkspaceVisible(bool visible) { workspaceVisible_ = visible; }

void OrvexReviewWindow::shutdown() { shutDown_ = true; }

} // namespace vantora
