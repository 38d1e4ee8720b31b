#pragma once
// The content of a project window: three panes side by side, the frames sidebar, the canvas and
// the comments inspector. Two nested Gtk::Paned stand in for the platform's split view; the
// panes' minimum and maximum widths are enforced here (GTK knows minimums only). The
// inspector starts collapsed, the sidebar expanded. Main thread only.

#include "layers/FramesSidebar.hpp"
#include "platform/Geometry.hpp"

#include <gtkmm/paned.h>

#include <memory>

namespace vantora {

class CanvasHost;
class CanvasHostViewController;
class Defaults;
class VantoraDocument;

class DocumentSplitViewController {
public:
    static constexpr int sidebarMinimumThickness = 220;
    static constexpr int sidebarMaximumThickness = 320;
    static constexpr int sidebarInitialThickness = 240;
    static constexpr int commentsMinimumThickness = 280;
    static constexpr int commentsMaximumThickness = 400;
    static constexpr int commentsInitialThickness = 320;

    DocumentSplitViewController(std::weak_ptr<VantoraDocument> document, Defaults& preferences);
    ~DocumentSplitViewController();
    DocumentSplitViewController(const DocumentSplitViewController&) = delete;
    DocumentSplitViewController& operator=(const DocumentSplitViewController&) = delete;

    // The split view itself (the window's content).
    Gtk::Widget& view() { return outer_; }
    FramesSidebarViewController& sidebarVC() { return *sidebarVC_; }
    CanvasHost& canvasHost();

    bool isSidebarCollapsed() const { return sidebarCollapsed_; }
    bool isCommentsCollapsed() const { return commentsCollapsed_; }
    void toggleSidebar();
    void toggleInspector();
    // `animated` is accepted for the callers' sake; GTK panes collapse at once.
    void setSidebarCollapsed(bool collapsed);
    void setCommentsCollapsed(bool collapsed, bool animated = false);

    // The widths the panes have now (0 while collapsed).
    int sidebarThickness() const;
    int commentsThickness() const;
    // Sets a pane's width as a divider drag would; the limits apply.
    void setSidebarThickness(int width);
    void setCommentsThickness(int width);

    // Whether a point of the window lies over a visible side pane.
    bool isHitInSidePanel(Point windowPoint) const;

private:
    bool isHitInSidebar(Point windowPoint) const;
    void clampSidebar();
    void clampComments();
    int innerHandleWidth() const;
    void commentsCollapseDidChange();

    std::unique_ptr<FramesSidebarViewController> sidebarVC_;
    std::unique_ptr<CanvasHostViewController> canvasVC_;
    Gtk::Paned outer_{Gtk::Orientation::HORIZONTAL};  // sidebar | inner
    Gtk::Paned inner_{Gtk::Orientation::HORIZONTAL};  // canvas | comments
    bool sidebarCollapsed_ = false;
    bool commentsCollapsed_ = true;
    int sidebarWidth_ = sidebarInitialThickness;
    int commentsWidth_ = commentsInitialThickness;
    bool clamping_ = false;
    Lifetime lifetime_;  // last
};

} // namespace vantora
