/*
 * Shows the canvas's sections: fills and outlines are painted directly, while the grabbable
 * borders and the titles are child widgets in two stacked layers. setSections and setView feed
 * layoutSections, which turns world rectangles into the screen frames in layouts_; painting and
 * both layers' allocation read only those frames. Pointer gestures on borders and titles are
 * converted to layer coordinates and passed to the delegate, which is told of moves, renames and
 * menu choices; nothing here changes a section itself. A changed section comes back through
 * setSections, which reuses the views whose ids remain. Frames must be computed after the title
 * texts are set, because a title's width follows its label.
 */
#include "layers/SectionLayerView.hpp"

#include "platform/AsciiText.hpp"
#include "platform/ui/StyleSheet.hpp"

#include "look/VTDesign.hpp"
#include "platform/ui/DoubleClickCounter.hpp"
#include "platform/ui/Popovers.hpp"

#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/label.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/snapshot.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace vantora {

namespace G = SectionGeometry;

namespace {

GdkRGBA rgba(const VTColor& c) {
    return {static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue), static_cast<float>(c.alpha)};
}

graphene_rect_t grect(const Rect& r) {
    return GRAPHENE_RECT_INIT(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                              static_cast<float>(r.height));
}

// Opposite sides share a cursor, while each corner has its own. The return after the switch covers
// a value outside the enumerators.
const char* cursorFor(SectionEdge edge) {
    switch (edge) {
    case SectionEdge::left:
    case SectionEdge::right: return "ew-resize";
    case SectionEdge::top:
    case SectionEdge::bottom: return "ns-resize";
    case SectionEdge::topLeft: return "nw-resize";
    case SectionEdge::topRight: return "ne-resize";
    case SectionEdge::bottomLeft: return "sw-resize";
    case SectionEdge::bottomRight: return "se-resize";
    }
    return "default";
}

} // namespace

// --- Layer ----------------------------------------------------------------------------------

SectionTitleLayer::SectionTitleLayer(SectionLayerView& owner) : owner_(owner) {
    set_name("sectionTitleLayer");
    // The layer has to stay targetable although contains_vfunc refuses every point: GTK skips the
    // children of a widget that cannot be targeted, and the titles would get no clicks.
    set_can_target(true);
    set_focusable(false);
}

