#pragma once
// The Project tab of a project window's add-frame dialog. The user picks a local web project
// folder; the static scanner reads it on a worker (nothing of the project runs); the tab lists
// the project's pages, the user selects 1 to 10 of them, types a concrete path for each dynamic
// page and sets the address of the server that serves the project (with its online dot and the
// running local servers on offer). "Add Frames" builds the live map: one page frame per selected
// page plus flow links, as one undo step; then the dialog closes, the canvas fits all frames
// and the pages load.
//
// The tab keeps a working map; most edits store it in the document (no undo step), so it lives
// on with the document when the dialog is cancelled. The page list is a Gtk::ListView: only the
// rows on screen are built. Everything runs on the main thread except the scan.
//
// The tab reaches the canvas and the window only through its ProjectMapHost (the window
// controller), since the canvas sits above this library.

#include "model/ProjectMapSnapshot.hpp"
#include "platform/Task.hpp"
#include "sources/AddFrameTabPanel.hpp"
#include "sources/ImageDropView.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stringlist.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class LocalServerDiscovery;
class VantoraDocument;

// What the tab needs of its project window.
class ProjectMapHost {
public:
    virtual ~ProjectMapHost() = default;
    // The project window; nothing while it has none.
    virtual Gtk::Window* projectMapWindow() = 0;
    virtual LocalServerDiscovery& projectMapServerDiscovery() = 0;
    virtual void dismissAddFrameModal() = 0;
    // Fits all frames into view.
    virtual void fitAllFrames() = 0;
    virtual void selectFrame(const std::string& id) = 0;
    // Loads the address into the frame's card.
    virtual void loadFrame(const std::string& id, const std::string& url) = 0;
    // Whether the project's own development server can be started for this map.
    virtual bool canStartImportedServer(const ProjectMapSnapshot&) { return false; }
    virtual void startImportedServer(const ProjectMapSnapshot&) {}
};

class ProjectMapController final : public AddFrameTabPanel {
public:
    enum class SiteStatus { checking, online, offline };
    static constexpr double siteProbeTimeout = 4.0;  // seconds
    static constexpr int listHeight = 150;  // the page list's height, whatever else the tab shows
    // How often a running scan's outcome is looked for.
    static constexpr Clock::Duration scanPollInterval{25};

    // The host is borrowed (it owns this controller); the document is held weakly.
    ProjectMapController(ProjectMapHost* owner, std::weak_ptr<VantoraDocument> project);
    ~ProjectMapController() override;
    ProjectMapController(const ProjectMapController&) = delete;
    ProjectMapController& operator=(const ProjectMapController&) = delete;

    // AddFrameTabPanel
    Gtk::Widget& view() override { return content_; }
    std::optional<JSONObject> currentSpec() override { return std::nullopt; }
    bool canConfirm() override;
    std::string confirmationTitle() const override { return "Add Frames"; }
    bool performConfirmation() override;
    void willAppear() override { embeddedView(); }

    // Whether the tab's view is in a window now.
    bool isPresented() const;
    std::function<void()> onConfirmationChange;

    // Actions (what the controls do; tests call them as the user would).
    void chooseFolder();
    void rescan();
    void scan(const std::filesystem::path& folder);
    void toggleRoute(std::size_t index, bool on);
    void focusPage(std::size_t index);
    void buildMap();
    void refreshServers();
    void useServer(unsigned index);
    void addressEditingEnded();
    void searchChanged();

    // State, for tests.
    const std::optional<ProjectMapSnapshot>& workingMap() const { return snapshot_; }
    bool busy() const { return busy_; }
    SiteStatus siteStatus() const { return siteStatus_; }
    // The route indices the list shows now (-1: the single message card).
    std::vector<int> shownRows() const;
    // The example-path field of a route whose row is on screen.
    Gtk::Entry* exampleField(std::size_t index) const;

    // Views, for tests.
    ImageDropView& dropView() { return dropView_; }
    Gtk::Label& projectName() { return projectName_; }
    Gtk::Label& status() { return status_; }
    Gtk::Entry& base() { return base_; }
    Gtk::Image& siteStatusDot() { return siteStatusDot_; }
    Gtk::DropDown& serverSuggestions() { return serverSuggestions_; }
    Gtk::CheckButton& startServer() { return startServer_; }
    Gtk::SearchEntry& search() { return search_; }
    Gtk::Button& scanButton() { return scanButton_; }
    Gtk::ListView& rows() { return rows_; }
    Gtk::ScrolledWindow& rowsScroll() { return scroll_; }
    Gtk::Spinner& progress() { return progress_; }

private:
    class RouteCard;
    friend class RouteCard;

    void embeddedView();
    void render();
    void updateStatus();
    void saveDraft();
    void setControlsEnabled(bool enabled);
    void updateStartServerVisibility();
    void checkSiteStatus();
    void setSiteStatus(SiteStatus status);
    void discoverServers(bool force);
    void cancelServerTasks();
    void finishBuild(const ProjectMapSnapshot& map, const std::shared_ptr<VantoraDocument>& document, bool start);
    void finishScan(std::uint64_t generation, const std::filesystem::path& folder,
                    std::optional<ProjectMapSnapshot> before, std::optional<std::string> bookmark,
                    std::optional<ProjectMapSnapshot> map, std::optional<std::string> error);
    void setServerItems(const std::vector<std::string>& items);
    void bindCard(RouteCard& card, int index);
    void unbindCard(RouteCard& card);
    bool frameExists(const std::string& id) const;

    ProjectMapHost* owner_ = nullptr;  // borrowed: owns this controller
    std::weak_ptr<VantoraDocument> project_;

    Gtk::Box content_{Gtk::Orientation::VERTICAL, 10};
    ImageDropView dropView_{true};
    Gtk::Spinner progress_;
    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label projectName_;
    Gtk::Button folderButton_;
    Gtk::Button scanButton_;
    Gtk::Box serverGroup_{Gtk::Orientation::VERTICAL, 4};  // the caption and the server row
    Gtk::Label serverCaption_{"Server address"};
    Gtk::Box serverRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image siteStatusDot_;
    Gtk::Entry base_;
    Gtk::Spinner serverProgress_;
    Gtk::Button findServersButton_;
    Gtk::DropDown serverSuggestions_;
    Glib::RefPtr<Gtk::StringList> serverItems_;
    bool updatingServerItems_ = false;
    Gtk::CheckButton startServer_{"Start dev server when adding (runs project scripts)"};
    Gtk::SearchEntry search_;
    Gtk::ScrolledWindow scroll_;
    Glib::RefPtr<Gtk::StringList> rowItems_;
    Gtk::ListView rows_;
    Gtk::Label status_;
    std::vector<Gtk::Widget*> projectViews_;

    std::optional<ProjectMapSnapshot> snapshot_;
    bool busy_ = false;
    Generation generation_;      // site probes and scans
    Generation scanGeneration_;  // scans only: a newer scan drops an older one's result
    SiteStatus siteStatus_ = SiteStatus::offline;
    std::shared_ptr<CancellationSource> siteProbe_;
    std::shared_ptr<CancellationSource> discovery_;
    // Example paths typed into the rows (by route index), applied by the next save; the fields
    // of the rows on screen.
    std::map<std::size_t, std::string> exampleTexts_;
    std::map<std::size_t, Gtk::Entry*> exampleFields_;
    Lifetime lifetime_;  // last: tasks and scheduled blocks hold it weakly
};

} // namespace vantora
