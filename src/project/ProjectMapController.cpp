/*
 * Runs the project tab: a folder is scanned on a worker, its pages are ticked and given example
 * paths, a server address is chosen, and a confirmation builds the frames. snapshot_ is the
 * working map. saveDraft copies the typed fields into it and on to the document, and render
 * rebuilds the tab from it, so a draft must be saved before a render. Delayed callbacks hold a
 * lifetime token and check it before touching the controller; scans, site checks and server
 * searches also use generations or cancellation tokens to drop outdated answers.
 */
#include "project/ProjectMapController.hpp"

#include "look/VTDesign.hpp"
#include "model/FrameKind.hpp"
#include "model/JSONValue.hpp"
#include "model/SecurityScopedAccess.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Log.hpp"
#include "platform/UndoManager.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/StyleSheet.hpp"
#include "platform/ui/Symbols.hpp"
#include "project/ProjectMapBuilder.hpp"
#include "project/ProjectTabText.hpp"
#include "project/WebProjectScanner.hpp"
#include "sources/AddFrameForm.hpp"
#include "sources/LocalServerDiscovery.hpp"

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/noselection.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringobject.h>
#include <gtkmm/window.h>

#include <mutex>

namespace vantora {

namespace {

namespace Text = ProjectTabText;

void installProjectTabStyle() {
    static bool installed = false;
    if (installed) return;
    // The flag takes the result of the call, so a failed installation is tried again by the next
    // controller.
    installed = StyleSheet::addToDefaultDisplay(R"(
.vt-project-name { font-size: 13px; font-weight: 600; }
.vt-project-card { border-radius: 12px; background-color: )" + VTDesign::bg3.css() + R"(;
                   padding: 10px 12px; margin: 0 3px 10px 3px; }
.vt-project-source { font-size: 11px; color: )" + VTDesign::text2.css() + R"(; }
.vt-project-message { font-size: 13px; color: )" + VTDesign::text.css() + R"(; }
.vt-project-status { font-size: 12px; color: )" + VTDesign::text2.css() + R"(; }
.vt-project-rows, .vt-project-rows > row { background: none; padding: 0; }
.vt-site-checking { color: )" + VTDesign::text2.css() + R"(; }
.vt-site-online { color: #30d158; }
.vt-site-offline { color: #ff453a; }
)", 1);
}

void describe(Gtk::Widget& widget, const char* label) {
    // The closing -1 ends the property list and must stay. Icon buttons and the status dot have no
    // text of their own, so this label is what assistive tools can read.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
}

void makeIconButton(Gtk::Button& button, const char* symbol, const char* description) {
    // A symbol without an icon name still gives a visible button, with the "image-missing" icon.
    button.set_icon_name(Symbols::iconName(symbol).value_or("image-missing"));
    button.set_tooltip_text(description);
    describe(button, description);
}

// A finished scan leaves a map here or, after a std::exception, an error text. finishScan goes by
// the map: without one the scan counts as failed.
struct ScanOutcome {
    std::optional<ProjectMapSnapshot> map;
    std::optional<std::string> error;
};

// The outcome of a scan, written by the worker and taken on the main thread.
struct ScanSlot {
    std::mutex mutex;
    std::optional<ScanOutcome> outcome;
};

// Runs the scan on a worker; the outcome lands in the slot.
Task<void> scanOnWorker(std::filesystem::path folder, std::shared_ptr<ScanSlot> slot) {
    auto work = runOnWorker([folder, slot] {
        ScanOutcome outcome;
        // The exception becomes text on the worker so that a failed scan fills the slot as well;
        // the poll in scan goes on waiting until an outcome is there.
        try {
            outcome.map = WebProjectScanner::scan(folder);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        std::lock_guard lock(slot->mutex);
        slot->outcome = std::move(outcome);
    });
    co_await std::move(work);
}

} // namespace

// One page card of the list: the path checkbox, the source file, the example path of a dynamic
// page and "Show page". Made once per visible row and bound to a route as the list scrolls.
class ProjectMapController::RouteCard : public Gtk::Box {
public:
    explicit RouteCard(ProjectMapController& tab) : Gtk::Box(Gtk::Orientation::VERTICAL, 5), tab_(tab) {
        add_css_class("vt-project-card");
        set_name("vantora.projectMap.card");
        check.set_name("vantora.projectMap.route");
        source.add_css_class("vt-project-source");
        source.set_selectable(true);
        source.set_wrap(true);
        source.set_xalign(0);
        message.add_css_class("vt-project-message");
        message.set_selectable(true);
        message.set_wrap(true);
        message.set_xalign(0);
        exampleCaption.add_css_class("vt-project-source");
        exampleCaption.set_xalign(0);
        example.set_tooltip_text("Enter a real URL path for this dynamic page.");
        example.set_name("vantora.projectMap.example");
        showPage.set_name("vantora.projectMap.showPage");
        showPage.set_halign(Gtk::Align::START);
        for (Gtk::Widget* child : std::initializer_list<Gtk::Widget*>{&message, &check, &source, &exampleCaption,
                                                                      &example, &showPage}) {
            child->set_margin_end(12);
            append(*child);
        }
        check.signal_toggled().connect([this] {
            // bindCard sets the check box and the entry from code, which emits the same signals as
            // the user does. The binding flag keeps those from being taken as edits, and index -1
            // means the card stands for no route.
            if (binding || index < 0) return;
            tab_.toggleRoute(static_cast<std::size_t>(index), check.get_active());
        });
        example.signal_changed().connect([this] {
            if (binding || index < 0) return;
            // Typed text is kept by route index, outside the card, because a card is reused for
            // other routes while scrolling. It reaches the route when saveDraft next runs.
            tab_.exampleTexts_[static_cast<std::size_t>(index)] = example.get_text();
        });
        showPage.signal_clicked().connect([this] {
            if (index >= 0) tab_.focusPage(static_cast<std::size_t>(index));
        });
    }

    ProjectMapController& tab_;
    int index = -1;
    bool binding = false;
    Gtk::Label message;
    Gtk::CheckButton check;
    Gtk::Label source;
    Gtk::Label exampleCaption{"Page URL to open"};
    Gtk::Entry example;
    Gtk::Button showPage{"Show page"};
};

ProjectMapController::ProjectMapController(ProjectMapHost* owner, std::weak_ptr<VantoraDocument> project)
    : owner_(owner), project_(std::move(project)) {
    installAddFrameStyle();
    installProjectTabStyle();
    content_.set_name("vantora.addFrameModal.project");
    content_.set_size_request(440, 350);

    dropView_.set_size_request(-1, 160);
    dropView_.onClick = [this] { chooseFolder(); };
    dropView_.onFiles = [this](std::vector<std::string> paths) {
        // Only the first of several dropped paths is scanned.
        if (!paths.empty()) scan(paths.front());
    };
    content_.append(dropView_);

    progress_.set_visible(false);
    progress_.set_halign(Gtk::Align::START);
    content_.append(progress_);

    projectName_.add_css_class("vt-project-name");
    projectName_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    projectName_.set_xalign(0);
    projectName_.set_hexpand(true);
    projectName_.set_name("vantora.projectMap.name");
    makeIconButton(folderButton_, "folder.badge.plus", "Choose project folder");
    folderButton_.set_name("vantora.projectMap.chooseFolder");
    folderButton_.signal_clicked().connect([this] { chooseFolder(); });
    makeIconButton(scanButton_, "arrow.clockwise", "Rescan project");
    scanButton_.set_name("vantora.projectMap.rescan");
    scanButton_.signal_clicked().connect([this] { rescan(); });
    header_.append(projectName_);
    header_.append(folderButton_);
    header_.append(scanButton_);
    content_.append(header_);

    serverCaption_.add_css_class("vt-field-label");
    serverCaption_.set_xalign(0);
    serverGroup_.append(serverCaption_);

    Symbols::setImage(siteStatusDot_, "server.rack", 16);
    siteStatusDot_.set_size_request(18, 18);
    siteStatusDot_.set_name("vantora.projectMap.siteStatus");
    base_.set_hexpand(true);
    base_.add_css_class("vt-add-frame-field");
    base_.set_placeholder_text(Text::defaultAddress);
    base_.set_tooltip_text("Server address for the selected pages");
    base_.set_name("vantora.projectMap.address");
    describe(base_, "Server address");
    base_.set_text(Text::defaultAddress);
    base_.signal_activate().connect([this] { addressEditingEnded(); });
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect([this] {
        // The window going to the background keeps the field editing.
        auto* window = dynamic_cast<Gtk::Window*>(content_.get_root());
        if (window && !window->is_active()) return;
        addressEditingEnded();
    });
    base_.add_controller(focus);
    serverProgress_.set_visible(false);
    makeIconButton(findServersButton_, "antenna.radiowaves.left.and.right", "Find running web servers");
    findServersButton_.set_name("vantora.projectMap.findServers");
    findServersButton_.signal_clicked().connect([this] { refreshServers(); });
    serverRow_.set_valign(Gtk::Align::CENTER);
    serverRow_.append(siteStatusDot_);
    serverRow_.append(base_);
    serverRow_.append(serverProgress_);
    serverRow_.append(findServersButton_);
    serverGroup_.append(serverRow_);
    content_.append(serverGroup_);
    setSiteStatus(SiteStatus::offline);

    serverItems_ = Gtk::StringList::create({});
    serverSuggestions_.set_model(serverItems_);
    serverSuggestions_.set_halign(Gtk::Align::START);
    serverSuggestions_.set_visible(false);
    serverSuggestions_.set_name("vantora.projectMap.servers");
    serverSuggestions_.property_selected().signal_changed().connect([this] {
        // Code that refills the list or resets the selection raises updatingServerItems_, so that
        // what gets through here is a choice by the user.
        if (!updatingServerItems_) useServer(serverSuggestions_.get_selected());
    });
    content_.append(serverSuggestions_);

    startServer_.set_active(true);
    startServer_.set_tooltip_text("Run the project’s dev script when adding pages. Already running servers are reused.");
    startServer_.set_name("vantora.projectMap.startServer");
    content_.append(startServer_);

    g_object_set(search_.gobj(), "placeholder-text", "Find a page", nullptr);
    search_.set_name("vantora.projectMap.search");
    search_.signal_changed().connect([this] { searchChanged(); });
    content_.append(search_);

    // The list model holds route indices as text, not route data; "-1" stands for the card with a
    // message. bindCard looks the route up in snapshot_ each time a row is bound.
    rowItems_ = Gtk::StringList::create({});
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_activatable(false);
        item->set_child(*Gtk::make_managed<RouteCard>(*this));
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* card = dynamic_cast<RouteCard*>(item->get_child());
        auto text = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        if (card && text) bindCard(*card, std::stoi(text->get_string()));
    });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* card = dynamic_cast<RouteCard*>(item->get_child())) unbindCard(*card);
    });
    // Pages are chosen by their check boxes, so the list itself has no selection.
    rows_.set_model(Gtk::NoSelection::create(rowItems_));
    rows_.set_factory(factory);
    rows_.add_css_class("vt-project-rows");
    rows_.set_name("vantora.projectMap.rows");
    scroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll_.set_has_frame(false);
    // The list is 150 high whatever else the tab shows: when the server suggestions and the
    // start checkbox make the tab taller than the dialog's body, the body scrolls (the status
    // text below the list comes into view with it), never the list shrinks to a row or so.
    scroll_.set_size_request(-1, listHeight);
    scroll_.set_child(rows_);
    content_.append(scroll_);

    status_.add_css_class("vt-project-status");
    status_.set_wrap(true);
    status_.set_lines(3);
    status_.set_ellipsize(Pango::EllipsizeMode::END);
    status_.set_xalign(0);
    status_.set_name("vantora.projectMap.status");
    status_.set_text(Text::emptyStatus);
    content_.append(status_);

    // These four are shown exactly when there is a map; render switches them together. The server
    // suggestions and the start check box have further conditions and are handled apart.
    projectViews_ = {&header_, &search_, &serverGroup_, &scroll_};

    // A map already stored in the document is taken up again, so the tab opens with the earlier
    // project rather than the drop area.
    if (auto document = project_.lock()) snapshot_ = document->workspace().projectMap();
    if (snapshot_) base_.set_text(snapshot_->baseURL);
    render();
}

