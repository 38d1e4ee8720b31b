/*
 * Builds and maintains a scrolling list of frame, section and source rows that follows a
 * document's workspace. The view controller passes workspace content to setFrames(), which ignores
 * unchanged content and otherwise plans the rows and renders them, reusing old widgets where the
 * record still matches. A long first fill is split over main-loop turns: rows_ then holds the
 * finished front part of plan_, and spare_ holds old rows waiting for reuse. Clicks and finished
 * drags are reported to the delegate, and the list itself changes only when new content comes
 * back. Removed rows are released a turn later, because one of them may be running its own
 * handler.
 */
#include "layers/FramesSidebar.hpp"

#include "model/VantoraDocument.hpp"
#include "platform/Task.hpp"

#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vantora {

namespace {

// Under a GTK header bar the window's title bar is not part of the sidebar, so the empty header
// that keeps the rows clear of it is only a small gap.
constexpr int headerHeight = 8;
constexpr int titleSlotHeight = 36;
// Height of the strips at the top and bottom of the list body where a drag scrolls the list. In a
// body 400 high, they are y below 24 and y above 376.
constexpr int autoscrollBand = 24;
// The first fill: the height of a row and its gap, the height assumed without a monitor, and
// the rows made per later turn (about a millisecond each on a loaded machine).
constexpr int rowPitch = 30;
constexpr int fallbackScreenHeight = 1440;
constexpr std::size_t rowsPerSlice = 12;

} // namespace

FramesSidebar::FramesSidebar()
    : Gtk::Box(Gtk::Orientation::VERTICAL), header_(Gtk::Orientation::HORIZONTAL),
      titleSlot_(Gtk::Orientation::HORIZONTAL), stack_(Gtk::Orientation::VERTICAL, 2),
      dropLine_(Gtk::Orientation::HORIZONTAL) {
    FramesSidebarStyle::install();
    set_name("vantora.framesSidebar");
    add_css_class("vt-bg2");

    header_.set_name("framesSidebarHeader");
    header_.set_size_request(-1, headerHeight);
    titleSlot_.set_name("framesSidebarTitleSlot");
    titleSlot_.set_size_request(-1, titleSlotHeight);
    append(header_);
    append(titleSlot_);

    stack_.set_valign(Gtk::Align::START);
    stack_.set_margin_start(6);
    stack_.set_margin_end(6);
    stack_.set_margin_top(6);
    stack_.set_margin_bottom(6);
    // With no horizontal scrolling the list takes the width it is given, so only the vertical
    // adjustment ever moves, which is the one the reorder drag drives.
    scroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll_.set_overlay_scrolling(true);
    scroll_.set_has_frame(false);
    scroll_.set_child(stack_);
    scroll_.set_vexpand(true);
    body_.set_child(scroll_);
    body_.set_vexpand(true);

    emptyLabel_.set_text(std::string(FramesSidebarText::empty));
    emptyLabel_.add_css_class("vt-sidebar-empty");
    emptyLabel_.set_justify(Gtk::Justification::CENTER);
    emptyLabel_.set_halign(Gtk::Align::CENTER);
    emptyLabel_.set_valign(Gtk::Align::CENTER);
    // The label lies over the list, so it must let pointer events through to what is beneath it.
    emptyLabel_.set_can_target(false);
    emptyLabel_.set_name("vantora.framesSidebar.empty");
    body_.add_overlay(emptyLabel_);

    dropLine_.add_css_class("vt-sidebar-drop-line");
    // Start alignment on both axes turns the start and top margins into an x and y position inside
    // body_, which is how propose() places the line.
    dropLine_.set_halign(Gtk::Align::START);
    dropLine_.set_valign(Gtk::Align::START);
    // The line appears right under the pointer during a drag and must not become the target of its
    // events.
    dropLine_.set_can_target(false);
    dropLine_.set_visible(false);
    dropLine_.set_name("vantora.framesSidebar.dropLine");
    body_.add_overlay(dropLine_);
    append(body_);
    // A sidebar disposed by its parent takes its parts out while they are all still there.
    release_.connect(*this, [this] { teardown(); });
}

