/*
 * Walks the user through two sheets and a result sheet, passing from one to the next by callbacks.
 * show() lends the long-lived controls to a first sheet and takes them back when it is answered;
 * review() then resolves the selection afresh, previews the JSON, and on the first button installs
 * the plan or copies the text. finish() reports the outcome, and each move to another sheet goes
 * through onNextTurn(). Callbacks test a weak handle on lifetime_ before touching the wizard, and
 * checkGeneration_ tells a late probe answer from the current one.
 */
#include "agents/McpSetupWizard.hpp"

#include "agents/McpConnectionProbe.hpp"
#include "platform/Paths.hpp"
#include "platform/ui/Accessibility.hpp"

#include <gdkmm/clipboard.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/textview.h>

namespace vantora {

namespace {

Gtk::Label* smallLabel(const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_halign(Gtk::Align::START);
    label->set_xalign(0);
    return label;
}

// Takes the wizard's own controls back out of a sheet's box before the sheet goes.
void releaseControls(Gtk::Box* box, std::initializer_list<Gtk::Widget*> controls) {
    // The controls belong to the wizard, and a GTK widget has one parent at a time, so one left in
    // this box could not be appended to the next sheet's. The parent test skips a control that
    // sits elsewhere.
    for (Gtk::Widget* control : controls) {
        if (control->get_parent() == box) box->remove(*control);
    }
}

} // namespace

// No value for entries reads the projects folder, while an empty vector is taken as given and
// leaves just the all-projects choice.
MCPSetupWizard::MCPSetupWizard(Gtk::Window& parent, std::optional<std::vector<ProjectStorage::Entry>> entries)
    : parent_(&parent),
      entries_(entries ? std::move(*entries) : ProjectStorage::listProjects()),
      home_(Paths::homeDir()),
      environment_(processEnvironment()) {
    // The window is held weakly: forgotten when it goes.
    auto weak = lifetime_.weak();
    // The window's signal can outlive the wizard, hence the weak test. Once parent_ is null,
    // show(), review() and finish() return without opening a sheet.
    parent.signal_destroy().connect([this, weak] {
        if (weak) parent_ = nullptr;
    });

    auto clients = Gtk::StringList::create({});
    for (const auto& title : mcpClientTitles()) clients->append(title);
    client_ = std::make_unique<Gtk::DropDown>(clients);
    client_->set_selected(0);
    client_->set_name("mcp.setup.client");
    Accessibility::setLabel(*client_, "MCP client");

    auto scopes = Gtk::StringList::create({});
    scopes->append(allProjectsTitle);
    for (const auto& entry : entries_) scopes->append(entry.displayName);
    project_ = std::make_unique<Gtk::DropDown>(scopes);
    // Position 0 is all projects and entry i sits at position i + 1, so with saved boards the
    // first of them is preselected, the narrower choice.
    project_->set_selected(entries_.empty() ? 0 : 1);
    project_->set_name("mcp.setup.project");
    Accessibility::setLabel(*project_, "Boards available to the client");
    // Connected after set_selected() above: that change would otherwise run scopeChanged(), which
    // uses check_ and status_ before they are made.
    project_->property_selected().signal_changed().connect([this, weak] {
        if (weak) scopeChanged();
    });

    check_ = std::make_unique<Gtk::Button>("Test connection");
    check_->set_name("mcp.setup.test");
    check_->set_halign(Gtk::Align::START);
    check_->signal_clicked().connect([this, weak] {
        if (weak) testConnection();
    });

    status_ = std::make_unique<Gtk::Label>(initialStatusText);
    status_->set_wrap(true);
    status_->set_xalign(0);
    status_->set_halign(Gtk::Align::START);
    status_->set_size_request(492, -1);
    status_->set_max_width_chars(1);  // wrap at the width asked for, not at the text's
    status_->add_css_class("mcp-setup-status");
    auto css = Gtk::CssProvider::create();
    css->load_from_data(".mcp-setup-status { font-size: 12px; }");
    status_->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

MCPSetupWizard::~MCPSetupWizard() { cancelTest(); }

void MCPSetupWizard::setClientEnvironment(std::filesystem::path home, std::map<std::string, std::string> environment) {
    home_ = std::move(home);
    environment_ = std::move(environment);
}

// Queues the step with zero delay, so the sheet callback that asked for it returns before the next
// sheet opens. The weak test here is what lets callers capture a bare this.
void MCPSetupWizard::onNextTurn(std::function<void()> step) {
    auto weak = lifetime_.weak();
    Clock::current().schedule(std::chrono::milliseconds(0), [weak, step = std::move(step)] {
        if (weak) step();
    });
}

// Does not stop a running probe: it makes the generation held by the probe's callback stale, so
// the answer is dropped on arrival.
void MCPSetupWizard::cancelTest() {
    checkGeneration_.invalidate();
}

// --- Step 1 -----------------------------------------------------------------------------------------

AlertSpec MCPSetupWizard::selectionAlert() {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    box->set_margin(4);
    box->set_size_request(500, -1);
    box->set_halign(Gtk::Align::START);
    box->append(*smallLabel("Client"));
    box->append(*client_);
    box->append(*smallLabel("Access to saved boards"));
    box->append(*project_);
    box->append(*check_);
    box->append(*status_);
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = "Set up Vantora Studio MCP · 1 of 2";
    spec.informativeText = "Your client can read comments, screenshots and section tasks. Writing remains controlled by "
                           "the existing Vantora Studio permissions.";
    spec.accessory = box;
    spec.buttons = {AlertButton{"Review setup"}, AlertButton{"Cancel"}};
    return spec;
}

void MCPSetupWizard::show() {
    if (!parent()) return;
    // A cancelled test's callback returns before it re-enables the controls, so that is done here.
    cancelTest();
    project_->set_sensitive(true);
    check_->set_sensitive(true);
    AlertSpec spec = selectionAlert();
    // Taken before the spec is moved away; the cast holds because selectionAlert() sets a Box as
    // the accessory.
    auto* box = static_cast<Gtk::Box*>(spec.accessory);
    auto weak = lifetime_.weak();
    Sheets::shared().beginSheetOrModal(parent(), std::move(spec), [this, weak, box](AlertResponse response) {
        if (!weak) return;
        releaseControls(box, {client_.get(), project_.get(), check_.get(), status_.get()});
        if (response == alertFirstButtonReturn) {
            cancelTest();
            onNextTurn([this] { review(); });
        }
    });
}

Result<ClaudeMCPConfiguration, ConnectionSettingsError> MCPSetupWizard::configuration() {
    const auto index = project_->get_selected();
    std::optional<std::filesystem::path> projectURL;
    // Undoes the offset of the list: position 2 gives entries_[1]. Position 0, or no selection,
    // leaves the path empty, which stands for all projects.
    if (index != GTK_INVALID_LIST_POSITION && index >= 1 && index <= entries_.size()) projectURL = entries_[index - 1].url;
    return ClaudeMCPConfiguration::resolve(projectURL);
}

void MCPSetupWizard::testConnection() {
    auto resolved = configuration();
    if (!resolved) {
        status_->set_text(resolved.error().message());
        return;
    }
    // Holds the scope still and blocks a second test while one runs. The client list stays usable,
    // since the probe's configuration does not depend on it.
    project_->set_sensitive(false);
    check_->set_sensitive(false);
    status_->set_text(checkingText);
    const auto generation = checkGeneration_.next();
    auto weak = lifetime_.weak();
    spawn(MCPConnectionProbe::check(resolved.value(), 8),
          [this, weak, generation](std::optional<std::string> line, std::exception_ptr error) {
              // The order matters: checkGeneration_ is a member, so it may be read only once the
              // weak handle shows the wizard alive.
              if (!weak || !checkGeneration_.isCurrent(generation)) return;  // cancelled: no trace
              std::string text = line.value_or("");
              if (error) {
                  try {
                      std::rethrow_exception(error);
                  } catch (const std::exception& e) {
                      text = e.what();
                  }
              }
              status_->set_text(text);
              project_->set_sensitive(true);
              check_->set_sensitive(true);
          });
}

// The last result speaks for the former scope, so a test under way is dropped and the text asks
// for a new one.
void MCPSetupWizard::scopeChanged() {
    cancelTest();
    project_->set_sensitive(true);
    check_->set_sensitive(true);
    status_->set_text(scopeChangedText);
}

// --- Step 2 -----------------------------------------------------------------------------------------

void MCPSetupWizard::review() {
    if (!parent()) return;
    auto resolved = configuration();
    if (!resolved) return finish("MCP setup unavailable", resolved.error().message());
    const ClaudeMCPConfiguration config = resolved.value();
    // No selection counts as 0 and larger positions are cut to 2, so the enum cast and the title
    // lookup below stay within 0 to 2.
    const auto clientIndex = std::min<guint>(client_->get_selected() == GTK_INVALID_LIST_POSITION ? 0 : client_->get_selected(), 2);
    const auto client = static_cast<MCPClient>(clientIndex);
    std::optional<MCPInstallPlan> plan;
    // An unknown file location leaves plan empty, and that alone decides between installing and
    // copying further down. Preparing before the sheet opens means a failure is reported instead
    // of a preview.
    if (auto file = configurationURL(client, home_, environment_)) {
        auto prepared = MCPInstallPlan::prepare(config, *file);
        if (!prepared) return finish("MCP setup unavailable", prepared.error().message());
        plan = prepared.value();
    }
    auto json = config.desktopJSON();
    if (!json) return finish("MCP setup unavailable", json.error().message());

    std::string scope;
    if (config.projectPath) {
        const auto index = project_->get_selected();
        scope = index >= 1 && index <= entries_.size() ? entries_[index - 1].displayName : "Selected board";
    } else {
        scope = "All saved Vantora Studio boards on this computer";
    }
    const std::string action =
        plan ? "Install or update only " + config.serverName() + " in:\n" + Paths::displayName(plan->url) +
                   "\nOther settings and servers stay intact. An existing file is backed up beside it."
             : "Copy this stdio configuration into your client's MCP settings.";

    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = "Review MCP setup · 2 of 2";
    spec.informativeText = "Client: " + mcpClientTitles()[clientIndex] + "\nAccess: " + scope + "\n\n" + action +
                           "\n\nKeep Vantora Studio at the location shown below. Installation does not enable comment or image writes.";
    // Made for this one sheet and managed by GTK, so unlike step 1 nothing has to be released from
    // it.
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_size_request(500, 170);
    scroller->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::ALWAYS);
    auto* text = Gtk::make_managed<Gtk::TextView>();
    text->set_editable(false);
    text->set_monospace(true);
    text->set_name("mcp.setup.preview");
    text->get_buffer()->set_text(*json);
    Accessibility::setLabel(*text, "MCP configuration preview");
    auto css = Gtk::CssProvider::create();
    css->load_from_data("textview { font-size: 11px; }");
    text->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    scroller->set_child(*text);
    spec.accessory = scroller;
    spec.buttons = {AlertButton{plan ? "Install" : "Copy config"}, AlertButton{"Back"}, AlertButton{"Cancel"}};

    auto weak = lifetime_.weak();
    // The sheet may be answered after review() has returned, so the callback keeps its own copies
    // of the plan, JSON and name.
    Sheets::shared().beginSheetOrModal(
        parent(), std::move(spec),
        [this, weak, plan, client, json = *json, name = config.serverName()](AlertResponse response) {
            if (!weak) return;
            if (response == alertSecondButtonReturn) {
                onNextTurn([this] { show(); });
                return;
            }
            // Cancel, or any response but the first, ends the wizard with no result sheet and
            // nothing installed.
            if (response != alertFirstButtonReturn) return;
            if (!plan) {
                if (auto* window = parent()) {
                    auto clipboard = window->get_clipboard();
                    clipboard->set_text(json);
                }
                finish("MCP configuration copied", "Paste it into your client's stdio MCP settings, then reconnect the client.");
                return;
            }
            auto installed = plan->install();
            if (!installed) {
                finish("MCP setup could not be saved", installed.error().message());
                return;
            }
            std::string detail = client == MCPClient::claudeDesktop
                                     ? "Restart Claude Desktop, then find Vantora Studio in its MCP tools."
                                     : "Run claude mcp get " + name + ", then open /mcp in Claude Code.";
            if (installed.value()) detail += "\nA backup of your previous config is beside the config file.";
            finish("MCP configuration saved", detail);
        });
}

// Waits a turn so that the sheet being answered can go first. The window may close during that
// turn, hence the second parent test.
void MCPSetupWizard::finish(std::string title, std::string detail) {
    if (!parent()) return;
    onNextTurn([this, title = std::move(title), detail = std::move(detail)] {
        if (!parent()) return;
        AlertSpec spec;
        spec.style = AlertStyle::informational;
        spec.messageText = title;
        spec.informativeText = detail;
        spec.buttons = {AlertButton{"Done"}};
        Sheets::shared().beginSheetOrModal(parent(), std::move(spec), [](AlertResponse) {});
    });
}

} // namespace vantora