// GTK expects a widget to have no children left when it is finalized, so whatever is still
// parented here is detached one by one.
SectionTitleLayer::~SectionTitleLayer() {
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

void SectionTitleLayer::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                      int& naturalBaseline) const {
    // Asks for no space, so sections of any extent never push the surrounding layout larger. A
    // baseline of -1 means there is none.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

// The allocated size plays no part: title frames come from the owner's layouts_, which are already
// in screen points.
void SectionTitleLayer::size_allocate_vfunc(int, int, int) { owner_.allocateTitles(); }

// The layer itself is never hit, so a press between the titles falls through to what lies beneath.
bool SectionTitleLayer::contains_vfunc(double, double) const { return false; }

SectionLayerView::SectionLayerView() {
    set_name("sectionLayer");
    set_can_target(true);
    set_focusable(false);
}

// The views are owned by the maps, not by GTK, so they are detached before the maps delete them.
// Only then are the remaining children searched for menus.
SectionLayerView::~SectionLayerView() {
    for (auto& [id, title] : titles_) title->unparent();
    for (auto& [id, border] : borders_) border->unparent();
    for (Gtk::Widget* child = get_first_child(); child;) {
        // Fetched before the child may be unparented, which cuts its link to the next sibling.
        Gtk::Widget* next = child->get_next_sibling();
        if (GTK_IS_POPOVER(child->gobj())) child->unparent();  // an open menu
        child = next;
    }
}

// Starting or ending an edit changes a title's width without changing layouts_, so a new
// allocation is enough and no frame is recomputed.
void SectionLayerView::queueTitleLayout() {
    queue_allocate();
    titleLayer_.queue_allocate();
}

void SectionLayerView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

bool SectionLayerView::contains_vfunc(double, double) const { return false; }

// Matches the views to the new list by id: views of vanished sections go, missing ones are
// created, the others stay. Keeping them matters because a running drag or an open editor lives in
// its view and would be lost with it. An equal list returns at once, without a layout pass.
void SectionLayerView::setSections(std::vector<NativeSection> sections) {
    if (sections == sections_) return;
    sections_ = std::move(sections);
    std::set<std::string> ids;
    for (const auto& s : sections_) ids.insert(s.id);
    for (auto it = titles_.begin(); it != titles_.end();) {
        if (ids.contains(it->first)) {
            ++it;
            continue;
        }
        // Detached before the erase deletes it, so GTK's tree never holds a widget whose C++
        // object is gone. erase then yields the next valid position.
        it->second->unparent();
        it = titles_.erase(it);
    }
    for (auto it = borders_.begin(); it != borders_.end();) {
        if (ids.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->unparent();
        it = borders_.erase(it);
    }
    // Both allocation passes walk layouts_ rather than sections_, so entries of removed sections
    // must not linger.
    std::erase_if(layouts_, [&](const auto& item) { return !ids.contains(item.first); });
    for (const auto& section : sections_) {
        if (!borders_.contains(section.id)) {
            auto border = std::make_unique<SectionBorderView>(section.id, *this);
            // Borders lie below every title.
            gtk_widget_insert_after(GTK_WIDGET(border->gobj()), gobj(), nullptr);
            borders_.emplace(section.id, std::move(border));
        }
        if (!titles_.contains(section.id)) {
            auto title = std::make_unique<SectionTitleView>(section.id, *this);
            // With no next sibling given, the title is appended, so a newer title is drawn and
            // picked above older ones.
            gtk_widget_insert_before(GTK_WIDGET(title->gobj()), GTK_WIDGET(titleLayer_.gobj()), nullptr);
            titles_.emplace(section.id, std::move(title));
        }
        // Runs for reused views too, since the name, selection, reference or task may have
        // changed, and before layoutSections, which measures the resulting label.
        titles_.at(section.id)->setName(section.name, section.selected, section.referenceLabel, section.hasTask);
    }
    layoutSections();
}

// Called for every pan or zoom. The exact comparison skips only a view that is truly identical;
// any other value lays out every section again.
void SectionLayerView::setView(double scale, double px, double py) {
    if (scale == scale_ && px == px_ && py == py_) return;
    scale_ = scale;
    px_ = px;
    py_ = py;
    layoutSections();
}

// Computes the three frames of each section. A world rectangle at (100, 50) of 200 × 100 with
// scale 0.5 and pan (10, 20) becomes the area (60, 45) of 100 × 50, the border frame (54, 39) of
// 112 × 62, and a title at (60, 17), 22 high. A label 70 wide gives that title a width of 78; one
// of 120 would be cut to the section's 100.
void SectionLayerView::layoutSections() {
    ++layoutCount_;
    for (const auto& section : sections_) {
        const Rect area = G::screenRect(section.worldRect, scale_, px_, py_);
        // preferredWidth already includes 8 points of padding and titleFrame adds the same 8, so
        // they are taken off here. Without a title view the 0 leads to the minimum width of 60.
        const double labelWidth = titles_.contains(section.id) ? titles_.at(section.id)->preferredWidth() - 8 : 0;
        layouts_[section.id] = {area, G::borderFrame(area), G::titleFrame(area, labelWidth)};
    }
    // Borders and titles have different parents, so each needs its own allocation. The redraw is
    // for the fills and outlines, which are no widgets.
    queue_allocate();
    titleLayer_.queue_allocate();
    queue_draw();
}

namespace {
// Gives a child its rounded frame, but never less than its own minimum size, which GTK demands of
// an allocation.
void placeChild(Gtk::Widget& child, const Rect& r) {
        // Children are placed at whole points; huge values are capped (a far-away section).
        const double limit = 1 << 20;
        // Clamped while still a double, because converting a value beyond the range of int is
        // undefined. The cap of 1048576 points lies far outside any screen.
        const double x = std::clamp(std::round(r.x), -limit, limit), y = std::clamp(std::round(r.y), -limit, limit);
        const double w = std::clamp(std::round(r.width), 0.0, limit), h = std::clamp(std::round(r.height), 0.0, limit);
        int minW = 0, natW = 0, minH = 0, natH = 0, b1 = 0, b2 = 0;
        // GTK wants a widget measured before it is allocated. The two baselines are required
        // outputs and stay unused.
        child.measure(Gtk::Orientation::HORIZONTAL, -1, minW, natW, b1, b2);
        child.measure(Gtk::Orientation::VERTICAL, -1, minH, natH, b1, b2);
        GtkAllocation allocation{static_cast<int>(x), static_cast<int>(y), std::max(static_cast<int>(w), minW),
                                 std::max(static_cast<int>(h), minH)};
        gtk_widget_size_allocate(GTK_WIDGET(child.gobj()), &allocation, -1);
}
} // namespace

// Places only the borders; the titles follow in the title layer's own allocation, through
// allocateTitles.
void SectionLayerView::size_allocate_vfunc(int, int, int) {
    for (const auto& [id, layout] : layouts_) {
        if (auto it = borders_.find(id); it != borders_.end()) placeChild(*it->second, layout.border);
    }
    // The open menu keeps the size of its items.
    Popovers::presentChildren(*this);
}

void SectionLayerView::allocateTitles() {
    for (const auto& [id, layout] : layouts_) {
        if (auto it = titles_.find(id); it != titles_.end()) {
            Rect frame = layout.title;
            // An open editor gets at least 160 points even over a narrow section. Only this copy
            // is widened, so the stored frame applies again once the edit ends.
            if (it->second->isEditing()) frame.width = std::max(frame.width, 160.0);
            placeChild(*it->second, frame);
        }
    }
}

// Paints in the order of sections_, so a later section covers an earlier one, and draws the child
// widgets last, above all fills.
void SectionLayerView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* raw = snapshot->gobj();
    const GdkRGBA accent = rgba(VTDesign::accent);
    const GdkRGBA white = rgba(VTColor::white(1));
    for (const auto& section : sections_) {
        auto it = layouts_.find(section.id);
        if (it == layouts_.end()) continue;
        const Rect& r = it->second.area;
        // Skips coordinates that are not finite or sizes too large to draw sensibly at float
        // precision, as at extreme zoom.
        if (!isFinite(r) || r.width > 1e7 || r.height > 1e7) continue;
        // The radius follows the zoom between 4 and 16 points: 8 at scale 0.5, 4 at 0.1, and 16
        // from scale 1 upwards.
        const float radius = static_cast<float>(G::cornerRadius(scale_));
        GskRoundedRect rounded;
        const graphene_rect_t areaRect = grect(r);
        gsk_rounded_rect_init_from_rect(&rounded, &areaRect, radius);
        const GdkRGBA fill = rgba(VTColor::white(1, section.selected ? 0.06 : 0.035));
        // The clip rounds the corners of the plain colour fill. Each push needs its pop, or
        // everything drawn later would be clipped too.
        gtk_snapshot_push_rounded_clip(raw, &rounded);
        gtk_snapshot_append_color(raw, &fill, &rounded.bounds);
        gtk_snapshot_pop(raw);
        const float width = section.selected ? 2.f : 1.f;
        const GdkRGBA stroke = section.selected ? accent : rgba(VTColor::white(1, 0.12));
        // The outline is centred on the rectangle's edge.
        GskRoundedRect outline = rounded;
        // A negative shrink enlarges the shape. GTK draws a border inwards from its outline, so a
        // width of 2 needs the outline 1 point further out to cover 1 point on either side of the
        // edge.
        gsk_rounded_rect_shrink(&outline, -width / 2, -width / 2, -width / 2, -width / 2);
        const float widths[4] = {width, width, width, width};
        const GdkRGBA colors[4] = {stroke, stroke, stroke, stroke};
        gtk_snapshot_append_border(raw, &outline, widths, colors);
        if (section.selected) {
            const Point corners[4] = {{r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.minX(), r.maxY()}, {r.maxX(), r.maxY()}};
            for (const Point& c : corners) {
                const Rect square{c.x - 4, c.y - 4, 8, 8};
                // The handle's stroke is centred in the same way: the 8 × 8 square grows by 0.75
                // on each side to 9.5 × 9.5, and the 1.5 wide border straddles the square's edge.
                const graphene_rect_t squareRect = grect(square), outlineRect = grect(square.insetBy(-0.75, -0.75));
                gtk_snapshot_append_color(raw, &white, &squareRect);
                GskRoundedRect edge;
                gsk_rounded_rect_init_from_rect(&edge, &outlineRect, 0);
                const float w[4] = {1.5f, 1.5f, 1.5f, 1.5f};
                const GdkRGBA a[4] = {accent, accent, accent, accent};
                gtk_snapshot_append_border(raw, &edge, w, a);
            }
        }
    }
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) snapshot_child(*child, snapshot);
}

