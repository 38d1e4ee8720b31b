/*
 * Builds the three kinds of sidebar row as GTK boxes and turns pointer input on them into
 * callbacks. The widgets are filled once from the entry given to the constructor; afterwards the
 * code here changes only looks such as highlight, hover, indent and the source's status light. A
 * frame row tells a click from a reorder drag and reports to onClick or to its reorderOwner.
 * Section and source rows report selecting and toggling without changing their own state, and the
 * source row also builds a menu whose choice comes back through an action as onAction. Unset
 * callbacks are skipped.
 */
#include "layers/FramesSidebarRows.hpp"

#include "layers/FramesSidebar.hpp"
#include "look/Pressable.hpp"
#include "look/VTDesign.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Symbols.hpp"
#include "platform/ui/StyleSheet.hpp"
#include "platform/ui/Tooltips.hpp"

#include <giomm/menu.h>
#include <giomm/menuitem.h>
#include <giomm/simpleactiongroup.h>
#include <giomm/themedicon.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/tooltip.h>

#include <cmath>

namespace vantora {

namespace {

// The status light's colours (the system's dark-mode orange, green and red).
const char* statusClass(FramesSidebarSourceStatus status) {
    // Both waiting states share orange and both running states share green; offline leaves the
    // switch and gets red.
    switch (status) {
    case FramesSidebarSourceStatus::checking:
    case FramesSidebarSourceStatus::starting: return "vt-status-orange";
    case FramesSidebarSourceStatus::online:
    case FramesSidebarSourceStatus::managedOnline: return "vt-status-green";
    case FramesSidebarSourceStatus::offline: break;
    }
    return "vt-status-red";
}

} // namespace

// The static local makes this run once per process, however many rows are built. Its result is
// kept as well: if the first call finds no display, later calls do not try again.
void FramesSidebarStyle::install() {
    static const bool installed = [] {
        if (!gdk_display_get_default()) return false;
        // The highlight rule comes after the hover rule and also names both classes together, so a
        // selected row keeps its accent tint under the pointer.
        const std::string css =
            ".vt-sidebar-row { border-radius: 8px; }\n"
            ".vt-sidebar-row.vt-hovering { background-color: " + VTColor::white(1, 0.07).css() + "; }\n"
            ".vt-sidebar-row.vt-highlighted, .vt-sidebar-row.vt-highlighted.vt-hovering { background-color: " +
            VTDesign::accent.withAlpha(0.18).css() + "; }\n"
            ".vt-sidebar-label { font-size: 12px; color: " + VTDesign::text.css() + "; }\n"
            ".vt-sidebar-name { font-size: 12px; font-weight: 600; color: " + VTDesign::text.css() + "; }\n"
            ".vt-sidebar-count { font-size: 11px; color: " + VTDesign::text2.css() + "; }\n"
            ".vt-sidebar-address { font-size: 10px; color: " + VTDesign::text3.css() + "; }\n"
            ".vt-sidebar-empty { font-size: 12px; color: " + VTDesign::text3.css() + "; }\n"
            ".vt-sidebar-secondary { color: " + VTDesign::text2.css() + "; }\n"
            ".vt-sidebar-inline { min-width: 0; min-height: 0; padding: 0; border: none; box-shadow: none; "
            "background: none; color: " + VTDesign::text2.css() + "; }\n"
            ".vt-status-orange { color: #FF9F0A; }\n"
            ".vt-status-green { color: #32D74B; }\n"
            ".vt-status-red { color: #FF453A; }\n"
            ".vt-sidebar-drop-line { background-color: " + VTDesign::accent.css() + "; }\n";
        return StyleSheet::addToDefaultDisplay(css);
    }();
    (void)installed;
}

// --- Frame row -------------------------------------------------------------------------------

FramesSidebarRow::FramesSidebarRow(FramesSidebarEntry entry)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), entry_(std::move(entry)) {
    FramesSidebarStyle::install();
    set_name("vantora.framesSidebar.row." + entry_.id);
    add_css_class("vt-sidebar-row");
    set_overflow(Gtk::Overflow::HIDDEN);
    // Only the minimum height is fixed; -1 leaves the width to the layout.
    set_size_request(-1, 28);
    set_hexpand(true);

    const std::string kind(entry_.kindText);
    Symbols::setImage(icon_, entry_.kindSymbol, 13);
    icon_.set_size_request(16, 16);
    icon_.set_valign(Gtk::Align::CENTER);
    icon_.set_margin_start(10);
    icon_.add_css_class("vt-sidebar-secondary");
    Tooltips::setText(icon_, kind);
    Accessibility::setDescription(icon_, kind);
    icon_.set_can_target(false);

    label_.set_text(entry_.label.empty() ? std::string(FramesSidebarText::untitled) : entry_.label);
    label_.add_css_class("vt-sidebar-label");
    label_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    label_.set_single_line_mode(true);
    label_.set_xalign(0);
    label_.set_hexpand(true);
    label_.set_valign(Gtk::Align::CENTER);
    label_.set_margin_start(8);
    label_.set_margin_end(10);
    label_.set_can_target(false);
    append(icon_);
    append(label_);

    // The icon takes no pointer (every hit is the row's), so its tooltip is the row's over it.
    set_has_tooltip(true);
    // The final `false` connects this ahead of the widget's own tooltip handler, and the returned
    // bool says whether a tooltip is shown.
    signal_query_tooltip().connect(
        [this](int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
            double ix = 0, iy = 0;
            if (!translate_coordinates(icon_, x, y, ix, iy)) return false;
            // The far edges are exclusive: in an icon 16 wide, x from 0 up to but not including 16
            // counts as inside.
            if (ix < 0 || iy < 0 || ix >= icon_.get_width() || iy >= icon_.get_height()) return false;
            tooltip->set_text(std::string(entry_.kindText));
            return true;
        },
        false);

    set_cursor("pointer");
    Pressable::addHover(*this, [this](bool inside) { setHovering(inside); });

    // One drag gesture serves both clicks and drags, because a press that hardly moves also ends
    // in drag_end. pointerReleased() then decides which of the two it was.
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    drag->signal_drag_begin().connect([this](double x, double y) { pointerPressed(x, y); });
    drag->signal_drag_update().connect([this](double dx, double dy) { pointerMoved(dx, dy); });
    drag->signal_drag_end().connect([this](double dx, double dy) {
        // The end offset goes through pointerMoved() first, so a last jump past the threshold
        // still counts as a drag and the owner knows the final position before the drag ends.
        pointerMoved(dx, dy);
        pointerReleased();
    });
    add_controller(drag);
}