// The teardown has to happen while the member widgets still exist, so it is run here and not left
// to member destruction. Retired rows are released here too: the callback that would do it gives
// up once the sidebar is gone, and their references would leak.
FramesSidebar::~FramesSidebar() {
    release_.run();
    releaseRetired();
}

// Runs once, whether disposal or the destructor gets here first; tornDown_ also stops a late fill
// turn. Parts are taken out from the inside outwards, and the parent of a part is checked before
// it is removed, since GTK may have detached it already.
void FramesSidebar::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    removeTitleView();
    for (Gtk::Widget* row : rows_) {
        if (row->get_parent() == &stack_) stack_.remove(*row);
    }
    rows_.clear();
    plan_.clear();
    // The timer is cancelled on the clock that issued it, kept in fillClock_, because
    // Clock::current() may be a different one by now.
    if (fillTimer_) fillClock_->cancel(*fillTimer_);
    fillTimer_.reset();
    // Set-aside rows have no parent, so the reference taken in setAside() is what keeps them alive
    // and has to be given back here.
    for (Gtk::Widget* row : spare_) g_object_unref(row->gobj());
    spare_.clear();
    if (dropLine_.get_parent() == &body_) body_.remove_overlay(dropLine_);
    if (emptyLabel_.get_parent() == &body_) body_.remove_overlay(emptyLabel_);
    // The scrolled window puts a viewport around a child that cannot scroll by itself, so the
    // parent of stack_ is not scroll_ and the test is only for having a parent.
    if (stack_.get_parent()) scroll_.unset_child();
    if (scroll_.get_parent() == &body_) body_.unset_child();
    // A parent that disposes the sidebar has taken these out already.
    for (Gtk::Widget* part : {static_cast<Gtk::Widget*>(&body_), static_cast<Gtk::Widget*>(&titleSlot_),
                              static_cast<Gtk::Widget*>(&header_)}) {
        if (part->get_parent() == this) remove(*part);
    }
}

// Whatever is in the slot is taken out first, so it holds one view at a time.
void FramesSidebar::installTitleView(Gtk::Widget& view) {
    while (Gtk::Widget* child = titleSlot_.get_first_child()) titleSlot_.remove(*child);
    view.set_margin_start(12);
    view.set_margin_end(12);
    view.set_valign(Gtk::Align::CENTER);
    view.set_hexpand(true);
    titleSlot_.append(view);
    titleView_ = &view;
}

void FramesSidebar::removeTitleView() {
    // The view may have been moved to another parent in the meantime; then it is left there and
    // only the pointer is dropped.
    if (titleView_ && titleView_->get_parent() == &titleSlot_) titleSlot_.remove(*titleView_);
    titleView_ = nullptr;
}

// --- Content ---------------------------------------------------------------------------------

void FramesSidebar::setFrames(const std::vector<FrameModel>& frames, const std::vector<SectionModel>& sections,
                              const std::optional<ProjectMapSnapshot>& projectMap) {
    FramesSidebarContent next = FramesSidebarContent::build(frames, sections, projectMap);
    // Equal content ends here, so a workspace change that does not touch the list costs a
    // comparison and no render.
    if (next == content_) return;
    content_ = std::move(next);
    updateEmptyLabel();
    renderRows();
}

void FramesSidebar::updateEmptyLabel() {
    emptyLabel_.set_visible(content_.entries.empty() && !content_.sourceEntry);
}

std::vector<Gtk::Widget*> FramesSidebar::rows() const { return rows_; }

// Gives the frame rows in list order, leaving out section and source rows. During an unfinished
// fill, frames whose rows are still to come are missing from it; selection and the reorder drag
// both work from this list.
std::vector<FramesSidebarRow*> FramesSidebar::frameRows() const {
    std::vector<FramesSidebarRow*> frames;
    for (Gtk::Widget* row : rows_) {
        if (auto* frame = dynamic_cast<FramesSidebarRow*>(row)) frames.push_back(frame);
    }
    return frames;
}