// Tells whether a point in layer coordinates hits a title or a border band. Other children, such
// as an open menu, do not count.
bool SectionLayerView::isInteractive(Point at) const {
    // GTK's picking takes non-const widgets; nothing is changed.
    auto* self = const_cast<SectionLayerView*>(this);
    // The titles lie above the borders, in a layer of the same size.
    GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(self->titleLayer_.gobj()), at.x, at.y, GTK_PICK_DEFAULT);
    if (!picked || picked == GTK_WIDGET(self->titleLayer_.gobj()))
        picked = gtk_widget_pick(self->gobj(), at.x, at.y, GTK_PICK_DEFAULT);
    if (!picked || picked == self->gobj()) return false;
    for (const auto& [id, title] : titles_) {
        if (picked == title->gobj()) return true;
        // The direct children of a title are its label and its editor. The next test reaches
        // deeper, since an entry holds an inner text widget that is picked in its place.
        if (gtk_widget_get_parent(picked) == title->gobj()) return true;
        if (title->editor() && gtk_widget_is_ancestor(picked, title->editor()->gobj())) return true;
    }
    for (const auto& [id, border] : borders_) {
        if (picked == border->gobj()) return true;
    }
    return false;
}

// An unknown id is ignored, and a title already being edited keeps its editor and the text typed
// so far.
void SectionLayerView::beginRenaming(const std::string& sectionID) {
    if (auto* t = title(sectionID)) t->beginEditing();
}