FramesSidebarRow::~FramesSidebarRow() {
    // The children are members of this object, so they are taken out of the box before they are
    // destroyed. The C widget may be gone by now, or may have let go of them already, hence both
    // checks.
    if (!gobj()) return;
    if (icon_.get_parent()) remove(icon_);
    if (label_.get_parent()) remove(label_);
}

void FramesSidebarRow::setSourceChild(bool indented) {
    isSourceChild_ = indented;
    // The whole indent is the icon's start margin, 28 instead of 10; the label moves along because
    // it follows the icon in the box.
    icon_.set_margin_start(indented ? 28 : 10);
}

void FramesSidebarRow::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    restyle();
}

void FramesSidebarRow::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    restyle();
}

void FramesSidebarRow::restyle() {
    // The two classes are set from their own flags, so the end of hovering leaves a highlight in
    // place and the other way round.
    if (highlighted_) add_css_class("vt-highlighted");
    else remove_css_class("vt-highlighted");
    if (hovering_) add_css_class("vt-hovering");
    else remove_css_class("vt-hovering");
}

void FramesSidebarRow::pointerPressed(double x, double y) {
    // A set mouseStart_ means a press is running; moves and releases without one are ignored.
    mouseStart_ = std::make_pair(x, y);
    didDrag_ = false;
}

void FramesSidebarRow::pointerMoved(double dx, double dy) {
    if (!mouseStart_) return;
    // The gesture gives offsets from the press point, the owner wants row coordinates: a press at
    // (20, 10) with offset (3, 4) is a distance of 5 for the threshold and is reported as (23,
    // 14).
    const double x = mouseStart_->first + dx;
    const double y = mouseStart_->second + dy;
    // Once a drag has begun the threshold no longer matters, so coming back near the start does
    // not turn it into a click.
    if (didDrag_) {
        if (reorderOwner) reorderOwner->rowDragMoved(*this, x, y);
        return;
    }
    if (std::hypot(dx, dy) <= dragThreshold) return;
    // Set even without an owner, so that a long move on such a row is not taken for a click on
    // release.
    didDrag_ = true;
    if (reorderOwner) {
        reorderOwner->rowDragBegan(*this);
        // The first position follows at once, so the owner need not wait for another pointer move
        // to propose a drop.
        reorderOwner->rowDragMoved(*this, x, y);
    }
}

