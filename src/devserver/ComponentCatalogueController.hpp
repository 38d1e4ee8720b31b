#pragma once
// The Library overlay of a project window: it covers the canvas (below the window's toolbar
// strip) and lists what the static scan of the project's folder found, component candidates
// with the pages that use them, and design variables with a colour swatch, each under a search
// field. Each showing rescans the folder on a worker and merges the result into the stored map.
// Both lists make rows only for what is in view and bind them as the list scrolls, so a project
// with thousands of components opens and filters at the cost of building the filtered index
// list and a screenful of rows. Main thread only.
//
// Live previews: each showing of a project with a map starts the packaged catalogue helper
// (node and "component-catalog/server.mjs" on the project folder, after the folder's consent),
// waits for its port line and "catalog.json" handshake (which must carry the per-launch nonce
// given in the helper's environment) and then shows the catalogue page in a web view; a
// catalogue started by hand is reached by typing its address. The page's messages may add a
// component's preview to the canvas as a page frame.

#include "devserver/CatalogueWebView.hpp"
#include "devserver/PreviewCheckView.hpp"
#include "devserver/PreviewWatchdog.hpp"
#include "devserver/ServerProcess.hpp"
#include "model/JSONValue.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/WorkspaceStore.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/togglebutton.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Gtk {
class Overlay;
class Window;
}

namespace vantora {

class ProjectWindowControllerBase;
class VisibleRows;
class VantoraDocument;

// What the overlay needs of its window: the canvas it covers, hiding the canvas's cards and
// dock under it (and giving the canvas the focus back afterwards).
class LibraryHost {
public:
    virtual ~LibraryHost() = default;
    virtual Gtk::Overlay* libraryCanvas() = 0;
    virtual void setLibraryCovering(bool covering) = 0;
    // The window that consent questions attach to (none: an application-modal alert).
    virtual Gtk::Window* libraryWindow() { return nullptr; }
    // A page frame was added under the overlay: keep the canvas's cards hidden, select it.
    virtual void libraryAddedFrame(const std::string& frameID) { (void)frameID; }
};

class ComponentCatalogueController {
public:
    static constexpr const char* defaultAddress = "http://127.0.0.1:4319";
    static constexpr int startupAttempts = 24;
    static constexpr std::chrono::milliseconds startupInterval{350};
    static constexpr std::chrono::milliseconds ownHandshakeTimeout{1000};
    static constexpr std::chrono::milliseconds typedHandshakeTimeout{8000};
    static constexpr std::size_t outputKept = 12000;
    static constexpr std::size_t outputQuoted = 500;

    // Owner and host are borrowed and outlive this controller; the project is held weakly.
    ComponentCatalogueController(ProjectWindowControllerBase* owner, std::weak_ptr<VantoraDocument> project,
                                 LibraryHost* host = nullptr);
    ~ComponentCatalogueController();
    ComponentCatalogueController(const ComponentCatalogueController&) = delete;
    ComponentCatalogueController& operator=(const ComponentCatalogueController&) = delete;

    void present();
    // Harmless without an overlay; may run any number of times.
    void close();
    bool isPresented() const { return overlay_ != nullptr; }

    void changeSection();
    void toggleSetup();
    void renderComponents();
    void renderVariables();
    void refreshStaticInventory();

    // Live previews.
    void startLocalCatalogue();
    void stopLocalCatalogue();
    void refreshCatalogue();
    void connect();
    void copyCommand();
    void activateCatalogue(const std::string& origin, const std::string& projectID, std::set<std::string> ids,
                           std::size_t componentCount);
    // A message of the catalogue page's top frame (the frame's address and the body).
    void receiveMessage(const std::string& frameAddress, const JSONValue& body);
    bool allowsMainFrameNavigation(const std::string& address) const;