// The pointer stays owned by titles_ and is valid only until setSections drops the id.
SectionTitleView* SectionLayerView::title(const std::string& id) const {
    auto it = titles_.find(id);
    return it == titles_.end() ? nullptr : it->second.get();
}

SectionBorderView* SectionLayerView::border(const std::string& id) const {
    auto it = borders_.find(id);
    return it == borders_.end() ? nullptr : it->second.get();
}

std::optional<SectionLayerView::Layout> SectionLayerView::layoutOf(const std::string& id) const {
    auto it = layouts_.find(id);
    if (it == layouts_.end()) return std::nullopt;
    return it->second;
}

// A border or title moves along with its section during a drag, so points relative to it would
// shift with the movement; the layer's coordinates do not. If GTK finds no transform between the
// two widgets, the point is returned unconverted.
Point SectionLayerView::toLayer(Gtk::Widget& from, Point at) const {
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(at.x), static_cast<float>(at.y)), out;
    if (!gtk_widget_compute_point(from.gobj(), const_cast<SectionLayerView*>(this)->gobj(), &in, &out)) return at;
    return {out.x, out.y};
}

void SectionLayerView::edgePressed(SectionBorderView& border, SectionEdge edge, Point at) {
    if (delegate_) delegate_->sectionLayerDidBegin(*this, edge, border.sectionID(), toLayer(border, at));
}
void SectionLayerView::borderDragged(SectionBorderView& border, Point at) {
    if (delegate_) delegate_->sectionLayerDidDragSection(*this, border.sectionID(), toLayer(border, at));
}
void SectionLayerView::borderReleased(SectionBorderView& border, Point at) {
    if (delegate_) delegate_->sectionLayerDidReleaseSection(*this, border.sectionID(), toLayer(border, at));
}
void SectionLayerView::titlePressed(SectionTitleView& title, Point at) {
    // Without an edge the gesture means moving the whole section, whereas edgePressed names the
    // side to resize.
    if (delegate_) delegate_->sectionLayerDidBegin(*this, std::nullopt, title.sectionID(), toLayer(title, at));
}
void SectionLayerView::titleDragged(SectionTitleView& title, Point at) {
    if (delegate_) delegate_->sectionLayerDidDragSection(*this, title.sectionID(), toLayer(title, at));
}
void SectionLayerView::titleReleased(SectionTitleView& title, Point at) {
    if (delegate_) delegate_->sectionLayerDidReleaseSection(*this, title.sectionID(), toLayer(title, at));
}
void SectionLayerView::titleRenamed(SectionTitleView& title, const std::string& name) {
    if (delegate_) delegate_->sectionLayerDidRenameSection(*this, title.sectionID(), name);
}