// Finds a row in the list now. Null can also mean that the frame exists but its row has not been
// filled in yet.
FramesSidebarRow* FramesSidebar::frameRow(const std::string& id) const {
    for (Gtk::Widget* row : rows_) {
        if (auto* frame = dynamic_cast<FramesSidebarRow*>(row); frame && frame->entry().id == id) return frame;
    }
    return nullptr;
}

FramesSidebarSectionRow* FramesSidebar::sectionRow(const std::string& id) const {
    for (Gtk::Widget* row : rows_) {
        if (auto* section = dynamic_cast<FramesSidebarSectionRow*>(row); section && section->section().id == id)
            return section;
    }
    return nullptr;
}

FramesSidebarSourceRow* FramesSidebar::sourceRow() const {
    for (Gtk::Widget* row : rows_) {
        if (auto* source = dynamic_cast<FramesSidebarSourceRow*>(row)) return source;
    }
    return nullptr;
}

void FramesSidebar::renderRows() {
    ++renderCount_;
    // Plan rows refer to content_ by index, so the plan has to be made again whenever content_ or
    // sourceExpanded_ changes, before a row is filled from it.
    plan_ = planRows(content_, sourceExpanded_);
    // Every row there is may be reused: those shown and those an unfinished fill set aside.
    std::vector<Gtk::Widget*> pool = std::move(rows_);
    rows_.clear();
    pool.insert(pool.end(), spare_.begin(), spare_.end());
    spare_.clear();
    // Until one fill has completed, a render makes only about a screenful of new rows. After that
    // the budget is the whole plan, which cannot run out, so later renders finish in one go.
    fillRows(std::move(pool), filledOnce_ ? plan_.size() : firstScreenfulRows());
}

// Extends rows_ from where it stands to the end of plan_, making at most budget new rows; reused
// rows are free. For a plan of 100 new rows and a first budget of 50, the first call makes 50 and
// later turns make 12, 12, 12, 12 and 2. The pool must hold no row that is still in rows_, since
// rows left over in it are taken out of the list.
void FramesSidebar::fillRows(std::vector<Gtk::Widget*> pool, std::size_t budget) {
    OldRows old;
    old.rows = std::move(pool);
    // Rows out of the list (set aside) come with a reference of their own, new rows without.
    std::unordered_set<Gtk::Widget*> keptAside;
    for (Gtk::Widget* row : old.rows) {
        if (!row->get_parent()) keptAside.insert(row);
    }
    for (std::size_t i = 0; i < old.rows.size(); ++i) {
        Gtk::Widget* row = old.rows[i];
        // emplace keeps the first index for an id, so if two old rows share an id, only the first
        // can be reused and the other counts as left over.
        if (auto* frame = dynamic_cast<FramesSidebarRow*>(row)) old.frames.emplace(frame->entry().id, i);
        else if (auto* section = dynamic_cast<FramesSidebarSectionRow*>(row)) old.sections.emplace(section->section().id, i);
        else old.source = i;
    }
    rows_.reserve(plan_.size());
    const std::size_t madeBefore = rowsMade_;
    while (rows_.size() < plan_.size()) {
        // The next plan row is the one at rows_.size(), so rows_ stays an unbroken front part of
        // the plan. Stopping at the first row that may not be made keeps it so, even if a later
        // one could be reused.
        Gtk::Widget* row = makeOrReuse(plan_[rows_.size()], old, rowsMade_ - madeBefore < budget);
        if (!row) break;  // the slice's rows are made
        rows_.push_back(row);
    }
    const bool complete = rows_.size() == plan_.size();
    // Rows nobody reuses leave the list; while it fills, they wait for the rows still to come.
    for (Gtk::Widget* row : old.rows) {
        // makeOrReuse() empties the slot of a row it takes, so what remains here is unused.
        if (!row) continue;
        if (complete) retire(row);
        else setAside(row);
    }
    // Put the rows in order, moving only those out of place.
    // (GTK's own calls: the wrapper lookups of the C++ ones cost more than the walk itself.)
    GtkBox* box = stack_.gobj();
    GtkWidget* previous = nullptr;
    for (Gtk::Widget* row : rows_) {
        GtkWidget* widget = row->gobj();
        if (gtk_widget_get_parent(widget) != GTK_WIDGET(box)) {
            gtk_box_insert_child_after(box, widget, previous);
            // Only a set-aside row has the extra reference to give back. A new managed row arrives
            // with a floating reference that the box takes over, so releasing one for it would
            // destroy it while it is in the list.
            if (keptAside.contains(row)) g_object_unref(widget);  // the list holds it now
        } else if (gtk_widget_get_prev_sibling(widget) != previous) {
            gtk_box_reorder_child_after(box, widget, previous);
        }
        previous = widget;
    }
    if (complete) filledOnce_ = true;
    else scheduleFill();
}

