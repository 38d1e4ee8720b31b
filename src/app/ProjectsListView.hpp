#pragma once
// The start window's project list and its rows.

#include "model/ProjectStorage.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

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

    void reload();
    void open(const ProjectStorage::Entry& entry);
    void confirmDelete(const ProjectStorage::Entry& entry);

    // The rows as built by the last reload (empty when the empty-list label shows).
    std::vector<ProjectRowView*> rows() const;
    Gtk::Label* emptyLabel() const { return emptyLabel_; }

    static constexpr const char* emptyText = "No projects yet — click New Project to start.";

private:
    Gtk::Box stack_;
    Gtk::Label* emptyLabel_ = nullptr;
    Lifetime lifetime_;  // last: alert and open completions check it before touching the list
};

} // namespace vantora