ProjectMapController::~ProjectMapController() {
    // Cancels the site check and the server search. A running scan is left to finish: its poll
    // finds the lifetime ended, stops the folder access and returns without calling finishScan.
    cancelServerTasks();
}

bool ProjectMapController::isPresented() const { return content_.get_mapped(); }

// ---------------------------------------------------------------------------------------------
// Showing

void ProjectMapController::embeddedView() {
    if (auto document = project_.lock()) {
        // The document's map replaces the working one, since it may have changed while the tab was
        // closed. If the document has none, the working map stays.
        if (document->workspace().projectMap()) snapshot_ = document->workspace().projectMap();
    }
    base_.set_text(snapshot_ ? snapshot_->baseURL : std::string(Text::defaultAddress));
    render();
    if (snapshot_) {
        checkSiteStatus();
        discoverServers(false);
    }
}

void ProjectMapController::render() {
    const bool loaded = snapshot_.has_value();
    dropView_.set_visible(!loaded);
    for (Gtk::Widget* view : projectViews_) view->set_visible(loaded);
    // The first item is a prompt, so a list worth showing has at least two.
    serverSuggestions_.set_visible(loaded && serverItems_->get_n_items() >= 2);
    projectName_.set_text(loaded ? snapshot_->name : "");
    if (loaded) projectName_.set_tooltip_text(snapshot_->rootPath);
    else projectName_.set_has_tooltip(false);
    if (owner_) {
        auto& discovery = owner_->projectMapServerDiscovery();
        discovery.projectAddress = loaded ? std::optional<std::string>(snapshot_->baseURL) : std::nullopt;
    }
    updateStartServerVisibility();

    exampleFields_.clear();
    // Typed example texts are dropped here and the cards fall back to the paths in snapshot_. That
    // is why searchChanged saves the draft before it renders.
    exampleTexts_.clear();
    std::vector<Glib::ustring> shown;
    if (loaded) {
        const std::string needle = search_.get_text();
        for (std::size_t i = 0; i < snapshot_->routes.size(); ++i) {
            // The original route index is stored, not the row number: if a search keeps routes 1
            // and 3, the rows are "1" and "3", and ticking the second row changes route 3.
            if (Text::matchesSearch(snapshot_->routes[i], needle)) shown.push_back(std::to_string(i));
        }
        if (shown.empty()) shown.push_back("-1");
    }
    // One splice replaces all rows, so cards are bound again even where the index text is the same
    // and pick up changed route data.
    rowItems_->splice(0, rowItems_->get_n_items(), shown);
    updateStatus();
}