void FramesSidebar::scheduleFill() {
    // One pending turn is enough: it works from plan_ and spare_ as they are when it runs, so a
    // render in between needs no second timer.
    if (fillTimer_) return;
    // A slice per turn, at idle priority: the turn's input, layout and drawing come first.
    fillClock_ = &Clock::current();
    fillTimer_ = fillClock_->schedule(Clock::Duration(0), [this, alive = lifetime_.weak()] {
        if (!alive) return;
        // Cleared before filling, or scheduleFill() would take this finished timer for a pending
        // one and the fill would stop after one slice.
        fillTimer_.reset();
        if (tornDown_ || !filling()) return;
        std::vector<Gtk::Widget*> pool = std::move(spare_);
        spare_.clear();
        fillRows(std::move(pool), rowsPerSlice);
    });
}

// The rows that fill the list's height (a frame row stands 28 points high and 2 apart). Before
// the sidebar has a height: the tallest monitor's.
std::size_t FramesSidebar::firstScreenfulRows() const {
    int height = scroll_.get_height();
    if (height <= 0) {
        if (GdkDisplay* display = gdk_display_get_default()) {
            GListModel* monitors = gdk_display_get_monitors(display);
            for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
                auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
                GdkRectangle area{};
                gdk_monitor_get_geometry(monitor, &area);
                // The tallest monitor is used because it is not known here which one the window
                // will open on. The list model hands out an owned reference, hence the unref after
                // each.
                height = std::max(height, area.height);
                g_object_unref(monitor);
            }
        }
    }
    if (height <= 0) height = fallbackScreenHeight;
    // Two rows are added for the fraction lost in the division and a partly visible row. The
    // fallback of 1440 gives 48 + 2 = 50 rows, and a list 800 high gives 26 + 2 = 28.
    return static_cast<std::size_t>(height / rowPitch) + 2;
}

