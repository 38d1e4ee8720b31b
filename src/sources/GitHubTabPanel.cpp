/*
 * Turns a pasted repository address into a tickable list of page paths and, from the ticks, a spec
 * for a new frame. Loading splits the address into owner and name, then a coroutine reads the
 * token from the keyring, asks for the default branch and its HTML files, and fills the list. The
 * load, the row callbacks and the spec share selected_, which must hold a path before there is a
 * spec. Code that resumes later tests a weak lifetime handle before it touches the panel, and a
 * generation number keeps an older keyring answer from overwriting a newer one.
 */
#include "sources/GitHubTabPanel.hpp"

#include "platform/Keychain.hpp"
#include "platform/ui/Symbols.hpp"
#include "sources/AddFrameForm.hpp"
#include "sources/AddFrameSpecApplier.hpp"
#include "sources/FileRow.hpp"
#include "sources/GitHubAPI.hpp"

#include <gtk/gtk.h>

#include <regex>

namespace vantora {

// sizeRow_ is given the member, not the parameter, which has already been moved from. This works
// because onValidityChange_ is declared before sizeRow_, and members are initialised in order of
// declaration.
GitHubTabPanel::GitHubTabPanel(std::function<void()> onValidityChange, std::function<void()> onOpenSettings)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10),
      onValidityChange_(std::move(onValidityChange)),
      onOpenSettings_(std::move(onOpenSettings)),
      sizeRow_(onValidityChange_) {
    installAddFrameStyle();
    set_name("vantora.addFrameModal.github");
    build();
    loadTokenFromKeychain();
}

// lifetime_ is declared last and so destroyed first: the weak handles held by waiting coroutines
// and row callbacks run out before the fields they guard are gone.
GitHubTabPanel::~GitHubTabPanel() = default;