    // Views and state, for tests and the window.
    Gtk::Widget* overlay() const { return overlay_; }
    Gtk::Label& status() { return status_; }
    Gtk::SearchEntry& componentSearch() { return componentSearch_; }
    Gtk::SearchEntry& variableSearch() { return variableSearch_; }
    Gtk::Entry& address() { return address_; }
    Gtk::Box& setup() { return setup_; }
    Gtk::ScrolledWindow& components() { return components_; }
    Gtk::ScrolledWindow& variables() { return variables_; }
    Gtk::ToggleButton& componentsSegment() { return componentsSegment_; }
    Gtk::ToggleButton& variablesSegment() { return variablesSegment_; }
    bool variablesSelected() const { return variablesSegment_.get_active(); }
    // The entries the lists show now (indices into the map's components / tokens).
    const std::vector<std::size_t>& shownComponents() const { return shownComponents_; }
    const std::vector<std::size_t>& shownTokens() const { return shownTokens_; }
    const std::string& componentEmptyText() const { return componentEmptyText_; }
    const std::string& variableEmptyText() const { return variableEmptyText_; }
    int rescansApplied() const { return rescansApplied_; }
    VisibleRows& componentRows() const { return *componentRows_; }
    CatalogueWebView* web() const { return web_.get(); }
    const std::optional<std::string>& connection() const { return connection_; }
    const std::optional<std::string>& projectID() const { return projectID_; }
    const std::set<std::string>& componentIDs() const { return componentIDs_; }
    bool connecting() const { return connecting_; }
    // Page messages that passed the gate (for tests).
    int acceptedMessages() const { return acceptedMessages_; }
    // What the page's previews said of themselves so far (tests).
    int previewReports() const { return previewReports_; }
    std::int64_t generation() const { return generation_; }
    const PreviewWatchdog& previewWatchdog() const { return watchdog_; }
    std::size_t previewChecksRunning() const { return checkViews_.size(); }
    const std::shared_ptr<ServerProcess>& helperProcess() const { return helperProcess_; }
    const std::string& helperOutput() const { return helperOutput_; }
    Gtk::Button* setupButton() const { return setupButton_; }
    Gtk::Button* refreshButton() const { return refreshButton_; }
    Gtk::Button* connectButton() const { return connectButton_; }
    Gtk::Button* copyButton() const { return copyButton_; }

private:
    class ComponentRow;
    class VariableRow;
    std::optional<ProjectMapSnapshot> currentMap() const;
    void buildOverlay();
    void setupLists();
    void showEmpty(Gtk::Label& label, const std::string& text, bool empty);
    void showLiveSection(bool live);
    CatalogueWebView& ensureWebView();
    void helperDidExit(const std::shared_ptr<ServerProcess>& process);
    // A status text that stays until the user acts (a failure, or the consent question while it
    // is open): the rescan and a change of section show it again instead of the counts.
    void holdStatus(const std::string& text);
    void addComponent(const JSONValue& body);
    void wireWatchdog();
    void pingPreviews(PreviewWatchdog::Target target);
    void startCheck(PreviewWatchdog::Target number, const std::vector<std::string>& ids);
    void endCheck(PreviewWatchdog::Target number);
    void endChecks();
    static Task<void> startupWait(ComponentCatalogueController* self, Lifetime::Weak alive, std::int64_t generation,
                                  std::string folder, std::string nonce);
    static Task<void> connectTo(ComponentCatalogueController* self, Lifetime::Weak alive, std::int64_t generation,
                                std::string origin, std::string rootPath);
    static Task<void> restartAfterStop(ComponentCatalogueController* self, Lifetime::Weak alive,
                                       std::int64_t generation, std::shared_ptr<ServerProcess> old);
    static Task<void> rescan(ComponentCatalogueController* self, Lifetime::Weak alive, std::filesystem::path root,
                             ProjectMapSnapshot captured);

    ProjectWindowControllerBase* owner_ = nullptr;  // borrowed
    std::weak_ptr<VantoraDocument> project_;
    LibraryHost* host_ = nullptr;                    // borrowed
    Gtk::Widget* overlay_ = nullptr;                 // owned by the canvas while shown
    std::optional<WorkspaceStore::Subscription> librarySubscription_;
    int closeCount_ = 0;
    int rescansApplied_ = 0;

