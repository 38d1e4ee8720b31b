#pragma once
// The visual-review feature of one project window, with its bar over the canvas. For now it
// keeps the window's workspace visibility and its shut-down; the review itself arrives with
// the review feature.

#include "platform/Geometry.hpp"

#include <memory>

namespace vantora {

class ProjectWindowControllerBase;
class VantoraDocument;

class OrvexReviewWindow {
public:
    // `owner` is borrowed (the window controller owns this object); the project is held weakly.
    OrvexReviewWindow(ProjectWindowControllerBase* owner, std::weak_ptr<VantoraDocument> project);
    ~OrvexReviewWindow();
    OrvexReviewWindow(const OrvexReviewWindow&) = delete;
    OrvexReviewWindow& operator=(const OrvexReviewWindow&) = delete;

    // Whether a window point lies on the review bar (the bar is not shown yet: never).
    bool containsControl(Point windowPoint) const;
    void fixOpenComments();
    void openSampleProject();
    void setWorkspaceVisible(bool visible);
    bool isWorkspaceVisible() const { return workspaceVisible_; }
    void shutdown();
    bool isShutDown() const { return shutDown_; }

private:
    ProjectWindowControllerBase* owner_ = nullptr;  // borrowed
    std::weak_ptr<VantoraDocument> project_;
    bool workspaceVisible_ = true;
    bool shutDown_ = false;
};

} // namespace vantora