// Returns the row for one plan entry, or null if it would have to be made and mayMake is false. A
// row is reused only if its record is equal to the current one; state kept outside the record,
// such as indent, highlight and source status, is set again on reuse because it may have changed
// while the row was set aside.
Gtk::Widget* FramesSidebar::makeOrReuse(const FramesSidebarRowPlan& plan, OldRows& old, bool mayMake) {
    using Kind = FramesSidebarRowPlan::Kind;
    auto alive = lifetime_.weak();
    // The row of the same record from the last render, taken out of the old list when it shows
    // the same thing.
    auto take = [&old](std::optional<std::size_t> index, auto matches) -> Gtk::Widget* {
        if (!index || !old.rows[*index] || !matches(old.rows[*index])) return nullptr;
        Gtk::Widget* row = old.rows[*index];
        // Emptying the slot means a widget is handed out once, and fillRows() will not retire it
        // as a leftover.
        old.rows[*index] = nullptr;
        return row;
    };
    auto indexIn = [](const std::unordered_map<std::string, std::size_t>& map, const std::string& id) {
        auto it = map.find(id);
        return it == map.end() ? std::optional<std::size_t>() : std::optional<std::size_t>(it->second);
    };
    switch (plan.kind) {
    case Kind::frame: {
        const FramesSidebarEntry& entry = content_.entries[plan.index];
        auto* reused = static_cast<FramesSidebarRow*>(take(indexIn(old.frames, entry.id), [&](Gtk::Widget* w) {
            return static_cast<FramesSidebarRow*>(w)->entry() == entry;
        }));
        if (reused) {
            reused->setSourceChild(plan.indented);
            reused->setHighlighted(selectedId_ && *selectedId_ == entry.id);
            return reused;
        }
        if (!mayMake) return nullptr;
        auto* row = Gtk::make_managed<FramesSidebarRow>(entry);
        ++rowsMade_;
        row->setSourceChild(plan.indented);
        row->setHighlighted(selectedId_ && *selectedId_ == entry.id);
        row->reorderOwner = this;
        row->onClick = [this, alive](const std::string& id) {
            if (alive && delegate_) delegate_->framesSidebarDidSelectFrameID(*this, id);
        };
        return row;
    }
    case Kind::section: {
        const FramesSidebarSectionEntry& section = content_.sectionEntries[plan.index];
        if (Gtk::Widget* reused = take(indexIn(old.sections, section.id), [&](Gtk::Widget* w) {
                return static_cast<FramesSidebarSectionRow*>(w)->section() == section;
            })) {
            return reused;
        }
        if (!mayMake) return nullptr;
        auto* row = Gtk::make_managed<FramesSidebarSectionRow>(section);
        ++rowsMade_;
        const std::string id = section.id;
        // The handler can hold this value because a section row is reused only while its section
        // is equal; a collapsed section that opens gets a new row with a new handler.
        const bool collapsed = section.collapsed;
        row->onSelect = [this, alive, id] {
            if (alive && delegate_) delegate_->framesSidebarDidSelectSectionID(*this, id);
        };
        row->onToggle = [this, alive, id, collapsed] {
            if (alive && delegate_) delegate_->framesSidebarDidSetSectionCollapsed(*this, id, !collapsed);
        };
        return row;
    }
    case Kind::source: break;
    }
    // Needs content_.sourceEntry to be set, so a plan may contain a source row only when there is
    // a source.
    const FramesSidebarSourceEntry& source = *content_.sourceEntry;
    if (auto* reused = static_cast<FramesSidebarSourceRow*>(take(old.source, [&](Gtk::Widget* w) {
            auto* row = static_cast<FramesSidebarSourceRow*>(w);
            return row->source() == source && row->expanded() == sourceExpanded_;
        }))) {
        reused->setStatus(sourceStatus_);
        return reused;
    }
    if (!mayMake) return nullptr;
    auto* row = Gtk::make_managed<FramesSidebarSourceRow>(source, sourceStatus_, sourceExpanded_);
    ++rowsMade_;
    const std::string id = source.source.id;
    row->onToggle = [this, alive] {
        if (!alive) return;
        // The expanded state is part of the match for reuse, so this render replaces the very row
        // whose handler is running. retire() keeps that row alive until the handler has returned.
        sourceExpanded_ = !sourceExpanded_;
        renderRows();
    };
    row->onAction = [this, alive, id](SourceAction action) {
        if (alive && delegate_) delegate_->framesSidebarDidRequest(*this, action, id);
    };
    return row;
}

void FramesSidebar::retire(Gtk::Widget* row) {
    // A row may be going in the middle of its own event (a click that re-renders the list):
    // it is kept alive until the main loop has finished with it. A set-aside row brings the
    // reference it was kept by.
    if (row->get_parent()) {
        // The reference comes before the removal, because the list may hold the last one and
        // removing the row would destroy it at once.
        g_object_ref(row->gobj());
        stack_.remove(*row);
    }
    retired_.push_back(G_OBJECT(row->gobj()));
    // A drag whose row leaves the list is given up here: later moves of that row are ignored, and
    // its end reorders nothing.
    if (row == draggedRow_) draggedRow_ = nullptr;
    // Rows retired in the same turn share one callback.
    if (releaseScheduled_) return;
    releaseScheduled_ = true;
    Clock::current().schedule(Clock::Duration(0), [this, alive = lifetime_.weak()] {
        if (!alive) return;
        releaseScheduled_ = false;
        releaseRetired();
    });
}