void ProjectMapController::bindCard(RouteCard& card, int index) {
    // Raised before index is set and lowered on both ways out. Left raised, the card would ignore
    // the user's edits; lowered too early, filling the card would save a draft.
    card.binding = true;
    card.index = index;
    // An index past the end counts as a message row too, so a row that outlived its map does not
    // read outside the routes.
    const bool message = index < 0 || !snapshot_ || static_cast<std::size_t>(index) >= snapshot_->routes.size();
    card.message.set_visible(message);
    card.check.set_visible(!message);
    card.source.set_visible(!message);
    card.exampleCaption.set_visible(false);
    card.example.set_visible(false);
    card.showPage.set_visible(false);
    if (message) {
        card.index = -1;
        card.message.set_text(snapshot_ && !snapshot_->routes.empty() ? Text::noMatchingPages : Text::noPages);
        card.binding = false;
        return;
    }
    const auto routeIndex = static_cast<std::size_t>(index);
    const ProjectRoute& route = snapshot_->routes[routeIndex];
    card.check.set_label(Text::routeTitle(route));
    card.check.set_active(route.selected);
    card.check.set_sensitive(!route.missing);
    card.source.set_text(route.source);
    if (route.dynamic && !route.missing) {
        card.exampleCaption.set_visible(true);
        card.example.set_visible(true);
        // Text typed since the last render wins over the stored path; otherwise scrolling a card
        // away and back would undo the typing.
        const auto typed = exampleTexts_.find(routeIndex);
        card.example.set_text(typed != exampleTexts_.end() ? typed->second : route.examplePath);
        card.example.set_placeholder_text(Text::suggestedPath(route.path));
        // The pointer is good only while the card is bound to this route; unbindCard removes it.
        exampleFields_[routeIndex] = &card.example;
    }
    card.showPage.set_visible(route.frameID && frameExists(*route.frameID));
    card.binding = false;
}

