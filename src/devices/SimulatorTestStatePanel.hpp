#pragma once
// The editor of a recipe's test state, shown by the capture panel in its "Test State" sheet:
// whether the recipe has a state at all, its name, account, device theme, test data (a JSON
// object of strings), launch arguments (one per line), ready label and preparation actions,
// which can also be recorded on a device ("Record Preparation…" calls the host's `onRecord`;
// the host hands the recorded steps back through `useRecording`). `settings()` turns the
// contents into a validated state. Main thread only.

#include "model/SimulatorCaptureStep.hpp"
#include "model/SimulatorTestState.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

// One preparation action: its kind, its value and a remove button.
class StateStepRow : public Gtk::Box {
public:
    explicit StateStepRow(const SimulatorCaptureStep& step);

    SimulatorCaptureStep step() const;
    Gtk::DropDown& kind() { return *kind_; }
    Gtk::Entry& value() { return value_; }
    Gtk::Button& removeButton() { return remove_; }

    // Set by the panel; called when the remove button is pressed.
    std::function<void()> onRemove;

private:
    Gtk::DropDown* kind_ = nullptr;
    Gtk::Entry value_;
    Gtk::Button remove_;
};

class SimulatorTestStatePanel : public Gtk::Box {
public:
    static constexpr int maxRows = 30;
    static constexpr const char* dataShapeText = "Test data must be a JSON object with string values.";
    static constexpr const char* helpText =
        "Preparation runs before screen actions. Use {{account}} and {{data.key}} in action values. Data JSON "
        "contains string values. Launch arguments use one argument per line (iOS); test context is also passed as "
        "VANTORA_TEST_* environment values / Android intent extras. Use test data, not passwords. Device theme is "
        "restored when capture or live preview ends.";

    explicit SimulatorTestStatePanel(const std::optional<SimulatorTestState>& state = std::nullopt);
    ~SimulatorTestStatePanel() override;

    // The edited state; nothing when the checkbox is off. Throws SimulatorCaptureFailure with
    // the first broken rule (an unreadable data text gives the JSON reader's description).
    std::optional<SimulatorTestState> settings() const;
    // Replaces the preparation rows with the recorded steps (no limit here).
    void useRecording(const std::vector<SimulatorCaptureStep>& steps);
    // Called by "Record Preparation…"; set by the host.
    std::function<void()> onRecord;

    // The controls (for the host and for tests).
    Gtk::CheckButton& enabled() { return enabled_; }
    Gtk::Entry& name() { return name_; }
    Gtk::Entry& account() { return account_; }
    Gtk::Entry& ready() { return ready_; }
    Gtk::DropDown& theme() { return *theme_; }
    Gtk::TextView& data() { return data_; }
    Gtk::TextView& arguments() { return arguments_; }
    Gtk::Box& rows() { return rows_; }
    const std::vector<StateStepRow*>& actions() const { return actions_; }
    Gtk::Button& record() { return record_; }
    Gtk::Button& addButton() { return add_; }

    // The add button's action: one more tap row, unless there are 30 already.
    void addAction();

private:
    void appendRow(const SimulatorCaptureStep& step);
    void removeRow(StateStepRow* row);
    void enabledChanged();

    Gtk::CheckButton enabled_;
    Gtk::Entry name_;
    Gtk::Entry account_;
    Gtk::Entry ready_;
    Gtk::DropDown* theme_ = nullptr;
    Gtk::TextView data_;
    Gtk::TextView arguments_;
    Gtk::Box rows_{Gtk::Orientation::VERTICAL, 5};
    std::vector<StateStepRow*> actions_;  // the rows in `rows_`, in order (owned by the stack)
    Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button record_;
    Gtk::Button add_;
    Lifetime lifetime_;  // last: a removed row's release checks it
};

} // namespace vantora