// Builds a GTK menu and its actions from the delegate's items and opens it at a point given in the
// title's coordinates. Returns false if the section has no title, there is no delegate, or the
// delegate offers no menu.
bool SectionLayerView::showMenu(const std::string& id, Point at) {
    SectionTitleView* t = title(id);
    if (!t || !delegate_) return false;
    auto menu = delegate_->sectionLayerMenuForSection(*this, id);
    if (!menu) return false;
    auto group = Gio::SimpleActionGroup::create();
    // Shared by all levels of the recursion, because every action goes into one flat group. An
    // item, a submenu of two and another item get item0 to item3; a counter per level would make
    // names collide.
    int counter = 0;
    auto weakSelf = this;
    // A std::function, so that the lambda can call itself for submenus. Capturing by reference
    // works because it runs only within this call.
    std::function<Glib::RefPtr<Gio::Menu>(const SectionMenu&)> build = [&](const SectionMenu& items) {
        auto model = Gio::Menu::create();
        auto part = Gio::Menu::create();
        for (const auto& item : items) {
            // A separator closes the current part, and GTK draws the line between parts. The last
            // part has no separator after it and is appended behind the loop.
            if (item.action == SectionMenuItem::Action::separator) {
                model->append_section(part);
                part = Gio::Menu::create();
                continue;
            }
            // An item with a submenu only opens it; its own action and its enabled and checked
            // flags are not used.
            if (!item.submenu.empty()) {
                part->append_submenu(item.title, build(item.submenu));
                continue;
            }
            const std::string name = "item" + std::to_string(counter++);
            Glib::RefPtr<Gio::SimpleAction> action;
            // The item is copied, because the list from the delegate is gone by the time the user
            // chooses. The delegate is looked up at that moment too.
            auto activate = [weakSelf, item](const Glib::VariantBase&) {
                if (weakSelf->delegate_) weakSelf->delegate_->sectionLayerDidChooseMenuItem(*weakSelf, item);
            };
            // A boolean state of true makes GTK show a check mark. Unchecked items get an action
            // without state and so have no mark at all.
            if (item.checked) {
                action = Gio::SimpleAction::create(name, Glib::VariantType(), Glib::Variant<bool>::create(true));
            } else {
                action = Gio::SimpleAction::create(name);
            }
            action->signal_activate().connect(activate);
            // An item without an action is greyed out even when marked as enabled, as it would do
            // nothing.
            action->set_enabled(item.enabled && item.action != SectionMenuItem::Action::none);
            group->add_action(action);
            // The prefix has to match the name under which the group is inserted into the layer
            // below, or the items stay disabled.
            part->append(item.title, "section." + name);
        }
        model->append_section(part);
        return model;
    };
    auto model = build(*menu);
    // The menu belongs to the layer, not to the title: the title's own press gestures would take
    // the clicks meant for the menu's items (a popover's events pass through its parent), and a
    // title goes with its section.
    insert_action_group("section", group);
    auto* popover = Gtk::make_managed<Gtk::PopoverMenu>(model);
    popover->set_name("vantora.section.menu." + id);
    popover->set_parent(*this);
    popover->set_has_arrow(false);
    // The popover's parent is the layer, so the point it aims at must be in the layer's
    // coordinates.
    const Point point = toLayer(*t, at);
    popover->set_pointing_to(Gdk::Rectangle(static_cast<int>(point.x), static_cast<int>(point.y), 1, 1));
    // The layer's destructor already detaches an open menu, which may delete it. The weak token is
    // therefore tested before the popover pointer is touched.
    popover->signal_closed().connect([popover, weak = lifetime_.weak()] {
        // Unparented a turn later: the activated item's action runs after the close.
        Clock::current().schedule(Clock::Duration(0), [popover, weak] {
            if (weak.alive() && popover->get_parent()) popover->unparent();
        });
    });
    // The title's tooltip is not drawn over its menu.
    Popovers::popUp(*popover, *t);
    return true;
}

// --- Border ---------------------------------------------------------------------------------