void ProjectMapController::unbindCard(RouteCard& card) {
    if (card.index >= 0) {
        const auto found = exampleFields_.find(static_cast<std::size_t>(card.index));
        // Another card may have been bound to the same route in the meantime. Comparing the
        // entry's address keeps this card from removing the other one's registration.
        if (found != exampleFields_.end() && found->second == &card.example) exampleFields_.erase(found);
    }
    card.index = -1;
}

std::vector<int> ProjectMapController::shownRows() const {
    std::vector<int> rows;
    // A single -1 in the result means the list shows its message instead of pages.
    for (guint i = 0; i < rowItems_->get_n_items(); ++i) rows.push_back(std::stoi(rowItems_->get_string(i)));
    return rows;
}

Gtk::Entry* ProjectMapController::exampleField(std::size_t index) const {
    // Null for static and missing pages, and for dynamic ones whose row is not bound at the
    // moment.
    const auto found = exampleFields_.find(index);
    return found == exampleFields_.end() ? nullptr : found->second;
}

bool ProjectMapController::frameExists(const std::string& id) const {
    auto document = project_.lock();
    return document && document->workspace().frame(id).has_value();
}

void ProjectMapController::updateStatus() {
    // Called before the early return, because whoever shows the confirm button needs to hear of
    // changes without a map as well.
    if (onConfirmationChange) onConfirmationChange();
    if (!snapshot_) return;
    status_.set_text(Text::status(*snapshot_));
}