// Takes a row out of the list but keeps it for a later slice of the fill. The reference taken here
// passes on with the row: fillRows() drops it on putting the row back, retire() hands it to
// retired_, and teardown() releases it.
void FramesSidebar::setAside(Gtk::Widget* row) {
    if (row->get_parent()) {
        g_object_ref(row->gobj());
        stack_.remove(*row);
    }
    if (row == draggedRow_) draggedRow_ = nullptr;
    spare_.push_back(row);
}

void FramesSidebar::releaseRetired() {
    // The list is moved out first, so a row retired while these are being destroyed goes into a
    // fresh list and does not disturb the loop.
    std::vector<GObject*> retired = std::move(retired_);
    retired_.clear();
    for (GObject* object : retired) g_object_unref(object);
}

// --- Selection and status --------------------------------------------------------------------

void FramesSidebar::setSelectedFrameID(const std::optional<std::string>& id) {
    if (id == selectedId_) return;
    selectedId_ = id;
    // Only rows in the list are updated here; those made or reused later read selectedId_ in
    // makeOrReuse().
    for (FramesSidebarRow* row : frameRows()) row->setHighlighted(id && *id == row->entry().id);
}

void FramesSidebar::setSourceStatus(SourceStatus status, const std::string& sourceID) {
    if (!content_.sourceEntry || content_.sourceEntry->source.id != sourceID || status == sourceStatus_) return;
    // The status is stored even when the source has no row yet, and the row picks it up when it is
    // filled in.
    sourceStatus_ = status;
    if (FramesSidebarSourceRow* row = sourceRow()) row->setStatus(status);
}

// --- Reorder drag ----------------------------------------------------------------------------

void FramesSidebar::rowDragBegan(FramesSidebarRow& row) {
    draggedRow_ = &row;
    // Stays false until a move lands inside the sidebar, so a drag that ends without one changes
    // nothing.
    dragInside_ = false;
    row.set_opacity(0.5);  // the row being moved, while the drop line shows where it goes
}

void FramesSidebar::rowDragMoved(FramesSidebarRow& row, double x, double y) {
    // Also ends here when a render has removed the dragged row, which clears draggedRow_. A row
    // that was reused in place keeps its drag.
    if (draggedRow_ != &row) return;
    double sx = 0, sy = 0;
    if (!row.translate_coordinates(*this, x, y, sx, sy)) return;
    // Kept in the sidebar's coordinates, so that the end of the drag can work out the drop again
    // from the same point.
    dragPointerY_ = sy;
    dragInside_ = sx >= 0 && sy >= 0 && sx < get_width() && sy < get_height();
    // propose() does more than test: on success it has stored the drop index and shown the line.
    if (!dragInside_ || !propose(row, sy)) {
        hideDropLine();
        return;
    }
    // Near the list's top or bottom edge the list scrolls along.
    double bx = 0, by = 0;
    if (translate_coordinates(body_, sx, sy, bx, by)) {
        auto adjustment = scroll_.get_vadjustment();
        // Scrolls one step of 8 per move. The adjustment keeps its value within the list's range,
        // so no check is needed at either end.
        if (by < autoscrollBand) adjustment->set_value(adjustment->get_value() - 8);
        else if (by > body_.get_height() - autoscrollBand) adjustment->set_value(adjustment->get_value() + 8);
    }
}

