/*
 * Lays out the sidebar, canvas and comments in two nested panes and keeps both side widths within
 * their limits. The remembered widths, sidebarWidth_ and commentsWidth_, are the link between the
 * two directions: the setters clamp a width and turn it into a divider position, while a divider
 * move is read back, clamped and stored by the clamp methods. The collapse flags silence that
 * reading, so a pane reopens at the width it had. The constructor also ties the canvas to the
 * sidebar and to the closing of the comments, and the destructor undoes those ties before the
 * panes are taken out.
 */
#include "window/DocumentSplitViewController.hpp"

#include "canvas/CanvasHost.hpp"
#include "model/JSONValue.hpp"

#include <gtkmm/native.h>
#include <gtkmm/root.h>

#include <algorithm>

namespace vantora {

DocumentSplitViewController::DocumentSplitViewController(std::weak_ptr<VantoraDocument> document, Defaults& preferences)
    : sidebarVC_(std::make_unique<FramesSidebarViewController>(document)),
      canvasVC_(std::make_unique<CanvasHostViewController>(document, preferences)) {
    outer_.set_name("documentSplitView");
    outer_.set_wide_handle(false);
    inner_.set_wide_handle(false);

    FramesSidebar& sidebar = sidebarVC_->sidebar();
    sidebar.set_size_request(sidebarMinimumThickness, -1);
    outer_.set_start_child(sidebar);
    outer_.set_resize_start_child(false);
    outer_.set_shrink_start_child(false);
    outer_.set_end_child(inner_);
    outer_.set_resize_end_child(true);
    outer_.set_shrink_end_child(false);
    outer_.set_position(sidebarWidth_);

    CanvasHost& canvas = canvasHost();
    inner_.set_start_child(canvas);
    inner_.set_resize_start_child(true);
    // The canvas may be squeezed below its own minimum, so that in a narrow window the comments
    // pane keeps its width instead.
    inner_.set_shrink_start_child(true);
    AnnotationPanel& panel = canvas.annotationPanel();
    panel.set_size_request(commentsMinimumThickness, -1);
    inner_.set_end_child(panel);
    inner_.set_resize_end_child(false);
    inner_.set_shrink_end_child(false);

    // The panel itself is always visible; whether it can be seen is the pane's collapse state.
    panel.setVisible(true, false);
    auto* panelPane = inner_.get_end_child();
    if (panelPane) panelPane->set_visible(!commentsCollapsed_);

    // The canvas holds this callback, so it checks that the controller is still alive before using
    // it.
    auto alive = lifetime_.weak();
    canvas.onCloseComments = [this, alive] {
        if (alive) setCommentsCollapsed(true, true);
    };
    outer_.property_position().signal_changed().connect([this] { clampSidebar(); });
    inner_.property_position().signal_changed().connect([this] { clampComments(); });
    // Keep the comments pane at its width when the window (and so the inner pane) resizes.
    inner_.property_max_position().signal_changed().connect([this] {
        // The divider position counts from the left edge, so a constant comments width needs a new
        // position whenever the total changes. This also applies a width that was set before the
        // first layout.
        if (!commentsCollapsed_) setCommentsThickness(commentsWidth_);
    });
    commentsCollapseDidChange();  // reported at once with the initial state

    canvas.setSidebar(&sidebar);  // the canvas answers the sidebar's requests
}

CanvasHost& DocumentSplitViewController::canvasHost() { return canvasVC_->canvasHost(); }

DocumentSplitViewController::~DocumentSplitViewController() {
    // The canvas holds a pointer to the sidebar and a callback into this object; both are cleared
    // while everything they refer to still exists.
    CanvasHost& canvas = canvasHost();
    canvas.setSidebar(nullptr);
    canvas.onCloseComments = nullptr;
    // The panes are owned by their controllers: take them out before those go.
    gtk_paned_set_end_child(inner_.gobj(), nullptr);
    gtk_paned_set_start_child(inner_.gobj(), nullptr);
    gtk_paned_set_start_child(outer_.gobj(), nullptr);
    gtk_paned_set_end_child(outer_.gobj(), nullptr);
}

int DocumentSplitViewController::sidebarThickness() const { return sidebarCollapsed_ ? 0 : outer_.get_position(); }

int DocumentSplitViewController::commentsThickness() const {
    if (commentsCollapsed_) return 0;
    return commentsWidth_;
}

void DocumentSplitViewController::setSidebarThickness(int width) {
    // The width is stored even while collapsed, and then takes effect when the sidebar is shown
    // again.
    sidebarWidth_ = std::clamp(width, sidebarMinimumThickness, sidebarMaximumThickness);
    if (!sidebarCollapsed_) outer_.set_position(sidebarWidth_);
}

// The width of the divider between canvas and comments (measured once both are laid out).
int DocumentSplitViewController::innerHandleWidth() const {
    const Gtk::Widget* start = inner_.get_start_child();
    const Gtk::Widget* end = inner_.get_end_child();
    if (start && end && start->get_visible() && end->get_visible() && start->get_width() > 0 && end->get_width() > 0) {
        // With a pane of 1000, a canvas of 679 and comments of 320, the divider is 1 wide. The
        // lower bound covers child widths that add up to more than the pane.
        return std::max(0, inner_.get_width() - start->get_width() - end->get_width());
    }
    // Assumed width until both children are visible and have a size.
    return 1;
}

void DocumentSplitViewController::setCommentsThickness(int width) {
    commentsWidth_ = std::clamp(width, commentsMinimumThickness, commentsMaximumThickness);
    if (commentsCollapsed_) return;
    const int total = inner_.get_width();
    // Before layout there is no total to subtract from, so the width is only remembered. At a
    // total of 1000 with a divider of 1, a request for 500 is clamped to 400 and the position
    // becomes 599.
    if (total > 0) {
        // Keeps clampComments from reading this move back as a drag. At a total of 300, a width of
        // 320 gives position 0, which would read back as 299 and overwrite the remembered 320.
        clamping_ = true;
        inner_.set_position(std::max(0, total - innerHandleWidth() - commentsWidth_));
        clamping_ = false;
    }
}

void DocumentSplitViewController::clampSidebar() {
    if (sidebarCollapsed_ || clamping_) return;
    const int position = outer_.get_position();
    const int clamped = std::clamp(position, sidebarMinimumThickness, sidebarMaximumThickness);
    // Stored on every move, so a drag within the limits is remembered too; a drag to 180 is stored
    // as 220 and the divider is put back there.
    sidebarWidth_ = clamped;
    if (clamped != position) {
        clamping_ = true;
        outer_.set_position(clamped);
        clamping_ = false;
    }
}

void DocumentSplitViewController::clampComments() {
    if (commentsCollapsed_ || clamping_) return;
    const int total = inner_.get_width();
    // Without a layout the computed width would be meaningless and would clamp to the minimum,
    // losing the remembered width.
    if (total <= 0) return;
    const int handle = innerHandleWidth();
    // The comments get what lies right of the divider: with a total of 1000, a divider of 1 and
    // position 800 that is 199, which is raised to 280 and moves the divider to 719.
    const int width = total - handle - inner_.get_position();
    const int clamped = std::clamp(width, commentsMinimumThickness, commentsMaximumThickness);
    commentsWidth_ = clamped;
    if (clamped != width) {
        clamping_ = true;
        inner_.set_position(std::max(0, total - handle - clamped));
        clamping_ = false;
    }
}

void DocumentSplitViewController::toggleSidebar() { setSidebarCollapsed(!sidebarCollapsed_); }

void DocumentSplitViewController::toggleInspector() { setCommentsCollapsed(!commentsCollapsed_); }

void DocumentSplitViewController::setSidebarCollapsed(bool collapsed) {
    if (collapsed == sidebarCollapsed_) return;
    // Set before the visibility changes, so that clampSidebar ignores position changes while the
    // sidebar is hidden and sidebarWidth_ survives for reopening.
    sidebarCollapsed_ = collapsed;
    sidebarVC_->sidebar().set_visible(!collapsed);
    if (!collapsed) outer_.set_position(sidebarWidth_);
}

void DocumentSplitViewController::setCommentsCollapsed(bool collapsed, bool) {
    if (collapsed == commentsCollapsed_) return;
    // Must be updated before setCommentsThickness, which moves no divider while the pane counts as
    // collapsed.
    commentsCollapsed_ = collapsed;
    if (auto* pane = inner_.get_end_child()) pane->set_visible(!collapsed);
    if (!collapsed) setCommentsThickness(commentsWidth_);
    commentsCollapseDidChange();
}

void DocumentSplitViewController::commentsCollapseDidChange() {
    canvasHost().setCommentsInspectorOpen(!commentsCollapsed_);
}

bool DocumentSplitViewController::isHitInSidePanel(Point windowPoint) const {
    auto hits = [&](const Gtk::Widget& pane) {
        auto* root = dynamic_cast<const Gtk::Widget*>(pane.get_root());
        if (!root || !pane.get_visible()) return false;
        double x = 0, y = 0;
        // The point is taken in the coordinates of the pane's root and converted to the pane's own
        // before the bounds test.
        if (!const_cast<Gtk::Widget*>(root)->translate_coordinates(const_cast<Gtk::Widget&>(pane), windowPoint.x,
                                                                   windowPoint.y, x, y)) {
            return false;
        }
        // The far edges are outside: in a pane 320 wide, x = 0 hits and x = 320 does not.
        return x >= 0 && y >= 0 && x < pane.get_width() && y < pane.get_height();
    };
    if (!commentsCollapsed_) {
        if (auto* pane = inner_.get_end_child(); pane && hits(*pane)) return true;
    }
    return isHitInSidebar(windowPoint) || false;
}

bool DocumentSplitViewController::isHitInSidebar(Point windowPoint) const {
    if (sidebarCollapsed_) return false;
    const Gtk::Widget& pane = const_cast<DocumentSplitViewController*>(this)->sidebarVC_->sidebar();
    auto* root = dynamic_cast<const Gtk::Widget*>(pane.get_root());
    // A sidebar that is not in a window has no root and cannot be hit.
    if (!root) return false;
    double x = 0, y = 0;
    if (!const_cast<Gtk::Widget*>(root)->translate_coordinates(const_cast<Gtk::Widget&>(pane), windowPoint.x,
                                                               windowPoint.y, x, y)) {
        return false;
    }
    return x >= 0 && y >= 0 && x < pane.get_width() && y < pane.get_height();
}

} // namespace vantora