void ProjectMapController::updateStartServerVisibility() {
    startServer_.set_visible(snapshot_ && owner_ && owner_->canStartImportedServer(*snapshot_));
}

bool ProjectMapController::canConfirm() {
    // The upper limit is the one build enforces, so a selection of 0 or 11 pages is stopped here
    // before build would throw.
    if (busy_ || !snapshot_) return false;
    const int selected = Text::selectedCount(*snapshot_);
    return selected >= 1 && selected <= ProjectMapBuilder::maxPages;
}

// ---------------------------------------------------------------------------------------------
// The working map

void ProjectMapController::saveDraft() {
    for (const auto& [index, text] : exampleTexts_) {
        // The trimmed text goes into the route while the entry keeps what was typed, so a space is
        // not taken away under the cursor. The bounds check skips texts whose index no longer fits
        // the routes.
        if (snapshot_ && index < snapshot_->routes.size()) snapshot_->routes[index].examplePath = AsciiText::trimmed(text);
    }
    if (snapshot_) snapshot_->baseURL = AsciiText::trimmed(base_.get_text().raw());
    if (owner_) {
        owner_->projectMapServerDiscovery().projectAddress =
            snapshot_ ? std::optional<std::string>(snapshot_->baseURL) : std::nullopt;
    }
    auto document = project_.lock();
    if (snapshot_ && document) document->workspace().setProjectMap(*snapshot_);
}

void ProjectMapController::searchChanged() {
    saveDraft();
    render();
}

void ProjectMapController::toggleRoute(std::size_t index, bool on) {
    if (!snapshot_) return;
    // The check box already shows the new state, so the rows are not rebuilt; saving and
    // refreshing the status is enough.
    if (index < snapshot_->routes.size()) snapshot_->routes[index].selected = on;
    saveDraft();
    updateStatus();
}

// ---------------------------------------------------------------------------------------------
// Folders and scans

void ProjectMapController::chooseFolder() {
    if (busy_ || !owner_) return;
    Gtk::Window* window = owner_->projectMapWindow();
    if (!window) return;
    OpenPanelSpec spec;
    spec.title = Text::chooseFolderMessage;
    spec.canChooseDirectories = true;
    spec.allowsMultipleSelection = false;
    Sheets::shared().beginOpenPanel(window, spec, [this, alive = lifetime_.weak()](auto paths) {
        // The panel may be answered after the controller is gone, so the token is checked before
        // any member is used. No result or an empty one means no folder was picked.
        if (!alive || !paths || paths->empty()) return;
        scan(paths->front());
    });
}

void ProjectMapController::rescan() {
    if (busy_) return;
    if (!snapshot_) {
        chooseFolder();
        return;
    }
    saveDraft();
    // Without a bookmark there is nothing to resolve the folder from, so the user is asked for it
    // again.
    if (!snapshot_->bookmark) {
        chooseFolder();
        return;
    }
    const auto resolution = SecurityScopedAccess::resolve(snapshot_->bookmark, snapshot_->rootPath);
    std::error_code error;
    // The overload with an error code returns false instead of throwing, so an unreadable location
    // leads to the folder panel just as a deleted one does. The resolved location is scanned, not
    // the stored rootPath.
    if (std::filesystem::exists(resolution.url, error)) scan(resolution.url);
    else chooseFolder();
}

void ProjectMapController::setControlsEnabled(bool enabled) {
    scanButton_.set_sensitive(enabled);
    folderButton_.set_sensitive(enabled);
    dropView_.setEnabled(enabled);
    base_.set_sensitive(enabled);
    search_.set_sensitive(enabled);
    startServer_.set_sensitive(enabled);
    // The page list is not among these controls, so pages can still be ticked while a scan runs.
    serverSuggestions_.set_sensitive(enabled);
}

