#include "app/ProjectsListView.hpp"

#include "app/MissingFile.hpp"
#include "app/RelativeDate.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/Symbols.hpp"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include <gtk/gtk.h>

namespace vantora {

namespace {

// Hover tracking: one motion controller over the widget's bounds.
template <class OnChange>
void trackHover(Gtk::Widget& widget, OnChange onChange) {
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([onChange](double, double) { onChange(true); });
    motion->signal_leave().connect([onChange] { onChange(false); });
    widget.add_controller(motion);
}

PresentableError presentable(const DocumentError& error) { return {error.description, error.recoverySuggestion}; }

// Explicit bidirectional formatting: embeddings, overrides, isolates and their ends.
bool isDirectionControl(gunichar c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

} // namespace

DeleteIconButton::DeleteIconButton() {
    add_css_class("vt-delete-button");
    set_has_frame(false);
    auto* image = Gtk::make_managed<Gtk::Image>();
    Symbols::setImage(*image, "trash", 16);
    set_child(*image);
    set_tooltip_text("Delete project");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Delete project", -1);
    set_size_request(30, 30);
    trackHover(*this, [this](bool inside) {
        hovered_ = inside;
        if (inside) add_css_class("hovered");
        else remove_css_class("hovered");
    });
}

std::string ProjectRowView::isolatedName(const std::string& name) {
    char* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    std::string kept;
    bool hadControls = false;
    for (const char* p = valid; *p; p = g_utf8_next_char(p)) {
        if (isDirectionControl(g_utf8_get_char(p))) {
            hadControls = true;
            continue;
        }
        kept.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    g_free(valid);
    if (!hadControls) return name;
    // FIRST STRONG ISOLATE … POP DIRECTIONAL ISOLATE: the name takes its direction from its own
    // first letter and cannot move anything outside it.
    return "\u2068" + kept + "\u2069";
}

ProjectRowView::ProjectRowView(ProjectStorage::Entry entry, ProjectsListView* owner)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), entry_(std::move(entry)), owner_(owner) {
    add_css_class("vt-project-row");
    set_size_request(-1, 44);
    const std::string shownName = isolatedName(entry_.displayName);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, shownName.c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Open project", -1);

    nameLabel_ = Gtk::make_managed<Gtk::Label>();
    nameLabel_->set_text(shownName);  // plain text, never markup
    nameLabel_->set_use_markup(false);
    nameLabel_->add_css_class("vt-project-name");
    nameLabel_->set_ellipsize(Pango::EllipsizeMode::END);
    nameLabel_->set_xalign(0);
    nameLabel_->set_hexpand(true);
    nameLabel_->set_margin_start(14);
    nameLabel_->set_margin_end(12);
    nameLabel_->set_valign(Gtk::Align::CENTER);
    append(*nameLabel_);

    metaLabel_ = Gtk::make_managed<Gtk::Label>(relativeDate(entry_.modifiedAt, std::chrono::system_clock::now()));
    metaLabel_->add_css_class("vt-project-meta");
    metaLabel_->set_xalign(1);
    metaLabel_->set_margin_end(8);
    metaLabel_->set_valign(Gtk::Align::CENTER);
    append(*metaLabel_);

    deleteButton_ = Gtk::make_managed<DeleteIconButton>();
    deleteButton_->set_margin_end(8);
    deleteButton_->set_valign(Gtk::Align::CENTER);
    // Hidden until hovered, keeping its place in the layout; while hidden neither the pointer
    // nor Tab reaches it.
    deleteButton_->set_opacity(0);
    deleteButton_->set_can_target(false);
    deleteButton_->set_focusable(false);
    deleteButton_->signal_clicked().connect([this] { deletePressed(); });
    append(*deleteButton_);

    trackHover(*this, [this](bool inside) { setHovered(inside); });
    auto click = Gtk::GestureClick::create();
    click->set_button(1);
    click->signal_released().connect([this](int, double x, double y) { releasedAt(x, y); });
    add_controller(click);
}

void ProjectRowView::setHovered(bool hovered) {
    hovered_ = hovered;
    if (hovered) add_css_class("hovered");
    else remove_css_class("hovered");
    deleteButton_->set_opacity(hovered ? 1 : 0);
    deleteButton_->set_can_target(hovered);
    if (!hovered && deleteButton_->has_focus()) {
        if (auto* root = get_root()) root->unset_focus();
    }
    deleteButton_->set_focusable(hovered);
    queue_draw();
}

void ProjectRowView::deletePressed() {
    if (owner_) owner_->confirmDelete(entry_);
}

void ProjectRowView::releasedAt(double x, double y) {
    if (x < 0 || y < 0 || x >= get_width() || y >= get_height()) return;  // released outside: cancelled
    // A click on the trash button is the button's own.
    if (hovered_) {
        double bx = 0, by = 0;
        if (deleteButton_->translate_coordinates(*this, 0, 0, bx, by) && x >= bx && x < bx + deleteButton_->get_width() &&
            y >= by && y < by + deleteButton_->get_height())
            return;
    }
    if (owner_) owner_->open(entry_);
}

ProjectsListView::ProjectsListView() : stack_(Gtk::Orientation::VERTICAL, 6) {
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_has_frame(false);
    stack_.set_valign(Gtk::Align::START);
    set_child(stack_);
    reload();
}

std::vector<ProjectRowView*> ProjectsListView::rows() const {
    std::vector<ProjectRowView*> out;
    for (auto* child = stack_.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* row = dynamic_cast<ProjectRowView*>(const_cast<Gtk::Widget*>(child))) out.push_back(row);
    }
    return out;
}

void ProjectsListView::reload() {
    const std::uint64_t generation = listingGeneration_.next();
    listing_ = true;
    // The folder is worked out here, on the main thread; the worker only reads the disk. Names
    // come from the bounded scan, never a full parse of a large file, and a FIFO is never
    // opened for reading; batches are handed back at idle priority so painting goes first.
    const std::filesystem::path folder = ProjectStorage::projectsDirectory();
    auto alive = lifetime_.weak();
    postToWorker(
        [this, alive, folder, generation] {
            auto entries = ProjectStorage::listProjectItems(folder);
            std::size_t start = 0;
            do {
                const std::size_t end = std::min(entries.size(), start + rowsPerBatch);
                std::vector<ProjectStorage::Entry> batch(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(start)),
                                                         std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(end)));
                for (auto& entry : batch) entry.displayName = ProjectStorage::readDisplayName(entry.url);
                const bool first = start == 0, last = end == entries.size();
                // `this` is only used while the lifetime says the list exists (main thread).
                postToMainContextWhenIdle([this, alive, generation, batch = std::move(batch), first, last]() mutable {
                    if (!alive) return;
                    pendingBatches_.push_back(PendingBatch{generation, std::move(batch), first, last});
                    scheduleNextBatch();
                });
                start = end;
            } while (start < entries.size());
        },
        [] {});
}

