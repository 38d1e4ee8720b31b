#pragma once
// The frames sidebar, the left pane of a project window: every frame in the store's frame order,
// the frames inside a section under a collapsible section row, the frames of the project's web
// source under an expandable source row with a status light and server actions. Clicking a row
// selects, dragging a frame row reorders; every request goes to the delegate (the canvas), the
// sidebar never writes the store. What it lists and in which order is FramesSidebarContent's.
//
// `FramesSidebarViewController` owns the sidebar and feeds it from its store subscription. The
// sidebar compares what the store holds with what it shows and touches only rows that changed:
// a store change that changes no row (a viewport change, a move that keeps every frame in its
// section) does nothing beyond the comparison.
//
// The first fill makes only the rows of a first screenful at once and the rest a slice per later
// turn of the main loop, so a big project's window is not held up by rows below the fold. Until
// it is done `rows()` lists the rows made so far, a prefix of the list in its final order; a
// store change meanwhile plans the list anew and the fill goes on from it.

#include "layers/FramesSidebarContent.hpp"
#include "layers/FramesSidebarRows.hpp"
#include "model/WorkspaceStore.hpp"
#include "platform/Task.hpp"
#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantora {

class FramesSidebar;
class VantoraDocument;

class FramesSidebarDelegate {
public:
    virtual ~FramesSidebarDelegate() = default;
    virtual void framesSidebarDidSelectFrameID(FramesSidebar& sidebar, const std::string& id) = 0;
    virtual void framesSidebarDidSelectSectionID(FramesSidebar& sidebar, const std::string& id) = 0;
    virtual void framesSidebarDidReorderFrameIDs(FramesSidebar& sidebar, const std::vector<std::string>& ids) = 0;
    virtual void framesSidebarDidSetSectionCollapsed(FramesSidebar& sidebar, const std::string& id, bool collapsed) = 0;
    // An item of the source row's menu (the development server's actions).
    virtual void framesSidebarDidRequest(FramesSidebar&, FramesSidebarSourceAction, const std::string& /*sourceID*/) {}
};

class FramesSidebar : public Gtk::Box {
public:
    using SourceStatus = FramesSidebarSourceStatus;
    using SourceAction = FramesSidebarSourceAction;
    using Entry = FramesSidebarEntry;
    using SectionEntry = FramesSidebarSectionEntry;
    using SourceEntry = FramesSidebarSourceEntry;

    FramesSidebar();
    ~FramesSidebar() override;

    FramesSidebarDelegate* delegate() const { return delegate_; }
    void setDelegate(FramesSidebarDelegate* delegate) { delegate_ = delegate; }

    // Puts `view` alone into the title slot (the sidebar does not own it).
    void installTitleView(Gtk::Widget& view);
    void removeTitleView();

    // The store's content; rows change only where what they show changed.
    void setFrames(const std::vector<FrameModel>& frames, const std::vector<SectionModel>& sections,
                   const std::optional<ProjectMapSnapshot>& projectMap);
    void setSelectedFrameID(const std::optional<std::string>& id);
    // Accepted only for the listed source and when it changes the status.
    void setSourceStatus(SourceStatus status, const std::string& sourceID);
    SourceStatus sourceStatus() const { return sourceStatus_; }
    bool sourceExpanded() const { return sourceExpanded_; }

    const FramesSidebarContent& content() const { return content_; }
    // The rows shown, top to bottom.
    std::vector<Gtk::Widget*> rows() const;
    FramesSidebarRow* frameRow(const std::string& id) const;
    FramesSidebarSectionRow* sectionRow(const std::string& id) const;
    FramesSidebarSourceRow* sourceRow() const;
    const Gtk::Label& emptyLabel() const { return emptyLabel_; }
    const Gtk::Widget& dropLine() const { return dropLine_; }
    std::optional<std::size_t> dropIndex() const { return dropIndex_; }
    // How many rows were made since the sidebar was (rows reused count nothing).
    std::size_t rowsMade() const { return rowsMade_; }
    std::size_t renderCount() const { return renderCount_; }
    // Whether rows of the list are still to be made (the first fill goes on in later turns).
    bool filling() const { return rows_.size() < plan_.size(); }