void GitHubTabPanel::build() {
    append(*makeFieldLabel("Repository URL"));

    auto* addressRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    repoField_.set_hexpand(true);
    repoField_.add_css_class("vt-add-frame-field");
    repoField_.set_placeholder_text(std::string("https://") + GitHubAPI::webHost + "/user/repo");
    repoField_.set_name("vantora.addFrameModal.github.url");
    repoField_.signal_activate().connect([this] { fetchRepo(); });
    repoField_.signal_changed().connect([this] { addressChanged(); });
    fetchBtn_.set_name("vantora.addFrameModal.github.load");
    fetchBtn_.signal_clicked().connect([this] { fetchRepo(); });
    addressRow->append(repoField_);
    addressRow->append(fetchBtn_);
    append(*addressRow);

    // The theme's error colour (the status class of the forms would grey it).
    repoError_.add_css_class("caption");
    repoError_.add_css_class("error");
    repoError_.set_xalign(0);
    repoError_.set_wrap(true);
    repoError_.set_visible(false);
    repoError_.set_name("vantora.addFrameModal.github.error");
    append(repoError_);

    auto* tokenNote = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* note = Gtk::make_managed<Gtk::Label>("Private repositories use the GitHub token saved in Settings.");
    note->add_css_class("vt-add-frame-status");
    note->set_xalign(0);
    note->set_wrap(true);
    gearBtn_.set_icon_name(Symbols::iconName("gearshape").value_or("emblem-system-symbolic"));
    gearBtn_.set_tooltip_text("GitHub settings");
    gtk_accessible_update_property(GTK_ACCESSIBLE(gearBtn_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "GitHub settings", -1);
    gearBtn_.set_name("vantora.addFrameModal.github.settings");
    gearBtn_.signal_clicked().connect([this] { openSettings(); });
    tokenNote->append(*note);
    tokenNote->append(gearBtn_);
    append(*tokenNote);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    header->append(*makeFieldLabel("Pages"));
    branchChip_.add_css_class("vt-add-frame-status");
    branchChip_.add_css_class("monospace");
    branchChip_.set_name("vantora.addFrameModal.github.branch");
    header->append(branchChip_);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    header->append(*spacer);
    selCountLabel_.add_css_class("vt-add-frame-status");
    selCountLabel_.set_name("vantora.addFrameModal.github.count");
    header->append(selCountLabel_);
    treeWrap_.append(*header);

    listScroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    listScroll_.set_size_request(-1, 170);
    listScroll_.set_has_frame(true);
    listStack_.set_name("vantora.addFrameModal.github.list");
    listScroll_.set_child(listStack_);
    treeWrap_.append(listScroll_);
    treeWrap_.set_visible(false);
    append(treeWrap_);

    append(sizeRow_);
}

// The coroutine lambda captures nothing and takes its data as parameters. Those are copied into
// the coroutine's frame, while captures would vanish with the temporary lambda at the end of the
// statement.
void GitHubTabPanel::loadTokenFromKeychain() {
    // The keyring answers on the main context when it can (an unlock prompt may be up); the
    // newest read wins.
    [](GitHubTabPanel* self, Lifetime::Weak alive, std::uint64_t generation) -> Task<void> {
        auto reading = KeychainHelper::load("gh_token");
        auto loaded = co_await std::move(reading);
        if (!alive || !self->tokenReads_.isCurrent(generation)) co_return;
        if (auto* token = std::get_if<std::string>(&loaded)) {
            self->token_ = std::move(*token);
        } else {
            // Any answer but a string empties the field, so a token that can no longer be read
            // also drops the "authenticated" mark from the next spec.
            self->token_.clear();
        }
    }(this, lifetime_.weak(), tokenReads_.next()).detach();
}

// There is no spec until an address has been parsed and at least one page is ticked. selected_ is
// a sorted set, so the paths come out in string order: ticking b.html and then a.html gives
// a.html, b.html.
std::optional<JSONObject> GitHubTabPanel::currentSpec() {
    if (owner_.empty() || repo_.empty() || selected_.empty()) return std::nullopt;
    JSONArray files;
    for (const auto& path : selected_) files.emplace_back(path);
    JSONObject spec{
        {"kind", JSONValue("github")},
        {"owner", JSONValue(owner_)},
        {"repo", JSONValue(repo_)},
        {"branch", JSONValue(branch_)},
        {"files", JSONValue(std::move(files))},
        {"w", JSONValue(sizeRow_.width())},
        {"h", JSONValue(sizeRow_.height())},
    };
    if (!token_.empty()) spec["authenticated"] = JSONValue(true);
    return spec;
}

void GitHubTabPanel::reset() {
    loadTokenFromKeychain();
    // set_text emits the change signal before it returns. The flag makes addressChanged ignore it,
    // so clearing the field does not report a change of validity.
    settingText_ = true;
    repoField_.set_text("");
    settingText_ = false;
    repoError_.set_visible(false);
    owner_.clear();
    repo_.clear();
    branch_ = "main";
    files_.clear();
    selected_.clear();
    treeWrap_.set_visible(false);
    sizeRow_.applyPreset(1);
}

void GitHubTabPanel::openSettings() {
    if (onOpenSettings_) onOpenSettings_();
}

// Typing drops the ticks, since they belong to the repository loaded before. currentSpec then
// answers nothing, and the callback lets the listener notice.
void GitHubTabPanel::addressChanged() {
    if (settingText_) return;
    selected_.clear();
    if (onValidityChange_) onValidityChange_();
}

void GitHubTabPanel::fetchRepo() {
    const std::string text = AddFrameSpecApplier::trimmed(std::string(repoField_.get_text()));
    // A search, not a full match, so the scheme may be missing and anything after the name is
    // ignored. After the host, user/site.git?tab=readme gives "user" and "site.git", which becomes
    // "site" below; user/site/tree/main gives "user" and "site".
    static const std::regex pattern(R"(github\.com/([^/]+)/([^/?\s#]+))");
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) {
        repoError_.set_text("invalid github url");
        repoError_.set_visible(true);
        return;
    }
    owner_ = match[1].str();
    std::string repository = match[2].str();
    // The length is tested first because size() - 4 is unsigned and would wrap round for a name
    // such as "web".
    if (repository.size() >= 4 && repository.compare(repository.size() - 4, 4, ".git") == 0) {
        repository.resize(repository.size() - 4);
    }
    repo_ = repository;
    repoError_.set_visible(false);
    fetchBtn_.set_label("\u2026");
    fetchBtn_.set_sensitive(false);
    treeWrap_.set_visible(false);

    // Owner and name are copied into the coroutine, so the requests keep to the address as it was
    // when the load began. tokenReads_.next() also puts keyring reads begun earlier out of date.
    [](GitHubTabPanel* self, Lifetime::Weak alive, std::string owner, std::string repo,
       std::uint64_t generation) -> Task<void> {
        // The token is read at the moment of use; the requests wait for the keyring's answer.
        auto reading = KeychainHelper::load("gh_token");
        auto loaded = co_await std::move(reading);
        if (!alive) co_return;
        std::string token;
        if (auto* saved = std::get_if<std::string>(&loaded)) token = std::move(*saved);
        // Only the shared field depends on the generation. This load goes on with its own copy of
        // the token even if a newer read has begun.
        if (self->tokenReads_.isCurrent(generation)) self->token_ = token;
        std::string branch;
        std::vector<std::string> files;
        std::string failure;
        try {
            auto branchCall = GitHubAPI::fetchDefaultBranch(owner, repo, token);
            branch = co_await std::move(branchCall);
            // The file list is asked for by branch, so this request has to wait for the first
            // one's answer.
            auto filesCall = GitHubAPI::fetchHtmlFiles(owner, repo, branch, token);
            files = co_await std::move(filesCall);
        } catch (const GitHubAPI::GHError& error) {
            failure = error.errorDescription();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The tab may have gone while the requests were in flight.
        if (!alive) co_return;
        self->fetchBtn_.set_label("Load");
        self->fetchBtn_.set_sensitive(true);
        if (!failure.empty()) {
            self->repoError_.set_text(failure);
            self->repoError_.set_visible(true);
            co_return;
        }
        self->branch_ = branch;
        self->files_ = std::move(files);
        self->selected_.clear();
        // Of 14 files the first ten, 0 to 9, are ticked; of 3 files all are.
        for (std::size_t i = 0; i < self->files_.size() && i < 10; ++i) self->selected_.insert(self->files_[i]);
        self->branchChip_.set_text(branch);
        // rebuildList reads files_ and selected_, so both are filled before it runs.
        // onValidityChange_ comes last, when a listener asking for the spec finds branch and ticks
        // in step.
        self->rebuildList();
        self->updateCount();
        self->treeWrap_.set_visible(true);
        if (self->onValidityChange_) self->onValidityChange_();
    }(this, lifetime_.weak(), owner_, repo_, tokenReads_.next()).detach();
}

// Removes the old rows and makes one per path, ticked if the path is in selected_. Later clicks
// change the set, the count and the validity, but do not rebuild the rows.
void GitHubTabPanel::rebuildList() {
    while (auto* child = listStack_.get_first_child()) listStack_.remove(*child);
    for (const auto& path : files_) {
        auto* row = Gtk::make_managed<FileRow>(path, selected_.count(path) > 0,
                                               [this, alive = lifetime_.weak()](const std::string& p, bool on) {
                                                   if (!alive) return;
                                                   if (on) {
                                                       selected_.insert(p);
                                                   } else {
                                                       selected_.erase(p);
                                                   }
                                                   updateCount();
                                                   if (onValidityChange_) onValidityChange_();
                                               });
        row->set_hexpand(true);
        listStack_.append(*row);
    }
}

void GitHubTabPanel::updateCount() { selCountLabel_.set_text(std::to_string(selected_.size()) + " selected"); }

} // namespace vantora
