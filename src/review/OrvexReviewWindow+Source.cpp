// The source folder of a review: where it comes from, the user's choice with suggestions, and
// the permission before its sources go to the agent. Also the prompt to connect the agent.
#include "review/OrvexReviewWindow.hpp"
#include "model/DocumentPayload.hpp"

#include "canvas/ReviewCanvas.hpp"
#include <gtkmm/overlay.h>
#include "model/AgentProvider.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Paths.hpp"
#include "platform/ui/Sheets.hpp"
#include "review/FixProjectDiscovery.hpp"
#include "review/OrvexWorkspace.hpp"

#include <gtkmm/dropdown.h>
#include <gtkmm/stringlist.h>

namespace vantora {

namespace {

// Read when asked (not GLib's home cached at the first call), as every folder of Paths is.
std::filesystem::path developFolder() { return Paths::homeDir() / "Develop"; }

} // namespace

// Looks in the same order as workspaceForProject: open workspace, stored fix source, project root.
// The two have to agree, or the user would be asked about one folder while another is opened.
std::optional<std::filesystem::path> OrvexReviewWindow::candidateSourceRoot() const {
    if (workspace_) return workspace_->root();
    auto doc = document();
    if (!doc) return std::nullopt;
    if (auto fix = doc->resolvedFixSource()) return fix;
    return doc->resolvedProjectRoot();
}

// Opens the folder once and keeps it; later calls return the same workspace. A failed open stores
// nothing, so the next call tries again.
Result<std::shared_ptr<OrvexWorkspace>, OrvexError> OrvexReviewWindow::workspaceForProject() {
    if (workspace_) return workspace_;
    auto doc = document();
    std::optional<std::filesystem::path> folder;
    bool fromMap = false;
    if (doc) {
        folder = doc->resolvedFixSource();
        if (!folder) {
            folder = doc->resolvedProjectRoot();
            fromMap = folder.has_value();
        }
    }
    // Also reached when the document is gone, as the folder then stays empty.
    if (!folder) {
        return OrvexError::message("Import a project folder before using Fix with " + AgentProvider::current().name() + ".");
    }
    auto opened = OrvexWorkspace::open(*folder);
    if (!opened) return opened.error();
    workspace_ = *opened;
    folderLabel_.set_text(workspace_->root().string());
    if (fromMap) demoRoot_.reset();
    return workspace_;
}

// Runs the body at once, later or not at all: at once if the folder is trusted or there is none,
// later if the user approves, and not at all if the user refuses. With no folder the body still
// runs, so that workspaceForProject can report what is missing. Callers must pass a body that
// checks whether the window is still alive.
void OrvexReviewWindow::withTrustedSource(std::function<void()> body) {
    const auto folder = candidateSourceRoot();
    if (!folder || ProjectTrust::isTrusted(*folder)) {
        body();
        return;
    }
    auto alive = lifetime_.weak();
    // The cast to Gtk::Window* comes before the one to void*, because the address can differ
    // between base classes and a void* must be turned back into the exact type it came from.
    // Without a canvas, or with a root that is not a window, this is null.
    void* window = host_.canvas ? static_cast<void*>(dynamic_cast<Gtk::Window*>(host_.canvas->reviewOverlay().get_root())) : nullptr;
    ProjectTrust::confirm(*folder, ProjectTrust::Purpose::makeCodex(), window,
                          [this, alive, folder = *folder, body = std::move(body)](bool approved) {
                              if (!alive) return;
                              if (approved) {
                                  body();
                                  return;
                              }
                              setStatus(AgentProvider::current().name() + " was not given access to " + folder.string() + ".");
                              updateButtons();
                          });
}

// Replaces the source folder from the setup popover. The new folder is opened before anything is
// changed, so one that cannot be opened leaves the previous workspace in use.
void OrvexReviewWindow::chooseFolder() {
    setupPopover_.popdown();
    OpenPanelSpec spec;
    spec.title = "Choose the source folder for the implementation frame.";
    spec.canChooseDirectories = true;
    auto alive = lifetime_.weak();
    Sheets::shared().beginOpenPanel(nullptr, spec, [this, alive](std::optional<std::vector<std::string>> paths) {
        if (!alive || !paths || paths->empty()) return;
        const std::filesystem::path folder = paths->front();
        auto opened = OrvexWorkspace::open(folder);
        if (!opened) {
            setStatus(opened.error().errorDescription());
            return;
        }
        workspace_ = *opened;
        // Picking the folder here counts as permission, so withTrustedSource will not ask about it
        // again. connectFixSource makes no such call and leaves the question to the prompt.
        ProjectTrust::trust(folder);
        demoRoot_.reset();
        invalidate();
        folderLabel_.set_text(workspace_->root().string());
        updateButtons();
        if (auto doc = document()) {
            // Failing to store the folder does not cancel the choice: workspace_ is already set
            // and serves this window.
            if (!doc->setFixSource(folder)) {
                setStatus("Linux did not allow Vantora Studio to remember this folder; choose it again after relaunch.");
            }
        }
    });
}

// The suggestions appear in a sheet of their own, so this needs a project window with no other
// sheet attached.
void OrvexReviewWindow::chooseFixSourceAndContinue() {
    const std::string agent = AgentProvider::current().name();
    Gtk::Window* window = projectWindow();
    auto doc = document();
    if (!window || !doc || Sheets::shared().hasAttachedSheet(*window)) {
        reportFixStatus("Close the current dialog and try Fix with " + agent + " again.", true);
        return;
    }
    const std::string name = doc->payload().name;
    auto suggestions = FixProjectDiscovery::suggestions(name, developFolder());
    // With nothing to suggest, the sheet is skipped and the folder chooser opens directly.
    if (suggestions.empty()) {
        browse({});
        return;
    }
    auto strings = Gtk::StringList::create({});
    for (const auto& path : suggestions) strings->append(path.string());
    // A managed widget belongs to the container it is placed in, so the handler below reads this
    // pointer only while answering its own sheet.
    auto* picker = Gtk::make_managed<Gtk::DropDown>(strings, Glib::RefPtr<Gtk::Expression<Glib::ustring>>{});
    picker->set_name("orvexSourceSuggestions");
    picker->set_size_request(420, 28);
    picker->set_selected(0);
    AlertSpec spec;
    spec.messageText = "Connect source for “" + name + "”";
    spec.informativeText = "These folders have similar names. Confirm the source project once; screenshots and comments will help " +
                           agent + " locate the right screen.";
    spec.accessory = picker;
    spec.buttons = {AlertButton{"Use Selected Folder"}, AlertButton{"Choose Another Folder…"}, AlertButton{"Cancel"}};
    auto alive = lifetime_.weak();
    Sheets::shared().beginSheet(*window, std::move(spec), [this, alive, picker, suggestions](AlertResponse response) {
        if (!alive) return;
        if (response == alertFirstButtonReturn) {
            // GTK reports "no selection" as the largest unsigned value, which the clamp turns into
            // the last entry: with 3 suggestions, index 2. The list is not empty here, so size() -
            // 1 cannot wrap around.
            const auto index = std::min<std::size_t>(picker->get_selected(), suggestions.size() - 1);
            connectFixSource(suggestions[index]);
        } else if (response == alertSecondButtonReturn) {
            browse(suggestions);
        } else {
            reportFixStatus("Source selection cancelled. Your comments are unchanged.", false);
        }
    });
}

void OrvexReviewWindow::browse(std::vector<std::filesystem::path>) {
    // The desktop's folder chooser starts where it last was; the title carries the message.
    OpenPanelSpec spec;
    spec.title = "Connect project source";
    spec.canChooseDirectories = true;
    auto alive = lifetime_.weak();
    Sheets::shared().beginOpenPanel(projectWindow(), spec, [this, alive](std::optional<std::vector<std::string>> paths) {
        if (!alive) return;
        // A dismissed chooser may give no value or an empty list, and both count as cancelling.
        if (!paths || paths->empty()) {
            reportFixStatus("Source selection cancelled. Your comments are unchanged.", false);
            return;
        }
        connectFixSource(paths->front());
    });
}

// Ends by calling fixOpenComments again, which repeats its checks but no longer asks for a folder,
// as workspace_ is now set. If the folder cannot be opened, the earlier source stays and the fix
// does not continue.
void OrvexReviewWindow::connectFixSource(const std::filesystem::path& url) {
    auto opened = OrvexWorkspace::open(url);
    if (!opened) {
        reportFixStatus(opened.error().errorDescription(), true);
        return;
    }
    workspace_ = *opened;
    // The result is ignored on purpose of the flow: the fix goes on with the opened workspace even
    // if the folder could not be stored.
    if (auto doc = document()) (void)doc->setFixSource(url);
    demoRoot_.reset();
    folderLabel_.set_text(workspace_->root().string());
    fixOpenComments();
}

// The action is not resumed after the agent is connected; the user has to start it again.
void OrvexReviewWindow::askToConnectAgent(const std::string& action) {
    const AgentProvider agent = AgentProvider::current();
    const std::string product = agent.productName();
    setStatus(action + " needs " + product + ". Connect it in Settings.");
    updateButtons();
    AlertSpec spec;
    spec.messageText = action + " Needs " + product;
    spec.informativeText = action + " sends the two frames and your source to " + product + " through its saved sign-in. " +
                           agent.signInHint();
    spec.buttons = {AlertButton{"Open Settings"}, AlertButton{"Cancel"}};
    auto alive = lifetime_.weak();
    Sheets::shared().beginSheetOrModal(projectWindow(), std::move(spec), [this, alive](AlertResponse response) {
        // host_.showSettings may be empty, and calling an empty std::function would throw.
        if (alive && response == alertFirstButtonReturn && host_.showSettings) host_.showSettings();
    });
}

} // namespace vantora
