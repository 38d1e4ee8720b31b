#pragma once
// The start window's project list and its rows.

#include "model/ProjectStorage.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <deque>
#include <memory>

namespace vantora {

class ProjectsListView;

// The trash button of a row.
class DeleteIconButton : public Gtk::Button {
public:
    DeleteIconButton();
    bool hovered() const { return hovered_; }

private:
    bool hovered_ = false;
};

class ProjectRowView : public Gtk::Box {
public:
    ProjectRowView(ProjectStorage::Entry entry, ProjectsListView* owner);
    // A project name as the list shows it. A name holding explicit direction controls
    // (embeddings, overrides, isolates) loses them and is shown isolated (FSI … PDI), so it can
    // reorder neither itself nor the text around it; any other name is shown as it is.
    static std::string isolatedName(const std::string& name);
    const ProjectStorage::Entry& entry() const { return entry_; }
    bool hovered() const { return hovered_; }
    DeleteIconButton& deleteButton() { return *deleteButton_; }
    Gtk::Label& nameLabel() { return *nameLabel_; }
    Gtk::Label& metaLabel() { return *metaLabel_; }

    void setHovered(bool hovered);
    void deletePressed();
    // A release inside the row opens its project.
    void releasedAt(double x, double y);

private:
    ProjectStorage::Entry entry_;
    ProjectsListView* owner_;  // the list outlives its rows
    Gtk::Label* nameLabel_ = nullptr;
    Gtk::Label* metaLabel_ = nullptr;
    DeleteIconButton* deleteButton_ = nullptr;
    bool hovered_ = false;
};

class ProjectsListView : public Gtk::ScrolledWindow {
public:
    ProjectsListView();

    // Lists the projects folder again off the main thread; rows arrive in batches, newest
    // first, and replace the old ones when the first batch is in. The window never waits.
    void reload();
    // Whether a listing is still arriving.
    bool isListing() const { return listing_; }
    static constexpr std::size_t rowsPerBatch = 100;
    void open(const ProjectStorage::Entry& entry);
    void confirmDelete(const ProjectStorage::Entry& entry);

    // The rows as built by the last reload (empty when the empty-list label shows).
    std::vector<ProjectRowView*> rows() const;
    Gtk::Label* emptyLabel() const { return emptyLabel_; }

    static constexpr const char* emptyText = "No projects yet — click New Project to start.";

private:
    // One batch of a listing, in order; `first` clears what the previous listing showed.
    void applyBatch(std::uint64_t generation, std::vector<ProjectStorage::Entry> entries, bool first, bool last);
    void scheduleNextBatch();
    struct PendingBatch {
        std::uint64_t generation;
        std::vector<ProjectStorage::Entry> entries;
        bool first, last;
    };

    Gtk::Box stack_;
    Gtk::Label* emptyLabel_ = nullptr;
    Generation listingGeneration_;  // a newer listing drops the batches of older ones
    bool listing_ = false;
    std::deque<PendingBatch> pendingBatches_;  // arrived from the worker, not shown yet
    bool batchScheduled_ = false;
    // Last: alert and open completions and the listing's batches check it before touching the list.
    Lifetime lifetime_;
};

} // namespace vantora
