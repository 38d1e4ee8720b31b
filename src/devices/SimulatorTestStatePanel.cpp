/*
 * Builds a GTK form from an optional test state and reads the form back into a new one. The
 * constructor copies the state into the widgets and keeps no reference to it, so from then on the
 * widgets and the row list `actions_` are the only record of the edits. Every preparation step
 * enters through appendRow(), whether saved, added by hand or recorded, and a row asks to leave
 * through its `onRemove`, which leads to removeRow(). `actions_` and the `rows_` box must change
 * together, since settings() reads the steps from the list while the user sees the box.
 */
#include "devices/SimulatorTestStatePanel.hpp"

#include "devices/CaptureFormViews.hpp"
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureFailure.hpp"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>

#include <algorithm>
#include <array>

namespace vantora {

namespace {

using Action = SimulatorCaptureStep::Action;
using Theme = SimulatorTestState::Theme;

// The position here is also the position in the row's menu: the row's constructor turns an action
// into an index and step() turns the index back.
constexpr std::array<Action, 5> actionOrder{Action::tap, Action::wait, Action::type, Action::swipeUp, Action::swipeDown};
constexpr std::array<Theme, 3> themeOrder{Theme::system, Theme::light, Theme::dark};
// Runs parallel to `themeOrder`: index 1 is both "Light" and Theme::light. Reordering only one of
// the two would make settings() return a different theme from the one shown.
constexpr std::array<const char*, 3> themeTitles{"Keep device theme", "Light", "Dark"};

// What a top-level text that is neither an object nor an array gets from the reader.
constexpr const char* topLevelText = "The data isn't valid JSON: it must be an object or an array.";

// The widget is managed, so the container it is appended to keeps it alive and callers hold a
// plain pointer without deleting it.
Gtk::DropDown* dropDown(const std::vector<Glib::ustring>& titles) {
    auto* made = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(titles));
    return made;
}

void setText(Gtk::TextView& view, const std::string& text) { view.get_buffer()->set_text(text); }

} // namespace

// --- One preparation row -------------------------------------------------------------------------

StateStepRow::StateStepRow(const SimulatorCaptureStep& step) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6) {
    std::vector<Glib::ustring> titles;
    for (Action action : actionOrder) titles.emplace_back(std::string(SimulatorCaptureStep::title(action)));
    kind_ = dropDown(titles);
    kind_->set_size_request(110, -1);
    kind_->set_name("capture.state.actionKind");
    CaptureFormViews::setAccessibleLabel(*kind_, "Preparation action");
    // An action that is not in `actionOrder` leaves index 0, so the row shows it as a tap.
    guint selected = 0;
    for (guint i = 0; i < actionOrder.size(); ++i) {
        if (actionOrder[i] == step.action) selected = i;
    }
    kind_->set_selected(selected);
    value_.set_text(step.value);
    value_.set_placeholder_text("Label, {{account}} or {{data.key}}");
    value_.set_size_request(260, -1);
    value_.set_hexpand(true);
    value_.set_name("capture.state.actionValue");
    CaptureFormViews::setAccessibleLabel(value_, "Preparation action value");
    remove_.set_label("\u2212");
    remove_.set_name("capture.state.removeAction");
    // `onRemove` is looked up at each press, so the panel can set it after the row is built and
    // clear it again in useRecording().
    remove_.signal_clicked().connect([this] {
        if (onRemove) onRemove();
    });
    append(*kind_);
    append(value_);
    append(remove_);
}

SimulatorCaptureStep StateStepRow::step() const {
    // With nothing selected GTK returns its invalid position, a very large number, which the range
    // check turns into a tap.
    const guint selected = kind_->get_selected();
    const Action action = selected < actionOrder.size() ? actionOrder[selected] : Action::tap;
    return SimulatorCaptureStep{action, std::string(value_.get_text())};
}

// --- The panel ------------------------------------------------------------------------------------