// Works out where the row would go if dropped at y, in the sidebar's coordinates, stores the index
// and shows the line there. Returns false for a row that belongs to another list or whose frame
// has left the content. Section and source rows are not counted, so the index is a position among
// the shown frame rows.
bool FramesSidebar::propose(FramesSidebarRow& row, double y) {
    if (row.reorderOwner != this) return false;
    const auto& entries = content_.entries;
    if (std::none_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == row.entry().id; }))
        return false;
    std::vector<std::pair<double, double>> edges;
    for (FramesSidebarRow* candidate : frameRows()) {
        double x0 = 0, top = 0;
        if (!candidate->translate_coordinates(*this, 0, 0, x0, top)) continue;
        edges.emplace_back(top, top + candidate->get_height());
    }
    const FramesSidebarDrop drop = proposeDrop(edges, y);
    dropIndex_ = drop.index;
    double bx = 0, by = 0;
    // The line is 2 high, so starting 1 above lineY centres it: for lineY 100 it covers 99 to 101.
    // It is inset by 8 on both sides, so a sidebar 240 wide gets a line of 224. If the conversion
    // fails the line is not moved, but the index still stands.
    if (!translate_coordinates(body_, 8, drop.lineY - 1, bx, by)) return true;
    dropLine_.set_margin_start(std::max(0, static_cast<int>(bx)));
    dropLine_.set_margin_top(std::max(0, static_cast<int>(std::lround(by))));
    dropLine_.set_size_request(std::max(0, get_width() - 16), 2);
    dropLine_.set_visible(true);
    return true;
}

// Clears the index along with the line, so a drop is never carried out from a position that is no
// longer shown.
void FramesSidebar::hideDropLine() {
    dropLine_.set_visible(false);
    dropIndex_.reset();
}

void FramesSidebar::rowDragEnded(FramesSidebarRow& row) {
    row.set_opacity(1);
    if (draggedRow_ != &row) {
        hideDropLine();
        return;
    }
    draggedRow_ = nullptr;
    // The position is worked out again because the list may have scrolled or been rendered since
    // the last move, which puts other rows under the same point.
    const bool taken = dragInside_ && propose(row, dragPointerY_) && dropIndex_;
    if (!taken) {
        hideDropLine();
        return;
    }
    const std::size_t index = *dropIndex_;
    std::vector<std::string> entryIDs;
    entryIDs.reserve(content_.entries.size());
    for (const auto& entry : content_.entries) entryIDs.push_back(entry.id);
    std::vector<std::string> shown;
    // The drop index counts shown rows, while the delegate gets an order made from the full entry
    // list; reorderedFrameIDs() needs both lists to relate the two.
    for (FramesSidebarRow* frame : frameRows()) shown.push_back(frame->entry().id);
    // The id and the index are copied before hideDropLine() resets the index and before the
    // delegate is called, which may lead to a render that replaces the row.
    const std::string dragged = row.entry().id;
    hideDropLine();
    const auto order = reorderedFrameIDs(entryIDs, shown, dragged, index);
    if (delegate_) delegate_->framesSidebarDidReorderFrameIDs(*this, order);
}

// --- View controller -------------------------------------------------------------------------

FramesSidebarViewController::FramesSidebarViewController(std::weak_ptr<VantoraDocument> document)
    : document_(std::move(document)), sidebar_(std::make_unique<FramesSidebar>()) {
    installWorkspaceObserver();
}

FramesSidebarViewController::~FramesSidebarViewController() { workspaceSubscription_.reset(); }

void FramesSidebarViewController::installWorkspaceObserver() {
    auto document = document_.lock();
    // If the document is already gone, nothing is observed and the sidebar stays as it was built.
    if (!document) return;
    // The rows follow an edit of several operations (one undo group) once, when it is complete.
    workspaceSubscription_ = document->workspace().observe(
        [this, alive = lifetime_.weak()] {
            if (!alive) return;
            // The document is locked anew on each delivery. Capturing the shared pointer in the
            // observer would keep the document alive for as long as the subscription lasts.
            auto doc = document_.lock();
            if (!doc) return;
            const WorkspaceStore& store = doc->workspace();
            sidebar_->setFrames(store.frames(), store.sections(), store.projectMap());
        },
        WorkspaceStore::Delivery::afterBatch);
}

} // namespace vantora