void FramesSidebarRow::pointerReleased() {
    // The state is copied and cleared before calling out, so the row is already idle when the
    // owner or the click handler runs.
    const bool dragged = didDrag_;
    const auto start = mouseStart_;
    mouseStart_.reset();
    didDrag_ = false;
    if (!start) return;
    if (dragged) {
        if (reorderOwner) reorderOwner->rowDragEnded(*this);
        return;
    }
    if (onClick) onClick(entry_.id);
}

// --- Section row -----------------------------------------------------------------------------

FramesSidebarSectionRow::FramesSidebarSectionRow(FramesSidebarSectionEntry section)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), section_(std::move(section)) {
    FramesSidebarStyle::install();
    set_name("vantora.framesSidebar.section." + section_.id);
    set_size_request(-1, 28);
    set_hexpand(true);

    // Icon and wording follow the entry as it was at construction. The label names what a click
    // will do, so a collapsed section says "Expand section".
    const bool collapsed = section_.collapsed;
    Symbols::setImage(chevronImage_, collapsed ? "chevron.right" : "chevron.down", 10);
    Accessibility::setDescription(chevronImage_, collapsed ? "Expand section" : "Collapse section");
    chevron_.set_child(chevronImage_);
    chevron_.add_css_class("flat");
    chevron_.add_css_class("vt-sidebar-inline");
    // A mouse click on the chevron leaves the keyboard focus where it was.
    chevron_.set_focus_on_click(false);
    chevron_.set_size_request(16, 16);
    chevron_.set_valign(Gtk::Align::CENTER);
    chevron_.set_margin_start(4);
    chevron_.set_name("vantora.framesSidebar.section.chevron");
    Accessibility::setLabel(chevron_, collapsed ? "Expand section" : "Collapse section");
    chevron_.signal_clicked().connect([this] { toggle(); });

    Symbols::setImage(icon_, "square.dashed", 13);
    Accessibility::setDescription(icon_, "Section");
    icon_.add_css_class("vt-sidebar-secondary");
    icon_.set_size_request(16, 16);
    icon_.set_valign(Gtk::Align::CENTER);
    icon_.set_margin_start(2);

    name_.set_text(section_.name);
    name_.add_css_class("vt-sidebar-name");
    name_.set_ellipsize(Pango::EllipsizeMode::END);
    name_.set_xalign(0);
    name_.set_hexpand(true);
    name_.set_margin_start(8);
    name_.set_margin_end(6);
    name_.set_valign(Gtk::Align::CENTER);

    // Counts the section's members, not its visible rows, so the number stays the same while the
    // section is collapsed.
    count_.set_text(std::to_string(section_.frameIDs.size()));
    count_.add_css_class("vt-sidebar-count");
    count_.set_margin_end(12);
    count_.set_valign(Gtk::Align::CENTER);

    append(chevron_);
    append(icon_);
    append(name_);
    append(count_);
    Accessibility::setLabel(*this, FramesSidebarText::sectionAccessibilityLabel(section_.name, section_.frameIDs.size()));

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_released().connect([this](int, double x, double y) {
        // The press may have begun here and the pointer left before the release; letting go
        // outside the row selects nothing.
        if (x < 0 || y < 0 || x >= get_width() || y >= get_height()) return;
        // A click on the chevron is the chevron's.
        double cx = 0, cy = 0;
        if (translate_coordinates(chevron_, x, y, cx, cy) && chevron_.contains(cx, cy)) return;
        if (onSelect) onSelect();
    });
    add_controller(click);
}

FramesSidebarSectionRow::~FramesSidebarSectionRow() {
    if (!gobj()) return;
    // The casts give the list a single element type, as the children are of different widget
    // classes.
    for (Gtk::Widget* child : {static_cast<Gtk::Widget*>(&chevron_), static_cast<Gtk::Widget*>(&icon_),
                               static_cast<Gtk::Widget*>(&name_), static_cast<Gtk::Widget*>(&count_)}) {
        if (child->get_parent()) remove(*child);
    }
}

void FramesSidebarSectionRow::toggle() {
    // Only reports the wish; the chevron and section_ stay as they are.
    if (onToggle) onToggle();
}

// --- Source row ------------------------------------------------------------------------------