    // Live previews.
    std::unique_ptr<CatalogueWebView> web_;
    std::optional<std::string> connection_;
    std::optional<std::string> projectID_;
    std::set<std::string> componentIDs_;
    bool connecting_ = false;
    std::int64_t generation_ = 0;
    int acceptedMessages_ = 0;
    int previewReports_ = 0;
    std::shared_ptr<ServerProcess> helperProcess_;
    std::string helperOutput_;
    // Cut short the startup wait's sleep once the helper has said its port.
    CancellationSource portReported_;
    Gtk::Button* setupButton_ = nullptr;    // made by each showing
    Gtk::Button* refreshButton_ = nullptr;
    Gtk::Button* connectButton_ = nullptr;
    Gtk::Button* copyButton_ = nullptr;
    Gtk::Box* webBox_ = nullptr;
    std::optional<std::string> heldStatus_;
    // Where the CPU time of a process is not known, only a long silence counts as a hang. A page
    // past two thirds of its memory limit and growing by a sixteenth of it a second, or a check
    // past a third of its own, takes memory without end: found within a beat, before WebKit
    // (which looks once a second) ends it at the limit. A check renders a few previews (about
    // 40 MB); one that allocates grows more slowly there than in the page and must be caught
    // before the check's settling time clears it.
    // A hang is a second of the page's own CPU time without an answer: a healthy page's longest
    // task is a small part of that, and on a busy machine (where the page may get a third of a
    // core) two seconds took six to notice. A new preview is on probation for three seconds
    // after it rendered (a loop begun a moment after rendering is found in the same hang), and
    // up to four suspects are checked at once, each alone, once the page loaded without them has
    // drawn its previews (three seconds at most).
    PreviewWatchdog watchdog_{PreviewWatchdog::Limits{.busy = std::chrono::seconds(1),
                                                      .silence = std::chrono::seconds(6),
                                                      .settle = std::chrono::seconds(3),
                                                      .checksAtOnce = 4,
                                                      .probation = std::chrono::seconds(3),
                                                      .pageFirst = std::chrono::seconds(3),
                                                      .pageMemoryMiB = CatalogueWebView::memoryLimitMB() * 2 / 3,
                                                      .checkMemoryMiB = PreviewCheckView::memoryLimitMB() / 3,
                                                      .pageMemoryGrowthMiB = CatalogueWebView::memoryLimitMB() / 16}};
    // Suspects rendered away from the page while they are checked; ended ones are let go on the
    // next turn (their process may be reporting its own end).
    std::map<PreviewWatchdog::Target, std::unique_ptr<PreviewCheckView>> checkViews_;
    std::uint64_t pageLoads_ = 0;  // pings answered by an earlier page do not count
    std::vector<std::unique_ptr<PreviewCheckView>> endedCheckViews_;

    // Made once and reused by every showing (the search texts survive a close).
    Gtk::Entry address_;
    Gtk::Label status_;
    Gtk::Box setup_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Box sections_{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::ToggleButton componentsSegment_;
    Gtk::ToggleButton variablesSegment_;
    Gtk::SearchEntry componentSearch_;
    Gtk::ScrolledWindow components_;
    VisibleRows* componentRows_ = nullptr;  // owned by components_
    Gtk::Label componentEmpty_;
    Gtk::SearchEntry variableSearch_;
    Gtk::ScrolledWindow variables_;
    VisibleRows* variableRows_ = nullptr;  // owned by variables_
    Gtk::Label variableEmpty_;

    // The map the lists were built from, with its lower-cased match texts.
    std::optional<ProjectMapSnapshot> shownMap_;
    std::vector<std::string> componentMatch_;
    std::vector<std::string> tokenMatch_;
    bool componentEntriesChanged_ = true;
    bool tokenEntriesChanged_ = true;
    std::vector<std::size_t> shownComponents_;
    std::vector<std::size_t> shownTokens_;
    std::string componentEmptyText_;
    std::string variableEmptyText_;

    Lifetime lifetime_;  // last
};

} // namespace vantora