SectionBorderView::SectionBorderView(std::string sectionID, SectionLayerView& owner)
    : sectionID_(std::move(sectionID)), owner_(owner) {
    // The edge is looked up afresh on each motion for the cursor, but a drag keeps the one it was
    // pressed on.
    set_name("vantora.section.border." + sectionID_);
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect([this](double x, double y) {
        const auto e = edge({x, y});
        gtk_widget_set_cursor_from_name(gobj(), e ? cursorFor(*e) : nullptr);
    });
    add_controller(motion);
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    Gtk::GestureDrag* raw = drag.get();
    drag->signal_drag_begin().connect([this, raw](double x, double y) {
        const auto e = edge({x, y});
        if (!e) {
            // Denying the sequence leaves the press to other gestures. activeEdge_ stays empty, so
            // the update and end handlers report nothing for it.
            raw->set_state(Gtk::EventSequenceState::DENIED);
            return;
        }
        raw->set_state(Gtk::EventSequenceState::CLAIMED);
        activeEdge_ = e;
        owner_.edgePressed(*this, *e, {x, y});
    });
    drag->signal_drag_update().connect([this, raw](double dx, double dy) {
        double x = 0, y = 0;
        if (!activeEdge_ || !raw->get_start_point(x, y)) return;
        // The gesture reports offsets from its start, so the two are added to get the current
        // point in the border's coordinates.
        owner_.borderDragged(*this, {x + dx, y + dy});
    });
    drag->signal_drag_end().connect([this, raw](double dx, double dy) {
        double x = 0, y = 0;
        raw->get_start_point(x, y);
        if (activeEdge_) owner_.borderReleased(*this, {x + dx, y + dy});
        activeEdge_.reset();
    });
    add_controller(drag);
}

SectionBorderView::~SectionBorderView() = default;

void SectionBorderView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                      int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

// Uses the allocated size. In a 112 × 62 frame, (5, 5) is the top left corner, (60, 5) the top and
// (60, 31) nothing. Where bands overlap in a very small frame, top and left win.
std::optional<SectionEdge> SectionBorderView::edge(Point at) const {
    return G::edgeAt(at, get_width(), get_height());
}

bool SectionBorderView::contains_vfunc(double x, double y) const {
    // Needed before the edge test, which has no outer limit: x = -5 would count as the left band.
    // Points in the interior are refused as well, so they reach what lies under the section.
    if (x < 0 || y < 0 || x > get_width() || y > get_height()) return false;
    return edge({x, y}).has_value();
}

// --- Title ----------------------------------------------------------------------------------

struct SectionTitleView::Parts {
    Gtk::Label label;
    // Exists only during an edit; beginEditing and finishEditing take its presence as the editing
    // state.
    std::unique_ptr<Gtk::Entry> entry;
};

SectionTitleView::SectionTitleView(std::string sectionID, SectionLayerView& owner)
    : sectionID_(std::move(sectionID)), owner_(owner), parts_(std::make_unique<Parts>()) {
    // One primary-button gesture serves both moving and renaming: a single press starts a move, a
    // double press opens the editor.
    set_name("vantora.section.title." + sectionID_);
    set_tooltip_text(tooltip);
    gtk_widget_set_cursor_from_name(GTK_WIDGET(gobj()), "grab");
    g_object_set(gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_BUTTON, nullptr);
    Gtk::Label& label = parts_->label;
    label.set_parent(*this);
    label.set_ellipsize(Pango::EllipsizeMode::END);
    label.set_xalign(0);
    label.add_css_class("vt-section-title");
    // The title lies above the cards' toolbars: the canvas colour behind its text keeps it legible
    // where one floats beneath.
    static const bool styled = [] {
        // Evaluated once per process, when the first title is built; without a display there is
        // nothing to attach the style to.
        if (!gdk_display_get_default()) return false;
        return StyleSheet::addToDefaultDisplay(".vt-section-title { background-color: " + VTDesign::bg.css() +
                                               "; border-radius: 4px; }");
    }();
    (void)styled;
    // setName later changes only the colour in this list, so weight and size are set once here.
    // Pango counts sizes in units of 1/PANGO_SCALE.
    auto attributes = Pango::AttrList();
    auto weight = Pango::Attribute::create_attr_weight(Pango::Weight::SEMIBOLD);
    attributes.insert(weight);
    auto size = Pango::Attribute::create_attr_size(12 * PANGO_SCALE);
    attributes.insert(size);
    label.set_attributes(attributes);

    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    Gtk::GestureDrag* raw = drag.get();
    // Shared by the gesture's handlers, which outlive this constructor. It is true only between a
    // reported press and its release, so the delegate sees them in pairs.
    auto moving = std::make_shared<bool>(false);
    auto clicks = std::make_shared<DoubleClickCounter>();
    drag->signal_drag_begin().connect([this, raw, moving, clicks](double x, double y) {
        // While the editor is open, presses belong to it, for placing the cursor and selecting
        // text.
        if (isEditing()) {
            raw->set_state(Gtk::EventSequenceState::DENIED);
            return;
        }
        const bool isDouble = clicks->press(GTK_WIDGET(gobj()), x, y, GTK_EVENT_CONTROLLER(raw->gobj()));
        if (isDouble) {
            *moving = false;
            raw->set_state(Gtk::EventSequenceState::CLAIMED);
            beginEditing();
            return;
        }
        *moving = true;
        owner_.titlePressed(*this, {x, y});
    });
    drag->signal_drag_update().connect([this, raw, moving](double dx, double dy) {
        double x = 0, y = 0;
        if (!*moving || !raw->get_start_point(x, y)) return;
        owner_.titleDragged(*this, {x + dx, y + dy});
    });
    drag->signal_drag_end().connect([this, raw, moving](double dx, double dy) {
        if (!*moving) return;
        *moving = false;
        double x = 0, y = 0;
        raw->get_start_point(x, y);
        owner_.titleReleased(*this, {x + dx, y + dy});
    });
    add_controller(drag);

    auto secondary = Gtk::GestureClick::create();
    secondary->set_button(GDK_BUTTON_SECONDARY);
    // Opened on the release: a menu that opens while the button is still held has its first
    // click taken as a press outside it, and closes without acting.
    secondary->signal_released().connect([this](int, double x, double y) { owner_.showMenu(sectionID_, {x, y}); });
    add_controller(secondary);
}