FramesSidebarSourceRow::FramesSidebarSourceRow(FramesSidebarSourceEntry source, FramesSidebarSourceStatus status,
                                               bool expanded)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), source_(std::move(source)), status_(status), expanded_(expanded),
      texts_(Gtk::Orientation::VERTICAL, 1) {
    FramesSidebarStyle::install();
    set_name("vantora.framesSidebar.source." + source_.source.id);
    add_css_class("vt-sidebar-row");
    set_size_request(-1, 48);
    set_hexpand(true);

    Symbols::setImage(icon_, "server.rack", 13);
    Accessibility::setDescription(icon_, "Web server");
    icon_.set_size_request(16, 16);
    icon_.set_valign(Gtk::Align::START);
    icon_.set_margin_start(10);
    icon_.set_margin_top(8);

    // The fallback name is used for the visible text and for the accessibility label below, so
    // both agree.
    const std::string shownName = source_.source.name.empty() ? std::string(FramesSidebarText::webProject)
                                                              : source_.source.name;
    name_.set_text(shownName);
    name_.add_css_class("vt-sidebar-name");
    name_.set_ellipsize(Pango::EllipsizeMode::END);
    name_.set_xalign(0);
    address_.set_text(source_.source.address);
    address_.add_css_class("vt-sidebar-address");
    address_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    address_.set_xalign(0);
    texts_.append(name_);
    texts_.append(address_);
    texts_.set_hexpand(true);
    texts_.set_margin_start(7);
    texts_.set_margin_top(7);
    texts_.set_margin_end(6);
    texts_.set_valign(Gtk::Align::START);
    // Hits on the texts go to the row, while the icon stays a target of its own because
    // setStatus() puts the status tooltip on it.
    texts_.set_can_target(false);
    icon_.set_can_target(true);

    Symbols::setImage(menuImage_, "ellipsis", 13);
    menuButton_.set_child(menuImage_);
    menuButton_.add_css_class("flat");
    menuButton_.add_css_class("vt-sidebar-inline");
    menuButton_.set_size_request(24, 24);
    menuButton_.set_valign(Gtk::Align::START);
    menuButton_.set_margin_top(4);
    menuButton_.set_margin_end(12);
    menuButton_.set_focus_on_click(false);
    menuButton_.set_name("vantora.framesSidebar.source.actions");
    Accessibility::setLabel(menuButton_, "Server actions");
    // Hidden until the pointer enters the row; setHovering() and showActions() reveal it.
    menuButton_.set_visible(false);
    menuButton_.signal_clicked().connect([this] { showActions(); });

    append(icon_);
    append(texts_);
    append(menuButton_);
    // The initializer list only stored the status; this call gives the icon its first colour class
    // and tooltip.
    setStatus(status);

    Accessibility::setLabel(*this, shownName + ", " + source_.source.address);
    // The argument list is variadic and ends with -1.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   expanded_ ? "Click to collapse pages" : "Click to expand pages", -1);

    set_cursor("pointer");
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { setHovering(true); });
    motion->signal_leave().connect([this] { setHovering(false); });
    add_controller(motion);

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    // The gesture is captured as a raw pointer because its own handler holding a counted reference
    // would keep it alive forever.
    click->signal_released().connect([this, raw = click.get()](int, double x, double y) {
        if (x < 0 || y < 0 || x >= get_width() || y >= get_height()) return;
        // A click in the actions menu (a surface of its own, parented to the row) is the menu's.
        GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(raw->gobj()));
        GtkNative* native = gtk_widget_get_native(GTK_WIDGET(gobj()));
        if (event && native && gdk_event_get_surface(event) != gtk_native_get_surface(native)) return;
        double bx = 0, by = 0;
        // Visibility is tested first, so while the button is hidden its area belongs to the row
        // and toggles it.
        if (menuButton_.get_visible() && translate_coordinates(menuButton_, x, y, bx, by) && menuButton_.contains(bx, by))
            return;
        if (onToggle) onToggle();
    });
    add_controller(click);

    // Menu items name "source.run" and carry the action's name as a string. The popover hangs
    // below this row in the widget tree, which is how GTK finds the group from there.
    auto group = Gio::SimpleActionGroup::create();
    group->add_action_with_parameter("run", Glib::VariantType("s"), [this](const Glib::VariantBase& parameter) {
        // cast_dynamic throws on a value of another type, so the type is checked before.
        if (!parameter.is_of_type(Glib::VariantType("s"))) return;
        menuAction(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get());
    });
    insert_action_group("source", group);
    // A row disposed by its parent goes before its C++ object: the menu leaves first.
    release_.connect(*this, [this] {
        // A popover attached with set_parent() has to be detached by hand. Clearing menu_
        // afterwards means a second run finds nothing to do.
        if (menu_ && gobj() && menu_->get_parent()) menu_->unparent();
        menu_ = nullptr;
    });
}