void ProjectMapController::scan(const std::filesystem::path& folder) {
    if (busy_) return;
    saveDraft();
    // Taken after the draft is saved. finishScan compares this copy with the new scan to tell
    // whether the folder is the same and to write the summary.
    std::optional<ProjectMapSnapshot> before = snapshot_;
    // Must be set before the callback below, which may ask canConfirm and has to get false while
    // the scan runs.
    busy_ = true;
    if (onConfirmationChange) onConfirmationChange();
    setControlsEnabled(false);
    progress_.set_visible(true);
    progress_.start();
    serverProgress_.stop();
    serverProgress_.set_visible(false);
    // Makes the answer of a running site check outdated. Its spinner is stopped by hand above,
    // because a dropped answer no longer reaches setSiteStatus.
    generation_.next();
    cancelServerTasks();
    status_.set_text(Text::scanningStatus);

    // Access stays open while the worker reads the folder; the poll ends it once the outcome is
    // there, and only if it was granted here.
    const bool access = SecurityScopedAccess::startAccessing(folder);
    std::string bookmarkError;
    std::optional<std::string> bookmark = SecurityScopedAccess::makeBookmark(folder, &bookmarkError);
    // The scan goes on without a bookmark; the map is then kept without one, and a later rescan
    // asks for the folder.
    if (!bookmark) {
        Log::doc().error("folder bookmark creation failed: %{private}s", {bookmarkError});
        status_.set_text(Text::bookmarkFailedStatus);
    }

    const std::uint64_t generation = scanGeneration_.next();
    auto slot = std::make_shared<ScanSlot>();
    spawn(scanOnWorker(folder, slot), [](std::exception_ptr) {});
    // The outcome is collected by a timer of the platform clock rather than by the worker's
    // idle-priority completion: while the spinner animates, a window whose frames take longer
    // than their interval never goes idle, and the result would wait for the spinner to stop.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, alive = lifetime_.weak(), weakPoll = std::weak_ptr<std::function<void()>>(poll), slot, generation,
             folder, access, before = std::move(before), bookmark]() mutable {
        std::optional<ScanOutcome> outcome;
        {
            std::lock_guard lock(slot->mutex);
            outcome = std::move(slot->outcome);
        }
        if (!outcome) {
            // The function refers to itself weakly, since a strong reference would be a cycle that
            // keeps it alive for good. Between two ticks the scheduled callback holds the strong
            // one.
            if (auto again = weakPoll.lock()) Clock::current().schedule(scanPollInterval, [again] { (*again)(); });
            return;
        }
        // Comes before the lifetime check so that access also ends when the controller went away
        // during the scan.
        if (access) SecurityScopedAccess::stopAccessing(folder);
        if (!alive) return;
        finishScan(generation, folder, std::move(before), std::move(bookmark), std::move(outcome->map),
                   std::move(outcome->error));
    };
    Clock::current().schedule(scanPollInterval, [poll] { (*poll)(); });
}

void ProjectMapController::finishScan(std::uint64_t generation, const std::filesystem::path&,
                                      std::optional<ProjectMapSnapshot> before, std::optional<std::string> bookmark,
                                      std::optional<ProjectMapSnapshot> map, std::optional<std::string> error) {
    if (!scanGeneration_.isCurrent(generation)) return;  // a newer scan supersedes this one
    busy_ = false;
    setControlsEnabled(true);
    progress_.stop();
    progress_.set_visible(false);
    if (!map) {
        render();
        // Set after render, which writes the ordinary status text through updateStatus and would
        // replace the error.
        status_.set_text(error.value_or("This folder could not be read."));
        return;
    }
    map->bookmark = bookmark;
    // Both maps are keyed by the old route indices. Kept, the saveDraft below could write an
    // example path to whichever page now has that index.
    exampleTexts_.clear();
    exampleFields_.clear();
    // Merges with snapshot_ as it is now, not with the copy from the start, so pages of the same
    // folder ticked during the scan keep their state.
    snapshot_ = ProjectMapBuilder::merged(*map, snapshot_);
    // For the same folder merged puts the earlier bookmark back, so the new one is set again, even
    // when it is empty.
    snapshot_->bookmark = bookmark;
    // The field must be filled before saveDraft, which reads the address back from it. An empty
    // address thereby becomes the default one in the stored map too.
    base_.set_text(snapshot_->baseURL.empty() ? std::string(Text::defaultAddress) : snapshot_->baseURL);
    const bool sameFolder = before && before->rootPath == snapshot_->rootPath;
    if (!sameFolder) startServer_.set_active(true);
    saveDraft();
    render();
    checkSiteStatus();
    discoverServers(true);
    // Last, because render has just written the plain status. The comparison uses the raw scan,
    // since the merged map also holds vanished pages.
    if (sameFolder) status_.set_text(Text::scanSummary(*before, *map));
}