void ProjectsListView::scheduleNextBatch() {
    // One batch per main-loop turn, at idle priority: a paint that is due always comes first.
    if (batchScheduled_ || pendingBatches_.empty()) return;
    batchScheduled_ = true;
    postToMainContextWhenIdle([this, alive = lifetime_.weak()] {
        if (!alive) return;
        batchScheduled_ = false;
        if (pendingBatches_.empty()) return;
        auto batch = std::move(pendingBatches_.front());
        pendingBatches_.pop_front();
        applyBatch(batch.generation, std::move(batch.entries), batch.first, batch.last);
        scheduleNextBatch();
    });
}

void ProjectsListView::applyBatch(std::uint64_t generation, std::vector<ProjectStorage::Entry> entries, bool first,
                                  bool last) {
    if (!listingGeneration_.isCurrent(generation)) return;  // a newer listing is on its way
    if (first) {
        while (auto* child = stack_.get_first_child()) stack_.remove(*child);
        emptyLabel_ = nullptr;
    }
    for (auto& entry : entries) stack_.append(*Gtk::make_managed<ProjectRowView>(std::move(entry), this));
    if (!last) return;
    listing_ = false;
    if (!stack_.get_first_child()) {
        emptyLabel_ = Gtk::make_managed<Gtk::Label>(emptyText);
        emptyLabel_->add_css_class("vt-projects-empty");
        emptyLabel_->set_xalign(0);
        stack_.append(*emptyLabel_);
    }
}

void ProjectsListView::open(const ProjectStorage::Entry& entry) {
    auto failed = [](const DocumentError& error) {
        Log::doc().error("open project failed: %{private}s", {error.description});
        Sheets::shared().runModal(AlertSpec::failure("Couldn't open project", presentable(error)), [](AlertResponse) {});
    };
    // A project removed since the list was built says so, rather than that its format is wrong.
    if (!DocumentController::shared().documentForURL(entry.url)) {
        if (auto missing = missingFileError(entry.url)) {
            failed(*missing);
            // The list drops the row in a later turn: the row's own click is still being handled.
            Clock::current().schedule(std::chrono::milliseconds(0), [this, alive = lifetime_.weak()] {
                if (alive) reload();
            });
            return;
        }
    }
    auto alive = lifetime_.weak();
    DocumentController::shared().openDocumentInBackground(
        entry.url, true, [this, alive, failed](std::shared_ptr<Document>, bool, std::optional<DocumentError> error) {
            if (error) {
                failed(*error);
                return;
            }
            if (!alive) return;
            if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->set_visible(false);
        });
}

void ProjectsListView::confirmDelete(const ProjectStorage::Entry& entry) {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.messageText = "Delete “" + ProjectRowView::isolatedName(entry.displayName) + "”?";
    spec.informativeText = "This permanently removes the project file. This cannot be undone.";
    spec.buttons = {AlertButton{"Delete", true, AlertKey::none}, AlertButton{"Cancel", false, AlertKey::returnKey}};
    auto alive = lifetime_.weak();
    Sheets::shared().beginSheet(*window, std::move(spec), [this, alive, entry, window](AlertResponse response) {
        if (response != alertFirstButtonReturn) return;
        // A project open in a window is closed first, without saving, so that its autosave
        // cannot bring the deleted package back.
        if (auto open = DocumentController::shared().documentForURL(entry.url)) open->closeDiscardingChanges();
        if (auto failure = ProjectStorage::remove(entry.url)) {
            Log::doc().error("delete project failed: %{private}s", {*failure});
            if (alive)
                Sheets::shared().beginSheet(*window, AlertSpec::failure("Couldn't delete project", {*failure, ""}),
                                            [](AlertResponse) {});
        }
        if (alive) reload();
    });
}

} // namespace vantora