// Label and editor are C++ members parented to this widget, so they must be detached before they
// are destroyed.
SectionTitleView::~SectionTitleView() {
    if (parts_->entry) parts_->entry->unparent();
    parts_->label.unparent();
}

Gtk::Widget* SectionTitleView::editor() const { return parts_->entry.get(); }
Gtk::Widget& SectionTitleView::label() { return parts_->label; }

bool SectionTitleView::editorHasFocus() const {
    if (!parts_->entry) return false;
    GtkWidget* entry = GTK_WIDGET(parts_->entry->gobj());
    GtkRoot* root = gtk_widget_get_root(entry);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    // The focus usually sits on the entry's inner text widget, not on the entry itself, so
    // descendants count. A title outside any window has no root and reports false.
    return focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
}

// Keeps the bare name for the editor and shows the decorated one: "Flow" with reference "A" and a
// task reads "Flow · ★ A · Task". An open editor keeps its typed text.
void SectionTitleView::setName(const std::string& name, bool selected, const std::optional<std::string>& referenceLabel,
                               bool hasTask) {
    name_ = name;
    NativeSection probe;
    probe.name = name;
    probe.referenceLabel = referenceLabel;
    probe.hasTask = hasTask;
    const std::string text = probe.titleText();
    parts_->label.set_text(text);
    const VTColor color = selected ? VTDesign::accent : VTDesign::text2;
    auto attributes = parts_->label.get_attributes();
    // Pango takes 16-bit channels, so 0 to 1 is stretched to 0 to 65535 and 0.5 becomes 32767.
    auto foreground = Pango::Attribute::create_attr_foreground(static_cast<guint16>(color.red * 65535),
                                                               static_cast<guint16>(color.green * 65535),
                                                               static_cast<guint16>(color.blue * 65535));
    // change replaces the previous colour, where inserting would add one more attribute at each
    // update.
    attributes.change(foreground);
    parts_->label.set_attributes(attributes);
    const std::string accessible = "Section " + text;
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, accessible.c_str(), -1);
}

std::string SectionTitleView::text() const { return parts_->label.get_text(); }

double SectionTitleView::preferredWidth() const {
    int minimum = 0, natural = 0, b1 = 0, b2 = 0;
    parts_->label.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, b1, b2);
    return natural + 8;
}

void SectionTitleView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
    // A minimum of 0 lets a narrow section squeeze its title; the label then ends in an ellipsis.
    minimum = 0;
    natural = orientation == Gtk::Orientation::HORIZONTAL ? static_cast<int>(preferredWidth()) : 22;
    minimumBaseline = naturalBaseline = -1;
}