SimulatorTestStatePanel::SimulatorTestStatePanel(const std::optional<SimulatorTestState>& state)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 7) {
    set_name("capture.state");
    set_size_request(520, 580);

    enabled_.set_label("Prepare a saved test state");
    enabled_.set_name("capture.state.enabled");
    enabled_.set_active(state.has_value());
    enabled_.signal_toggled().connect([this] { enabledChanged(); });

    const auto entry = [](Gtk::Entry& field, const std::string& text, const std::string& placeholder,
                          const std::string& accessible, const char* id) {
        field.set_text(text);
        field.set_placeholder_text(placeholder);
        field.set_hexpand(true);
        field.set_name(id);
        CaptureFormViews::setAccessibleLabel(field, accessible);
    };
    entry(name_, state ? state->name : "", "State name \u00b7 e.g. Recovery \u2014 Maya", "Test state name",
          "capture.state.name");
    entry(account_, state ? state->account : "", "Test account / username (optional)", "Test state account",
          "capture.state.account");
    entry(ready_, state ? state->readySelector : "", "Required ready label or accessibility ID",
          "Test state ready selector", "capture.state.ready");

    std::vector<Glib::ustring> themes(themeTitles.begin(), themeTitles.end());
    theme_ = dropDown(themes);
    theme_->set_name("capture.state.theme");
    theme_->set_halign(Gtk::Align::FILL);
    CaptureFormViews::setAccessibleLabel(*theme_, "Test state theme");
    // Without a state the loop never runs and index 0, the device's own theme, stays selected.
    guint selectedTheme = 0;
    for (guint i = 0; state && i < themeOrder.size(); ++i) {
        if (themeOrder[i] == state->theme) selectedTheme = i;
    }
    theme_->set_selected(selectedTheme);

    // The data as indented JSON with its keys in ascending order.
    JSONObject members;
    if (state) {
        for (const auto& [key, value] : state->data) members.emplace(key, JSONValue(value));
    }
    const auto dataText = JSONValue(std::move(members)).write(JSONWriteOptions::prettySorted());
    // If writing fails, the field gets an empty object, which settings() can still read.
    setText(data_, dataText ? *dataText : "{}");
    data_.set_name("capture.state.data");
    CaptureFormViews::setAccessibleLabel(data_, "Test state data JSON");

    std::string joined;
    if (state) {
        for (std::size_t i = 0; i < state->launchArguments.size(); ++i) {
            // The break goes only between arguments, so "-a" and "b" become two lines with no
            // blank line before or after; settings() splits at the same character.
            if (i) joined += '\n';
            joined += state->launchArguments[i];
        }
    }
    setText(arguments_, joined);
    arguments_.set_name("capture.state.arguments");
    CaptureFormViews::setAccessibleLabel(arguments_, "Test state launch arguments");

    rows_.set_halign(Gtk::Align::FILL);
    rows_.set_valign(Gtk::Align::START);
    auto* rowsScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    rowsScroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    rowsScroller->set_has_frame(true);
    // Equal minimum and maximum heights make a long list scroll inside the frame instead of
    // stretching the panel.
    rowsScroller->set_min_content_height(110);
    rowsScroller->set_max_content_height(110);
    rowsScroller->set_size_request(-1, 110);
    rowsScroller->set_child(rows_);
    if (state) {
        // Goes past addAction() and its row limit on purpose of completeness: a state with 35
        // steps shows all 35, and the add button then does nothing until fewer than 30 are left.
        for (const auto& step : state->preparation) appendRow(step);
    }

    record_.set_label("Record Preparation\u2026");
    record_.set_name("capture.state.recordPreparation");
    record_.signal_clicked().connect([this] {
        if (onRecord) onRecord();
    });
    add_.set_label("Add preparation action");
    add_.set_name("capture.state.addAction");
    add_.signal_clicked().connect([this] { addAction(); });
    buttons_.set_halign(Gtk::Align::START);
    buttons_.append(record_);
    buttons_.append(add_);

    const auto caption = [](const char* text) {
        return CaptureFormViews::label(text, 11, CaptureFormViews::medium, "vt-text2");
    };
    auto* help = CaptureFormViews::label(helpText, 11, CaptureFormViews::regular, "vt-text2", true);
    help->set_name("capture.state.help");

    append(enabled_);
    append(name_);
    append(account_);
    append(*theme_);
    append(*caption("Test data (JSON object)"));
    append(*CaptureFormViews::textScroller(data_, 70, 11));
    append(*caption("Optional iOS launch arguments"));
    append(*CaptureFormViews::textScroller(arguments_, 42, 11));
    append(ready_);
    append(*caption("Preparation actions"));
    append(*rowsScroller);
    append(buttons_);
    append(*help);

    // The checkbox was set before its handler was connected, so the button's first state has to be
    // applied here.
    record_.set_sensitive(enabled_.get_active());
}

SimulatorTestStatePanel::~SimulatorTestStatePanel() = default;