// ---------------------------------------------------------------------------------------------
// Pages

void ProjectMapController::focusPage(std::size_t index) {
    if (!snapshot_ || index >= snapshot_->routes.size() || !owner_) return;
    const auto& frameID = snapshot_->routes[index].frameID;
    auto document = project_.lock();
    if (!frameID || !document) return;
    const auto frame = document->workspace().frame(*frameID);
    if (!frame) return;
    owner_->dismissAddFrameModal();
    owner_->selectFrame(*frameID);
    ViewportModel viewport;
    viewport.scale = 0.6;
    // Chosen so that 0.6 * x + panX is 80 for the frame's left edge: at x 1520, panX is 80 - 912 =
    // -832. The top edge comes to 100 in the same way.
    viewport.panX = 80 - 0.6 * frame->x;
    viewport.panY = 100 - 0.6 * frame->y;
    document->workspace().setViewport(viewport);
}

bool ProjectMapController::performConfirmation() {
    buildMap();
    // The result does not tell whether a map was built; finishBuild reports a failure in the
    // status text.
    return true;
}

void ProjectMapController::buildMap() {
    if (!canConfirm()) return;
    // Takes the focus out of the field being edited, so its editing ends before the draft is read.
    if (auto* window = dynamic_cast<Gtk::Window*>(content_.get_root())) window->unset_focus();
    saveDraft();
    auto document = project_.lock();
    if (!snapshot_ || !document) return;
    // The box is active by default even while hidden, so its visibility has to be tested as well.
    const bool start = startServer_.get_visible() && startServer_.get_active();
    finishBuild(*snapshot_, document, start);
}

void ProjectMapController::finishBuild(const ProjectMapSnapshot& map, const std::shared_ptr<VantoraDocument>& document,
                                       bool start) {
    ProjectMapSnapshot built;
    UndoManager& undo = document->undoManager();
    // Every frame and link of one build is one undo step.
    undo.beginUndoGrouping();
    try {
        built = ProjectMapBuilder::build(map, document->workspace());
    } catch (const std::exception& error) {
        // The group has to be closed on this path too, or later edits would join it. The error
        // text follows updateStatus, which would overwrite it.
        undo.endUndoGrouping();
        updateStatus();
        status_.set_text(error.what());
        return;
    }
    undo.setActionName("Add Frames");
    undo.endUndoGrouping();

    // buildMap passes *snapshot_ itself as map, so map must not be read as the input after this
    // assignment. The built map carries the new frame ids.
    snapshot_ = built;
    cancelServerTasks();
    std::vector<std::string> ids;
    for (const auto& route : built.routes) {
        if (route.selected && !route.missing && route.frameID) ids.push_back(*route.frameID);
    }
    if (owner_) {
        owner_->dismissAddFrameModal();
        owner_->fitAllFrames();
    }
    // Runs in a later turn of the clock, after this call has returned. It therefore captures ids
    // and map by value and checks controller, owner and project again.
    Clock::current().schedule(Clock::Duration(0), [this, alive = lifetime_.weak(), ids, start, built] {
        if (!alive || !owner_) return;
        auto project = project_.lock();
        if (!project) return;
        for (const std::string& id : ids) {
            // A frame may have been removed before this runs, so each is looked up anew; those
            // that show a picture are not loaded as pages.
            const auto frame = project->workspace().frame(id);
            if (frame && !showsPicture(frameKind(*frame))) owner_->loadFrame(id, frame->url);
        }
        if (start) owner_->startImportedServer(built);
    });
}

// ---------------------------------------------------------------------------------------------
// Server address

void ProjectMapController::cancelServerTasks() {
    // Cancelling comes before the reset, because the callbacks hold tokens of their own and would
    // not notice that the source was dropped.
    if (siteProbe_) siteProbe_->cancel();
    siteProbe_.reset();
    if (discovery_) discovery_->cancel();
    discovery_.reset();
}

