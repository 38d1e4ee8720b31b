#pragma once
// The "GitHub" tab: the user pastes the web address of a repository and loads it; the tab asks
// GitHubAPI for the default branch and its HTML pages, lists them with check boxes (the first
// ten ticked) and offers the frame size. Its spec (kind "github") names the ticked pages; it is
// marked "authenticated" when a GitHub token is saved, which it never passes on itself.

#include "sources/AddFrameTabPanel.hpp"
#include "sources/SizeControlRow.hpp"

#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vantora {

class GitHubTabPanel : public Gtk::Box, public AddFrameTabPanel {
public:
    GitHubTabPanel(std::function<void()> onValidityChange, std::function<void()> onOpenSettings);
    ~GitHubTabPanel() override;

    Gtk::Widget& view() override { return *this; }
    std::optional<JSONObject> currentSpec() override;
    void reset() override;

    // The load action ("Load", or Return in the address field).
    void fetchRepo();
    void openSettings();

    const std::string& owner() const { return owner_; }
    const std::string& repo() const { return repo_; }
    const std::string& branch() const { return branch_; }
    const std::vector<std::string>& files() const { return files_; }
    const std::set<std::string>& selected() const { return selected_; }

    Gtk::Entry& repoField() { return repoField_; }
    Gtk::Button& fetchButton() { return fetchBtn_; }
    Gtk::Button& settingsButton() { return gearBtn_; }
    Gtk::Label& repoError() { return repoError_; }
    Gtk::Label& branchChip() { return branchChip_; }
    Gtk::Label& selCountLabel() { return selCountLabel_; }
    Gtk::Box& listStack() { return listStack_; }
    Gtk::Box& treeWrap() { return treeWrap_; }
    SizeControlRow& sizeRow() { return sizeRow_; }

private:
    void build();
    void loadTokenFromKeychain();
    void rebuildList();
    void updateCount();
    void addressChanged();

    std::function<void()> onValidityChange_;
    std::function<void()> onOpenSettings_;
    std::string owner_;
    std::string repo_;
    std::string branch_ = "main";
    std::vector<std::string> files_;
    std::set<std::string> selected_;
    std::string token_;  // the saved token as last read; never shown, logged or put in a spec
    Generation tokenReads_;  // a newer keyring read drops the older answer

    Gtk::Entry repoField_;
    Gtk::Button fetchBtn_{"Load"};
    Gtk::Button gearBtn_;
    Gtk::Label repoError_;
    Gtk::Label branchChip_;
    Gtk::Label selCountLabel_{"0 selected"};
    Gtk::ScrolledWindow listScroll_;
    Gtk::Box listStack_{Gtk::Orientation::VERTICAL, 1};
    Gtk::Box treeWrap_{Gtk::Orientation::VERTICAL, 6};
    SizeControlRow sizeRow_;
    bool settingText_ = false;
    Lifetime lifetime_;  // last
};

} // namespace vantora