void SectionTitleView::size_allocate_vfunc(int width, int height, int) {
    int minH = 0, natH = 0, b1 = 0, b2 = 0;
    parts_->label.measure(Gtk::Orientation::VERTICAL, -1, minH, natH, b1, b2);
    int minW = 0, natW = 0;
    parts_->label.measure(Gtk::Orientation::HORIZONTAL, -1, minW, natW, b1, b2);
    const int labelHeight = std::min(natH, height);
    // Centres the label vertically: 16 points of text in a height of 22 start at 3. The left
    // margin of 2 is taken off the width.
    GtkAllocation labelBox{2, (height - labelHeight) / 2, std::max(width - 2, minW), labelHeight};
    gtk_widget_size_allocate(GTK_WIDGET(parts_->label.gobj()), &labelBox, -1);
    if (parts_->entry) {
        int eMinH = 0, eNatH = 0, eMinW = 0, eNatW = 0;
        parts_->entry->measure(Gtk::Orientation::VERTICAL, -1, eMinH, eNatH, b1, b2);
        parts_->entry->measure(Gtk::Orientation::HORIZONTAL, -1, eMinW, eNatW, b1, b2);
        // The same minimum of 160 as in allocateTitles, so the editor fills the widened frame,
        // with 1 point left free above and below.
        GtkAllocation box{0, 1, std::max(std::max(width, 160), eMinW), std::max(height - 2, eMinH)};
        gtk_widget_size_allocate(GTK_WIDGET(parts_->entry->gobj()), &box, -1);
    }
}

void SectionTitleView::beginEditing() {
    if (parts_->entry) return;
    auto entry = std::make_unique<Gtk::Entry>();
    entry->set_name("vantora.section.titleEditor");
    // Starts from the bare name, so the reference and task suffixes can never be typed back into
    // it.
    entry->set_text(name_);
    entry->set_has_frame(false);
    entry->add_css_class("vt-section-title-editor");
    entry->set_parent(*this);
    editor_ = entry.get();
    parts_->entry = std::move(entry);
    parts_->label.set_visible(false);
    Gtk::Entry* raw = parts_->entry.get();
    raw->signal_activate().connect([this] { finishEditing(true); });
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            // Other keys return false and go on to the entry. Escape is consumed, so it does not
            // also act on the canvas.
            if (keyval != GDK_KEY_Escape) return false;
            finishEditing(false);
            return true;
        },
        false);
    raw->add_controller(keys);
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect([this] {
        // Focus leaving the field ends the edit with commit, a turn later (not inside GTK's
        // focus change). A focus that is back by then (a closing menu hands it round, the
        // window went to the background and back) keeps the field editing.
        Clock::current().schedule(Clock::Duration(0), [this, editor = editor_, weak = lifetime_.weak()] {
            // Three conditions, as a turn has passed: the title still exists, the editor is the
            // one that lost the focus and not that of a newer edit, and the focus has not
            // returned.
            if (weak.alive() && editor_ == editor && !editorHasFocus()) finishEditing(true);
        });
    });
    raw->add_controller(focus);
    queue_allocate();
    owner_.queueTitleLayout();
    // The entry can take the focus only once it is parented. Selecting everything lets the first
    // key replace the old name.
    raw->grab_focus();
    raw->select_region(0, -1);
}

// Ends an open edit as Enter would; without one it does nothing.
void SectionLayerView::commitRenaming() {
    // One title is edited at a time; renaming may replace the title views, so none is touched
    // after it.
    for (const auto& [id, title] : titles_) {
        if (title->isEditing()) {
            title->finishEditing(true);
            return;
        }
    }
}

// Enter, Escape, lost focus and commitRenaming all end here. The first one takes the editor away,
// so any later call returns at once and a name is reported at most once.
void SectionTitleView::finishEditing(bool commit) {
    if (!parts_->entry) return;
    // Forget the editor first: removing it moves the focus, whose notice must find none.
    const bool hadFocus = editorHasFocus();
    std::unique_ptr<Gtk::Entry> entry = std::move(parts_->entry);
    editor_ = nullptr;
    const std::string text = AsciiText::trimmed(entry->get_text().raw());
    entry->unparent();
    // The keys go back to the canvas the layer belongs to.
    if (hadFocus) {
        // Only if the editor had the focus; if the user has moved on to another field, it stays
        // there.
        if (Gtk::Widget* canvas = owner_.get_parent()) canvas->grab_focus();
    }
    parts_->label.set_visible(true);
    queue_allocate();
    owner_.queueTitleLayout();
    // Comes last because the delegate may replace the title views, this one included. A blank or
    // unchanged name is not reported: " Flow " trims to "Flow" and leaves a section of that name
    // alone.
    if (commit && !text.empty() && text != name_) owner_.titleRenamed(*this, text);
}

} // namespace vantora
