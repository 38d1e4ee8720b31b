/*
 * Collects a page address, an optional name and a size, and turns them into a spec of kind "web"
 * once nothing is refused. Edits to the address or the name run updateError() and then the
 * validity callback; currentSpec() reads the widgets afresh. Beside this, refreshServers() looks
 * for local web servers and populateChips() offers them in a drop-down whose choice is written
 * into the address field. Two guards hold this together: scanGeneration_ lets only the newest scan
 * report, and updatingSuggestions_ hides the code's own changes to the drop-down from its
 * selection handler.
 */
#include "sources/WebPageTabPanel.hpp"

#include "model/WebAddress.hpp"
#include "platform/ui/Symbols.hpp"
#include "sources/AddFrameSpecApplier.hpp"

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/window.h>

namespace vantora {

namespace {

Gtk::Label* captionWithGap(const std::string& text, int top) {
    Gtk::Label* label = makeFieldLabel(text);
    label->set_margin_top(top);
    return label;
}

} // namespace

// sizeRow_ gets a copy of the member because the parameter has been moved from by then. This
// relies on onValidityChange_ being declared before sizeRow_ in the class, since members are
// initialized in that order.
WebPageTabPanel::WebPageTabPanel(LocalServerDiscovery& discovery, std::function<void()> onValidityChange)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      discovery_(discovery),
      onValidityChange_(std::move(onValidityChange)),
      sizeRow_(onValidityChange_) {
    installAddFrameStyle();
    set_name("vantora.addFrameModal.web");

    append(*captionWithGap("Page URL", 0));

    globe_.set_from_icon_name(Symbols::iconName("globe").value_or("web-browser-symbolic"));
    globe_.set_pixel_size(16);
    globe_.set_size_request(18, -1);
    globe_.add_css_class("vt-field-label");
    // The property list is variadic, and the final -1 marks its end.
    gtk_accessible_update_property(GTK_ACCESSIBLE(globe_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Web page", -1);
    urlField_.set_hexpand(true);
    urlField_.add_css_class("vt-add-frame-field");
    urlField_.set_placeholder_text("https://example.com or http://localhost:3000");
    urlField_.set_name("vantora.addFrameModal.web.url");
    scanBtn_.set_icon_name(Symbols::iconName("antenna.radiowaves.left.and.right").value_or("network-wireless-symbolic"));
    scanBtn_.set_tooltip_text("Find running web servers");
    gtk_accessible_update_property(GTK_ACCESSIBLE(scanBtn_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Find running web servers", -1);
    scanBtn_.set_name("vantora.addFrameModal.web.scan");
    scanBtn_.signal_clicked().connect([this] { refreshServers(true); });
    addressRow_.set_margin_top(4);
    addressRow_.append(globe_);
    addressRow_.append(urlField_);
    addressRow_.append(scanBtn_);
    append(addressRow_);
    // A pasted address longer than any we add is cut a little past the limit, so it is refused
    // rather than held whole in the field.
    urlField_.set_max_length(int(WebAddress::maximumLength) + 1);

    errorLabel_.add_css_class("vt-add-frame-status");
    errorLabel_.set_xalign(0);
    errorLabel_.set_wrap(true);
    errorLabel_.set_visible(false);
    errorLabel_.set_margin_top(6);
    errorLabel_.set_name("vantora.addFrameModal.web.error");
    append(errorLabel_);

    // The error label is updated first, so it already shows the new state when the callback runs.
    urlField_.signal_changed().connect([this] {
        updateError();
        if (onValidityChange_) onValidityChange_();
    });
    urlField_.signal_activate().connect([this] { addressEditingEnded(); });
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect([this] {
        // The window going to the background keeps the field editing.
        auto* window = dynamic_cast<Gtk::Window*>(get_root());
        if (window && !window->is_active()) return;
        addressEditingEnded();
    });
    urlField_.add_controller(focus);

    suggestionTitles_ = Gtk::StringList::create({});
    serverSuggestions_.set_model(suggestionTitles_);
    serverSuggestions_.set_visible(false);
    serverSuggestions_.set_halign(Gtk::Align::START);
    serverSuggestions_.set_margin_top(6);
    serverSuggestions_.set_name("vantora.addFrameModal.web.servers");
    // The selection also changes when the code replaces the titles or goes back to the first
    // entry, hence the flag.
    serverSuggestions_.property_selected().signal_changed().connect([this] {
        if (updatingSuggestions_) return;
        useSuggestedServer(serverSuggestions_.get_selected());
    });
    append(serverSuggestions_);

    scanStatusLabel_.add_css_class("vt-add-frame-status");
    scanStatusLabel_.set_xalign(0);
    scanStatusLabel_.set_visible(false);
    scanStatusLabel_.set_margin_top(10);
    scanStatusLabel_.set_name("vantora.addFrameModal.web.status");
    append(scanStatusLabel_);

    append(*captionWithGap("Frame name (optional)", 10));
    labelField_.set_placeholder_text("Frame name");
    labelField_.add_css_class("vt-add-frame-field");
    labelField_.set_margin_top(10);
    labelField_.set_name("vantora.addFrameModal.web.label");
    labelField_.signal_changed().connect([this] {
        updateError();
        if (onValidityChange_) onValidityChange_();
    });
    append(labelField_);

    sizeRow_.set_margin_top(10);
    append(sizeRow_);
}

WebPageTabPanel::~WebPageTabPanel() = default;

// The address is checked before the name, so with both at fault only the address message shows. An
// empty address is no refusal: an untouched form shows no error, and currentSpec() tests for
// emptiness itself.
std::optional<std::string> WebPageTabPanel::refusal() const {
    const std::string url = AddFrameSpecApplier::trimmed(std::string(urlField_.get_text()));
    if (!url.empty()) {
        if (auto refused = WebAddress::refusal(url)) return refused;
    }
    return WebAddress::labelRefusal(AddFrameSpecApplier::trimmed(std::string(labelField_.get_text())));
}

void WebPageTabPanel::updateError() {
    const auto refused = refusal();
    errorLabel_.set_text(refused.value_or(""));
    errorLabel_.set_visible(refused.has_value());
}

// The size is read from the live fields, so a spec can be made while one is still being typed: a
// width of "5" goes out as 16.
std::optional<JSONObject> WebPageTabPanel::currentSpec() {
    const std::string url = AddFrameSpecApplier::trimmed(std::string(urlField_.get_text()));
    if (url.empty() || refusal()) return std::nullopt;
    const std::string label = AddFrameSpecApplier::trimmed(std::string(labelField_.get_text()));
    return JSONObject{
        {"kind", JSONValue("web")},
        {"url", JSONValue(url)},
        {"label", JSONValue(label)},
        {"w", JSONValue(sizeRow_.width())},
        {"h", JSONValue(sizeRow_.height())},
    };
}

// Offers the ports discovery_ already holds at once, then the scan's own result when it ends.
// `force` is true for the scan button and false when the tab appears or address editing ends.
void WebPageTabPanel::refreshServers(bool force) {
    // If scans 1 and 2 overlap, scanGeneration_ is 2, so scan 1 ends without touching the button,
    // the status or the list.
    const std::int64_t generation = ++scanGeneration_;
    scanBtn_.set_sensitive(false);
    populateChips(discovery_.ports());
    scanStatusLabel_.set_text("Searching…");
    scanStatusLabel_.set_visible(true);
    // The completion holds a plain `this`, so `alive` must be tested before any member is read,
    // scanGeneration_ included.
    auto alive = lifetime_.weak();
    spawn(discovery_.discover(std::string(urlField_.get_text()), force),
          [this, alive, generation](std::optional<std::vector<int>> ports, std::exception_ptr) {
              // A newer request or a reset supersedes this one; the tab may be gone.
              if (!alive || !ports || generation != scanGeneration_) return;
              scanBtn_.set_sensitive(true);
              const std::string count = std::to_string(ports->size());
              // The same words for a single server.
              scanStatusLabel_.set_text(ports->empty() ? std::string("No local web servers found")
                                                       : count + " running web servers");
              populateChips(*ports);
          });
}

// Both lists are emptied together because a position in the drop-down is used directly as an index
// into suggestions_.
void WebPageTabPanel::clearChips() {
    updatingSuggestions_ = true;
    suggestions_.clear();
    suggestionTitles_->splice(0, suggestionTitles_->get_n_items(), {});
    updatingSuggestions_ = false;
}

void WebPageTabPanel::populateChips(const std::vector<int>& ports) {
    // The first entry is a prompt with no value, so choosing it does nothing. Ports 3000 and 8080
    // without a project address make three entries: the prompt and one for each port.
    std::vector<Suggestion> suggestions{{"Use a running server…", std::nullopt}};
    if (discovery_.projectAddress) suggestions.push_back({"Project · " + *discovery_.projectAddress, discovery_.projectAddress});
    for (int port : ports) {
        std::string address = "http://localhost:" + std::to_string(port);
        suggestions.push_back({address, address});
    }
    // The same list leaves the menu alone: a scan that ends while its popup is open (the scan
    // the click on it started, as the address field lost the focus) would close it.
    if (suggestions == suggestions_ && suggestionTitles_->get_n_items() == suggestions_.size()) return;
    clearChips();
    suggestions_ = std::move(suggestions);
    std::vector<Glib::ustring> titles;
    for (const auto& suggestion : suggestions_) titles.emplace_back(suggestion.title);
    // clearChips() has lowered the flag again, so it is raised anew around the refill and the
    // return to the prompt.
    updatingSuggestions_ = true;
    suggestionTitles_->splice(0, suggestionTitles_->get_n_items(), titles);
    serverSuggestions_.set_selected(0);
    updatingSuggestions_ = false;
    // Two entries mean the prompt and at least one address; the prompt alone is not worth showing.
    serverSuggestions_.set_visible(suggestions_.size() >= 2);
}

// The range test also catches the position GTK reports for no selection, which is the largest
// unsigned value.
void WebPageTabPanel::useSuggestedServer(unsigned index) {
    if (index >= suggestions_.size() || !suggestions_[index].value) return;
    urlField_.set_text(*suggestions_[index].value);
    updatingSuggestions_ = true;
    // Back to the prompt, so that picking the same server again is a change of selection and is
    // noticed.
    serverSuggestions_.set_selected(0);
    updatingSuggestions_ = false;
    if (onValidityChange_) onValidityChange_();
}

void WebPageTabPanel::addressEditingEnded() { refreshServers(false); }

void WebPageTabPanel::reset() {
    // Outdates a scan still running. Its completion then returns early, which is why the button is
    // enabled again below.
    ++scanGeneration_;
    urlField_.set_text("");
    labelField_.set_text("");
    sizeRow_.applyPreset(1);
    scanBtn_.set_sensitive(true);
    scanStatusLabel_.set_text("");
    scanStatusLabel_.set_visible(false);
    updateError();
    // With suggestions_ empty, the next populateChips() cannot take its early return, as its list
    // holds at least the prompt; it therefore rebuilds the menu and sets its visibility again.
    clearChips();
    serverSuggestions_.set_visible(false);
}

void WebPageTabPanel::willAppear() {
    refreshServers(false);
    // By the time this runs the tab may be destroyed or out of its window, so `alive` and then the
    // root are tested before the focus is taken.
    Clock::current().schedule(Clock::Duration(0), [this, alive = lifetime_.weak()] {
        // Focusing an entry selects its text: a user already typing in it keeps what was typed.
        if (!alive || !get_root() || gtk_widget_get_focus_child(GTK_WIDGET(urlField_.gobj()))) return;
        urlField_.grab_focus();
    });
}

} // namespace vantora