    // The reorder drag of a frame row (the row calls these; points in the row's coordinates).
    void rowDragBegan(FramesSidebarRow& row);
    void rowDragMoved(FramesSidebarRow& row, double x, double y);
    void rowDragEnded(FramesSidebarRow& row);

private:
    void renderRows();
    // Shows the rows of `plan_` from `rows_.size()` on, reusing rows of `pool` (shown or set
    // aside) and making at most `budget` new ones; schedules the next slice when rows remain.
    void fillRows(std::vector<Gtk::Widget*> pool, std::size_t budget);
    void scheduleFill();
    std::size_t firstScreenfulRows() const;
    void teardown();
    void updateEmptyLabel();
    // The rows of the last render, by record id, while the next render picks what it reuses.
    struct OldRows {
        std::vector<Gtk::Widget*> rows;
        std::unordered_map<std::string, std::size_t> frames;
        std::unordered_map<std::string, std::size_t> sections;
        std::optional<std::size_t> source;
    };
    // The row of `plan`: one of `old` showing the same, or a new one when `mayMake` (else null).
    Gtk::Widget* makeOrReuse(const FramesSidebarRowPlan& plan, OldRows& old, bool mayMake);
    void retire(Gtk::Widget* row);
    // Takes a row no shown row needs yet out of the list, kept for reuse by a later slice.
    void setAside(Gtk::Widget* row);
    void releaseRetired();
    std::vector<FramesSidebarRow*> frameRows() const;
    // The proposal for a pointer at `y` in the sidebar's coordinates; false when refused.
    bool propose(FramesSidebarRow& row, double y);
    void hideDropLine();

    FramesSidebarDelegate* delegate_ = nullptr;  // borrowed
    FramesSidebarContent content_;
    SourceStatus sourceStatus_ = SourceStatus::checking;
    bool sourceExpanded_ = true;
    std::optional<std::string> selectedId_;
    std::optional<std::size_t> dropIndex_;
    FramesSidebarRow* draggedRow_ = nullptr;  // the row of the running reorder drag
    double dragPointerY_ = 0;
    bool dragInside_ = false;

    Gtk::Box header_;
    Gtk::Box titleSlot_;
    Gtk::Widget* titleView_ = nullptr;  // borrowed
    Gtk::Overlay body_;
    Gtk::ScrolledWindow scroll_;
    Gtk::Box stack_;
    Gtk::Label emptyLabel_;
    Gtk::Box dropLine_;
    std::vector<Gtk::Widget*> rows_;     // managed children of stack_, top to bottom
    std::vector<FramesSidebarRowPlan> plan_;  // every row of the list; rows_ shows a prefix of it
    std::vector<Gtk::Widget*> spare_;    // rows out of the list while it fills, one reference each
    bool filledOnce_ = false;            // later renders make every row at once
    std::optional<Clock::TimerID> fillTimer_;
    Clock* fillClock_ = nullptr;  // the clock fillTimer_ runs on
    std::vector<GObject*> retired_;      // removed rows kept until their events have finished
    std::size_t rowsMade_ = 0;
    std::size_t renderCount_ = 0;
    bool releaseScheduled_ = false;
    bool tornDown_ = false;
    WidgetRelease release_;  // runs teardown()
    Lifetime lifetime_;
};

class FramesSidebarViewController {
public:
    explicit FramesSidebarViewController(std::weak_ptr<VantoraDocument> document);
    ~FramesSidebarViewController();
    FramesSidebarViewController(const FramesSidebarViewController&) = delete;
    FramesSidebarViewController& operator=(const FramesSidebarViewController&) = delete;

    FramesSidebar& sidebar() { return *sidebar_; }

private:
    void installWorkspaceObserver();

    std::weak_ptr<VantoraDocument> document_;
    std::unique_ptr<FramesSidebar> sidebar_;  // placed in the split view, which takes it out before it goes
    std::optional<WorkspaceStore::Subscription> workspaceSubscription_;
    Lifetime lifetime_;
};

} // namespace vantora