// Only the record button follows the checkbox. The fields stay editable and keep their contents
// while it is off.
void SimulatorTestStatePanel::enabledChanged() { record_.set_sensitive(enabled_.get_active()); }

void SimulatorTestStatePanel::addAction() {
    if (actions_.size() >= maxRows) return;
    appendRow(SimulatorCaptureStep{Action::tap, ""});
}

// Adds the row at the end of both the list and the box, which keeps their order the same.
void SimulatorTestStatePanel::appendRow(const SimulatorCaptureStep& step) {
    auto* row = Gtk::make_managed<StateStepRow>(step);
    row->set_halign(Gtk::Align::FILL);
    // The weak lifetime is tested before the panel is touched, because the row's callback could
    // outlast the panel. The row pointer serves as a key for the lookup in removeRow().
    row->onRemove = [this, alive = lifetime_.weak(), row] {
        // The row is looked up, never used blindly: it may have gone with a recording.
        if (alive) removeRow(row);
    };
    actions_.push_back(row);
    rows_.append(*row);
}

void SimulatorTestStatePanel::removeRow(StateStepRow* row) {
    auto found = std::find(actions_.begin(), actions_.end(), row);
    // A row that has already left the list is ignored, and its pointer is not dereferenced before
    // this point.
    if (found == actions_.end()) return;
    actions_.erase(found);
    // Pressed from inside the row: it stays alive until the click has been handled.
    g_object_ref(row->gobj());
    // Drops the box's reference; without the extra one taken above, the row could be destroyed
    // while its own button is still emitting the click.
    rows_.remove(*row);
    // Captures the GObject and not the panel, so the extra reference is released even if the panel
    // is gone by then.
    postToMainContextWhenIdle([object = row->gobj()] { g_object_unref(object); });
}

void SimulatorTestStatePanel::useRecording(const std::vector<SimulatorCaptureStep>& steps) {
    for (StateStepRow* row : actions_) {
        // Must come before the removal, which may destroy the row. A press that still arrives
        // afterwards finds no callback.
        row->onRemove = nullptr;
        rows_.remove(*row);
    }
    actions_.clear();
    for (const auto& step : steps) appendRow(step);
}

std::optional<SimulatorTestState> SimulatorTestStatePanel::settings() const {
    // Returns before anything is read, so unreadable data in a switched-off form raises no error.
    if (!enabled_.get_active()) return std::nullopt;

    auto parsed = JSONValue::parse(CaptureFormViews::text(data_));
    if (!parsed) throw SimulatorCaptureFailure(parsed.error().description);
    // Tells two mistakes apart: 42 gets the top-level text, while [1] is valid JSON of the wrong
    // shape and gets the next message.
    if (!parsed->isObject() && !parsed->isArray()) throw SimulatorCaptureFailure(topLevelText);
    if (!parsed->isObject()) throw SimulatorCaptureFailure(dataShapeText);
    SimulatorTestState state;
    for (const auto& [key, value] : *parsed->asObject()) {
        // A value of another type is refused, not converted: {"n": 1} fails, {"n": "1"} passes,
        // and {} gives a state without data.
        const std::string* text = value.asString();
        if (!text) throw SimulatorCaptureFailure(dataShapeText);
        state.data.emplace(key, *text);
    }

    state.name = trimmed(std::string(name_.get_text()));
    // Kept exactly as typed, unlike the name and the ready selector, which are trimmed.
    state.account = std::string(account_.get_text());
    const guint theme = theme_->get_selected();
    state.theme = theme < themeOrder.size() ? themeOrder[theme] : Theme::system;

    const std::string arguments = CaptureFormViews::text(arguments_);
    // For "a", an empty line and "b" the starts are 0, 2 and 3: "a" is kept, the empty line
    // skipped, and "b" ends the loop because no further break is found. Lines are not trimmed, so
    // spaces belong to the argument.
    for (std::size_t start = 0; start <= arguments.size();) {
        const auto end = arguments.find('\n', start);
        const std::string line = arguments.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) state.launchArguments.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const StateStepRow* row : actions_) state.preparation.push_back(row->step());
    state.readySelector = trimmed(std::string(ready_.get_text()));

    // Needs the complete state, so every field has to be filled in before this call.
    state.validate();
    // The placeholders must expand; the state keeps them as typed.
    (void)state.expand(state.readySelector);
    for (const auto& step : state.preparation) (void)state.expand(step.value);
    for (const auto& argument : state.launchArguments) (void)state.expand(argument);
    return state;
}

} // namespace vantora
