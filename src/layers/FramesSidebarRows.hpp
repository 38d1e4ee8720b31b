#pragma once
// The three rows of the frames sidebar: a frame row (kind icon and label; click selects, a drag
// of more than 4 points starts the reorder drag), a section row (chevron, icon, name, count) and
// the web source row (status light, name, address, a menu of server actions shown on hover).
// Rows are made anew when what they show changes; they report through callbacks only.

#include "layers/FramesSidebarContent.hpp"
#include "platform/ui/WidgetRelease.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popovermenu.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantora {

class FramesSidebar;

namespace FramesSidebarStyle {
// Installs the rows' CSS on the default display (once).
void install();
}

class FramesSidebarRow : public Gtk::Box {
public:
    explicit FramesSidebarRow(FramesSidebarEntry entry);
    ~FramesSidebarRow() override;

    const FramesSidebarEntry& entry() const { return entry_; }
    bool isSourceChild() const { return isSourceChild_; }
    void setSourceChild(bool indented);
    void setHighlighted(bool highlighted);
    bool highlighted() const { return highlighted_; }
    bool hovering() const { return hovering_; }
    const Gtk::Label& labelField() const { return label_; }
    const Gtk::Image& kindIcon() const { return icon_; }

    // The sidebar that made the row: only it takes the row's drag.
    FramesSidebar* reorderOwner = nullptr;  // borrowed; the owner outlives its rows' events
    std::function<void(const std::string&)> onClick;

    // Pointer handling, also driven directly by tests (points in the row's coordinates).
    void pointerPressed(double x, double y);
    void pointerMoved(double dx, double dy);
    void pointerReleased();
    bool isDragging() const { return didDrag_; }

    static constexpr double dragThreshold = 4;

private:
    void setHovering(bool hovering);
    void restyle();

    FramesSidebarEntry entry_;
    Gtk::Image icon_;
    Gtk::Label label_;
    bool isSourceChild_ = false;
    bool highlighted_ = false;
    bool hovering_ = false;
    std::optional<std::pair<double, double>> mouseStart_;
    bool didDrag_ = false;
};

class FramesSidebarSectionRow : public Gtk::Box {
public:
    explicit FramesSidebarSectionRow(FramesSidebarSectionEntry section);
    ~FramesSidebarSectionRow() override;

    const FramesSidebarSectionEntry& section() const { return section_; }
    Gtk::Button& chevron() { return chevron_; }
    const Gtk::Label& nameLabel() const { return name_; }
    const Gtk::Label& countLabel() const { return count_; }
    // The chevron's action.
    void toggle();

    std::function<void()> onSelect;
    std::function<void()> onToggle;

private:
    FramesSidebarSectionEntry section_;
    Gtk::Button chevron_;
    Gtk::Image chevronImage_;
    Gtk::Image icon_;
    Gtk::Label name_;
    Gtk::Label count_;
};

class FramesSidebarSourceRow : public Gtk::Box {
public:
    FramesSidebarSourceRow(FramesSidebarSourceEntry source, FramesSidebarSourceStatus status, bool expanded);
    ~FramesSidebarSourceRow() override;

    const FramesSidebarSourceEntry& source() const { return source_; }
    bool expanded() const { return expanded_; }
    FramesSidebarSourceStatus status() const { return status_; }
    void setStatus(FramesSidebarSourceStatus status);
    // The actions button's action: pops the menu of the current status up.
    void showActions();
    // What a menu item does (an unknown name does nothing).
    void menuAction(const std::string& actionName);

    Gtk::Button& menuButton() { return menuButton_; }
    const Gtk::Image& serverIcon() const { return icon_; }
    const Gtk::Label& nameLabel() const { return name_; }
    const Gtk::Label& addressLabel() const { return address_; }
    Gtk::PopoverMenu* menu() const { return menu_; }
    void setHovering(bool hovering);

    std::function<void()> onToggle;
    std::function<void(FramesSidebarSourceAction)> onAction;

    static std::string actionName(FramesSidebarSourceAction action);

private:
    FramesSidebarSourceEntry source_;
    FramesSidebarSourceStatus status_;
    bool expanded_ = true;
    Gtk::Image icon_;
    Gtk::Box texts_;
    Gtk::Label name_;
    Gtk::Label address_;
    Gtk::Button menuButton_;
    Gtk::Image menuImage_;
    Gtk::PopoverMenu* menu_ = nullptr;  // owned through the parent link
    bool pointerInside_ = false;
    WidgetRelease release_;  // unparents the menu
};

} // namespace vantora