FramesSidebarSourceRow::~FramesSidebarSourceRow() {
    // Comes first so that the menu is off its button before the button leaves the row.
    release_.run();
    if (!gobj()) return;
    // These two sit in the inner box, not in the row, and have to leave it separately.
    texts_.remove(name_);
    texts_.remove(address_);
    for (Gtk::Widget* child : {static_cast<Gtk::Widget*>(&icon_), static_cast<Gtk::Widget*>(&texts_),
                               static_cast<Gtk::Widget*>(&menuButton_)}) {
        if (child->get_parent()) remove(*child);
    }
}

void FramesSidebarSourceRow::setStatus(FramesSidebarSourceStatus status) {
    status_ = status;
    // The old colour has to go first, since adding a class does not replace another and the icon
    // would carry two.
    for (const char* name : {"vt-status-orange", "vt-status-green", "vt-status-red"}) icon_.remove_css_class(name);
    icon_.add_css_class(statusClass(status));
    Tooltips::setText(icon_, FramesSidebarText::statusTooltip(status, source_.source.address));
}

// The button stays while its menu is open: the menu's grab moves the pointer off the row.
void FramesSidebarSourceRow::setHovering(bool hovering) {
    // Remembered apart from the button's visibility: when the menu closes, the handler in
    // showActions() uses it to decide whether the button stays.
    pointerInside_ = hovering;
    menuButton_.set_visible(hovering || (menu_ && menu_->get_visible()));
}

// These names travel as the target of "source.run", and menuAction() matches them back, so they
// have to differ from one another.
std::string FramesSidebarSourceRow::actionName(FramesSidebarSourceAction action) {
    using A = FramesSidebarSourceAction;
    switch (action) {
    case A::retry: return "retry";
    case A::startServer: return "startServer";
    case A::stopServer: return "stopServer";
    case A::restartServer: return "restartServer";
    case A::reloadFrames: return "reloadFrames";
    case A::changeAddress: return "changeAddress";
    case A::openInBrowser: return "openInBrowser";
    }
    return {};
}

// The menu is built anew for the status at the time of the click; a status change while it is open
// does not alter its items.
void FramesSidebarSourceRow::showActions() {
    auto menu = Gio::Menu::create();
    auto section = Gio::Menu::create();
    for (const auto& item : FramesSidebarText::menuItems(status_)) {
        // A separator closes the running section and the last one is closed after the loop. For
        // offline that makes two sections: start and retry, then address and browser.
        if (!item) {
            menu->append_section(section);
            section = Gio::Menu::create();
            continue;
        }
        auto entry = Gio::MenuItem::create(std::string(FramesSidebarText::menuTitle(*item)), "");
        entry->set_action_and_target("source.run", Glib::Variant<Glib::ustring>::create(actionName(*item)));
        // An action whose symbol has no icon name is still listed, just without an icon.
        if (auto icon = Symbols::iconName(FramesSidebarText::menuSymbol(*item))) {
            entry->set_icon(Gio::ThemedIcon::create(*icon));
        }
        section->append_item(entry);
    }
    menu->append_section(section);
    // The previous popover is still attached to the button after closing, so it is detached here.
    // It is a managed widget that may go with its parent's reference, so the pointer is cleared at
    // once.
    if (menu_) {
        menu_->unparent();
        menu_ = nullptr;
    }
    // The hover-revealed button stays shown while its menu is open: the menu's grab takes the
    // pointer off the row, and a hidden parent would close the menu.
    menuButton_.set_visible(true);
    menu_ = Gtk::make_managed<Gtk::PopoverMenu>(menu);
    menu_->set_parent(menuButton_);
    menu_->set_has_arrow(false);
    menu_->set_position(Gtk::PositionType::BOTTOM);
    // On closing, the button falls back to the hover rule: it stays if the pointer is inside the
    // row and hides otherwise.
    menu_->signal_closed().connect([this] { menuButton_.set_visible(pointerInside_); });
    menu_->popup();
}

void FramesSidebarSourceRow::menuAction(const std::string& name) {
    using A = FramesSidebarSourceAction;
    // The way back from actionName(), by trying the actions in turn. An unknown name does nothing,
    // and so would a new menu action left out of this list.
    for (A action : {A::retry, A::startServer, A::stopServer, A::restartServer, A::reloadFrames, A::changeAddress,
                     A::openInBrowser}) {
        if (actionName(action) == name) {
            if (onAction) onAction(action);
            return;
        }
    }
}

} // namespace vantora
