#pragma once
// The "Web Page" tab: the address of a page (or one of the running local development servers
// it offers), an optional frame name and the frame size; it gives the dialog one spec of kind
// "web". Servers come from the canvas's LocalServerDiscovery: a scan starts whenever the tab is
// shown, whenever editing of the address ends and when the scan button is pressed; only the
// latest request's result is applied.

#include "sources/AddFrameTabPanel.hpp"
#include "sources/LocalServerDiscovery.hpp"
#include "sources/SizeControlRow.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stringlist.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class WebPageTabPanel : public Gtk::Box, public AddFrameTabPanel {
public:
    WebPageTabPanel(LocalServerDiscovery& discovery, std::function<void()> onValidityChange);
    ~WebPageTabPanel() override;

    Gtk::Widget& view() override { return *this; }
    std::optional<JSONObject> currentSpec() override;
    void reset() override;
    void willAppear() override;

    // The scan request: the remembered servers at once, "Searching…", then the result.
    void refreshServers(bool force);
    // Chooses suggestion `index` of the pop-up as the user would (0 is the placeholder).
    void useSuggestedServer(unsigned index);

    // The scanning operations, kept with the tab's type for the project map's callers.
    static Task<std::vector<int>> scanLocalhost(std::vector<int> ports, double timeout) {
        return LocalServerDiscovery::scanLocalhost(std::move(ports), timeout);
    }
    static Task<bool> probePort(int port, double timeout) { return LocalServerDiscovery::probePort(port, timeout); }

    Gtk::Entry& urlField() { return urlField_; }
    Gtk::Entry& labelField() { return labelField_; }
    SizeControlRow& sizeRow() { return sizeRow_; }
    Gtk::Button& scanButton() { return scanBtn_; }
    Gtk::Label& scanStatusLabel() { return scanStatusLabel_; }
    // Why the typed address or name cannot be added; hidden while there is nothing to say.
    Gtk::Label& errorLabel() { return errorLabel_; }
    Gtk::DropDown& serverSuggestions() { return serverSuggestions_; }
    // The pop-up's entries: title and the address it puts into the field (none: placeholder).
    struct Suggestion {
        std::string title;
        std::optional<std::string> value;
        friend bool operator==(const Suggestion&, const Suggestion&) = default;
    };
    const std::vector<Suggestion>& suggestions() const { return suggestions_; }

private:
    void populateChips(const std::vector<int>& ports);
    void clearChips();
    void addressEditingEnded();
    // The refusal of the typed address or name, shown under the address; nothing when they can
    // be added.
    std::optional<std::string> refusal() const;
    void updateError();

    LocalServerDiscovery& discovery_;
    std::function<void()> onValidityChange_;
    std::int64_t scanGeneration_ = 0;
    Gtk::Box addressRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image globe_;
    Gtk::Entry urlField_;
    Gtk::Button scanBtn_;
    Gtk::DropDown serverSuggestions_;
    Glib::RefPtr<Gtk::StringList> suggestionTitles_;
    std::vector<Suggestion> suggestions_;
    Gtk::Label scanStatusLabel_;
    Gtk::Label errorLabel_;
    Gtk::Entry labelField_;
    SizeControlRow sizeRow_;
    bool updatingSuggestions_ = false;
    std::string lastEndedAddress_;
    Lifetime lifetime_;  // last: the scan request and the focus turn check it
};

} // namespace vantora