void ProjectMapController::setSiteStatus(SiteStatus status) {
    siteStatus_ = status;
    // Stopped for each new status; only the checking case below starts the spinner again.
    serverProgress_.stop();
    serverProgress_.set_visible(false);
    for (const char* css : {"vt-site-checking", "vt-site-online", "vt-site-offline"}) siteStatusDot_.remove_css_class(css);
    const char* text = "Server is offline";
    switch (status) {
    case SiteStatus::checking:
        siteStatusDot_.add_css_class("vt-site-checking");
        serverProgress_.set_visible(true);
        serverProgress_.start();
        text = "Checking server…";
        break;
    case SiteStatus::online:
        siteStatusDot_.add_css_class("vt-site-online");
        text = "Server is online";
        break;
    case SiteStatus::offline:
        siteStatusDot_.add_css_class("vt-site-offline");
        break;
    }
    // Tooltip and accessible label both carry the text, so the state does not rest on the dot's
    // colour alone.
    siteStatusDot_.set_tooltip_text(text);
    describe(siteStatusDot_, text);
}

void ProjectMapController::checkSiteStatus() {
    // Counted up before the early returns, so that an earlier answer is outdated even when no new
    // request follows.
    const std::uint64_t generation = generation_.next();
    if (siteProbe_) siteProbe_->cancel();
    siteProbe_.reset();
    if (!snapshot_) return;
    const std::string address = AsciiText::trimmed(base_.get_text().raw());
    // pageURL serves as the test of the address here: it throws for one that build would refuse,
    // and its result is not used.
    try {
        (void)ProjectMapBuilder::pageURL(address, "/");
    } catch (const std::exception&) {
        setSiteStatus(SiteStatus::offline);  // no request for an address that is not a site's
        return;
    }
    setSiteStatus(SiteStatus::checking);
    siteProbe_ = std::make_shared<CancellationSource>();
    spawn(LocalServerDiscovery::responds(address, siteProbeTimeout),
          [this, alive = lifetime_.weak(), token = siteProbe_->token(), generation](std::optional<bool> online,
                                                                                      std::exception_ptr) {
              if (token.isCancelled() || !alive || !generation_.isCurrent(generation)) return;
              // No answer, including a failed request, counts as offline.
              setSiteStatus(online.value_or(false) ? SiteStatus::online : SiteStatus::offline);
          });
}

void ProjectMapController::setServerItems(const std::vector<std::string>& items) {
    // Replacing the items and selecting the first one both change the selection, which would
    // otherwise reach useServer as a choice.
    updatingServerItems_ = true;
    std::vector<Glib::ustring> titles(items.begin(), items.end());
    serverItems_->splice(0, serverItems_->get_n_items(), titles);
    serverSuggestions_.set_selected(0);
    updatingServerItems_ = false;
}

void ProjectMapController::discoverServers(bool force) {
    if (!owner_ || !snapshot_) return;
    // A new search replaces the one before; the cancelled token makes the old callback return
    // without touching the list.
    if (discovery_) discovery_->cancel();
    discovery_ = std::make_shared<CancellationSource>();
    LocalServerDiscovery& discovery = owner_->projectMapServerDiscovery();
    spawn(discovery.discover(base_.get_text(), force),
          [this, alive = lifetime_.weak(), token = discovery_->token()](std::optional<std::vector<int>> ports,
                                                                        std::exception_ptr) {
              if (token.isCancelled() || !alive) return;
              std::vector<std::string> items;
              if (ports && !ports->empty()) {
                  items.emplace_back("Use a running server…");
                  for (int port : *ports) items.push_back("http://localhost:" + std::to_string(port));
              } else {
                  items.emplace_back("No local web servers found");
              }
              setServerItems(items);
              // Ports 3000 and 5173 give three items and the list appears. With no port the single
              // item stays hidden.
              serverSuggestions_.set_visible(snapshot_ && items.size() >= 2);
          });
}

void ProjectMapController::refreshServers() {
    if (busy_) return;
    checkSiteStatus();
    discoverServers(true);
}

void ProjectMapController::useServer(unsigned index) {
    // Item 0 is the prompt. The upper check also covers GTK's "nothing selected" position, which
    // is the largest unsigned value.
    if (index == 0 || index >= serverItems_->get_n_items()) return;
    const std::string title = serverItems_->get_string(index);
    if (title.empty()) return;
    base_.set_text(title);
    updatingServerItems_ = true;
    // Going back to the prompt lets the same server be picked again later; choosing an item that
    // is already selected would emit no change.
    serverSuggestions_.set_selected(0);
    updatingServerItems_ = false;
    saveDraft();
    updateStartServerVisibility();
    checkSiteStatus();
}

void ProjectMapController::addressEditingEnded() {
    // Saved first because the start check box depends on the address in snapshot_, not on the text
    // in the field.
    saveDraft();
    updateStartServerVisibility();
    checkSiteStatus();
    discoverServers(false);
}

} // namespace vantora
