#pragma once
// The frames sidebar, the left pane of a project window. For now it shows its header (where
// the project window puts the project name) over an empty list; rows, sections and the web
// source arrive with the sidebar feature. `FramesSidebarViewController` holds the sidebar
// for the split view.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>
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
};

class FramesSidebar : public Gtk::Box {
public:
    enum class SourceStatus { checking, starting, online, managedOnline, offline };

    FramesSidebar();
    ~FramesSidebar() override;

    FramesSidebarDelegate* delegate() const { return delegate_; }
    void setDelegate(FramesSidebarDelegate* delegate) { delegate_ = delegate; }

    // Puts `view` alone into the header's title slot (the sidebar does not own it).
    void installTitleView(Gtk::Widget& view);
    Gtk::Widget* titleView() const { return titleView_; }
    void removeTitleView();

    void setSelectedFrameID(const std::optional<std::string>& id);
    const std::optional<std::string>& selectedFrameID() const { return selectedFrameID_; }
    void setSourceStatus(SourceStatus status, const std::string& sourceID);
    std::optional<std::pair<SourceStatus, std::string>> sourceStatus() const { return sourceStatus_; }

private:
    FramesSidebarDelegate* delegate_ = nullptr;  // borrowed
    Gtk::Box header_;
    Gtk::Box titleSlot_;
    Gtk::Label framesLabel_;
    Gtk::Widget* titleView_ = nullptr;  // borrowed
    std::optional<std::string> selectedFrameID_;
    std::optional<std::pair<SourceStatus, std::string>> sourceStatus_;
};

class FramesSidebarViewController {
public:
    explicit FramesSidebarViewController(std::weak_ptr<VantoraDocument> document);
    ~FramesSidebarViewController();
    FramesSidebarViewController(const FramesSidebarViewController&) = delete;
    FramesSidebarViewController& operator=(const FramesSidebarViewController&) = delete;

    FramesSidebar& sidebar() { return *sidebar_; }
    FramesSidebar& view() { return *sidebar_; }
    void attachDelegate(FramesSidebarDelegate* delegate) { sidebar_->setDelegate(delegate); }

private:
    std::weak_ptr<VantoraDocument> document_;
    std::unique_ptr<FramesSidebar> sidebar_;  // placed in the split view, which takes it out before it goes
};

} // namespace vantora
