/*
 * Builds the recipe editor's controls and turns them back into a recipe through recipe(), which
 * throws when they don't add up. The constructor lays out the controls, adds the saved steps and
 * starts discoverDevices(); the device list then leads into loadApps(), which fills the app menu,
 * restores the saved choice and reports the panel usable. Changing the platform restarts that
 * chain from the top, while changing the device restarts it at loadApps(). loading_ makes recipe()
 * refuse while the lists are not ready, and filling_ keeps menu refills from looking like user
 * choices. Recording hands a step-less recipe to a window made by the installed factory and takes
 * the recorded steps back in a completion.
 */
#include "capture/SimulatorCapturePanel.hpp"

#include "devices/CaptureErrors.hpp"
#include "devices/DeviceTools.hpp"
#include "capture/CaptureHooks.hpp"
#include "capture/CaptureStyle.hpp"
#include "capture/SimulatorCaptureUI.hpp"
#include "devices/SimulatorBuildPanel.hpp"
#include "devices/SimulatorTestStatePanel.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Defaults.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/AddFrameForm.hpp"

#include <gtk/gtk.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace vantora {


namespace {

// What a drop-down reports when nothing is selected. It is the largest guint, so a plain `index <
// size` test also rejects it.
constexpr guint none = GTK_INVALID_LIST_POSITION;

// The order is the menu order: StepRow turns an action into its position here and a menu index
// back into the action, so index 2 is `type` in both directions.
const std::vector<SimulatorCaptureStep::Action> allActions = {
    SimulatorCaptureStep::Action::tap, SimulatorCaptureStep::Action::wait, SimulatorCaptureStep::Action::type,
    SimulatorCaptureStep::Action::swipeUp, SimulatorCaptureStep::Action::swipeDown};

const char* const currentScreen = "Current screen (no app actions)";
const char* const dot = " \u00b7 ";

std::string deviceTitle(const SimulatorDevice& device) {
    std::string title = device.name + dot + device.runtime;
    if (device.booted) title += std::string(dot) + "Running";
    return title;
}

// Decides where setControlsEnabled() stops descending. Check buttons are listed separately because
// in GTK 4 they do not derive from Gtk::Button.
bool isControl(Gtk::Widget& widget) {
    return dynamic_cast<Gtk::Button*>(&widget) || dynamic_cast<Gtk::CheckButton*>(&widget) ||
           dynamic_cast<Gtk::DropDown*>(&widget) || dynamic_cast<Gtk::Entry*>(&widget) ||
           dynamic_cast<Gtk::TextView*>(&widget);
}

} // namespace

// --- StepRow ---------------------------------------------------------------------------------

SimulatorCapturePanel::StepRow::StepRow(const SimulatorCaptureRecipe::Step& step)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6) {
    std::vector<Glib::ustring> titles;
    for (auto action : allActions) titles.emplace_back(std::string(SimulatorCaptureStep::title(action)));
    actionPopup_.set_model(Gtk::StringList::create(titles));
    const auto found = std::find(allActions.begin(), allActions.end(), step.action);
    // An action that is not in the list shows as entry 0, tap.
    actionPopup_.set_selected(found == allActions.end() ? 0 : static_cast<guint>(found - allActions.begin()));
    actionPopup_.set_size_request(110, -1);
    Accessibility::setLabel(actionPopup_, "Screen action");
    value_.set_text(step.value);
    value_.set_placeholder_text("Label or accessibility identifier");
    value_.set_size_request(260, -1);
    value_.set_hexpand(true);
    Accessibility::setLabel(value_, "Screen action value");
    remove_.set_label("\u2212");
    Accessibility::setLabel(remove_, "Remove screen action");
    remove_.signal_clicked().connect([this] {
        if (onRemove) onRemove();
    });
    append(actionPopup_);
    append(value_);
    append(remove_);
}

SimulatorCaptureRecipe::Step SimulatorCapturePanel::StepRow::step() const {
    const guint index = actionPopup_.get_selected();
    SimulatorCaptureRecipe::Step result;
    // With nothing selected the index is past the end, and the row reads as a tap.
    result.action = index < allActions.size() ? allActions[index] : SimulatorCaptureStep::Action::tap;
    result.value = value_.get_text();
    return result;
}

// --- The panel -------------------------------------------------------------------------------

SimulatorCapturePanel::SimulatorCapturePanel(std::optional<SimulatorCaptureRecipe> recipe, SimulatorCapture& service)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 7), service_(service) {
    installCaptureStyle();
    set_name("capture.panel");
    // Kept unchanged for the panel's life, so the saved device and app can be restored again when
    // the user switches to the other platform and back.
    saved_ = recipe;
    testState_ = recipe ? recipe->testState : std::nullopt;
    buildLayout(recipe);
    if (recipe) {
        for (const auto& step : recipe->steps) appendStep(step);
    }
    // Runs last because it reads the platform that buildLayout() selected. onValidityChange can
    // only be set after construction, so the report(false) made directly by this call reaches
    // nobody.
    discoverDevices();
}

SimulatorCapturePanel::~SimulatorCapturePanel() {
    if (discovery_) discovery_->cancel();
}

void SimulatorCapturePanel::buildLayout(const std::optional<SimulatorCaptureRecipe>& recipe) {
    set_size_request(520, -1);
    set_halign(Gtk::Align::FILL);
    auto leading = [](Gtk::Widget& widget) { widget.set_halign(Gtk::Align::START); };

    // A popup over a list of its own, named for the tests and for assistive technologies.
    auto addPopup = [this](Gtk::DropDown& popup, Glib::RefPtr<Gtk::StringList>& items, std::vector<Glib::ustring> texts,
                           const char* name, const char* label) {
        // The model is handed back through `items` so that setMenuItems() can later replace its
        // entries in place instead of installing a new model.
        items = Gtk::StringList::create(texts);
        popup.set_model(items);
        popup.set_name(name);
        Accessibility::setLabel(popup, label);
        append(popup);
    };
    // platform() relies on this order: index 1 is Android.
    addPopup(platformPopup_, platformItems_, {"iOS Simulator", "Android Emulator"}, "capture.platform", "Capture platform");
    // Without a recipe the panel starts where capture can work: Android when Xcode is missing.
    const bool android = recipe ? recipe->platform == SimulatorCapturePlatform::android : !DeviceTools::hasXcode();
    platformPopup_.set_selected(android ? 1 : 0);

    sdkButton_.set_name("capture.chooseSDK");
    sdkButton_.set_visible(platform() == SimulatorCapturePlatform::android);
    leading(sdkButton_);
    append(sdkButton_);

    append(*makeFieldLabel("Device"));
    addPopup(devicePopup_, deviceItems_, {}, "capture.device", "Capture simulator");

    startDevice_.set_name("capture.startDevice");
    startDevice_.set_visible(false);
    leading(startDevice_);
    append(startDevice_);

    append(*makeFieldLabel("App"));
    addPopup(appPopup_, appItems_, {}, "capture.app", "Capture app");

    buildPanel_ = Gtk::make_managed<SimulatorBuildPanel>(recipe);
    // Without a recipe the build section has no platform to start from, so it is given the one
    // chosen above.
    if (!recipe) buildPanel_->setPlatform(platform());
    buildPanel_->set_halign(Gtk::Align::FILL);
    append(*buildPanel_);

    auto* stateRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    stateButton_.set_name("capture.testState");
    stateSummary_.set_text(testState_ ? "State: " + testState_->name : "Existing app state");
    stateSummary_.set_ellipsize(Pango::EllipsizeMode::END);
    stateSummary_.set_xalign(0);
    stateSummary_.set_hexpand(true);
    stateSummary_.add_css_class("vt-capture-secondary");
    stateSummary_.set_name("capture.stateSummary");
    stateRow->append(stateButton_);
    stateRow->append(stateSummary_);
    append(*stateRow);

    restart_.set_active(recipe && recipe->restartApp);
    restart_.set_name("capture.restart");
    leading(restart_);
    append(restart_);

    link_.set_placeholder_text("Optional: myapp://screen");
    link_.set_text(recipe && recipe->deeplink ? *recipe->deeplink : "");
    link_.set_name("capture.deeplink");
    Accessibility::setLabel(link_, "Capture deeplink");
    append(link_);

    append(*makeFieldLabel("Screen actions (in order)"));
    rows_.set_margin(6);
    rows_.set_valign(Gtk::Align::START);
    rowsScroll_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    rowsScroll_.set_size_request(-1, 130);
    rowsScroll_.set_has_frame(true);
    rowsScroll_.set_child(rows_);
    rowsScroll_.set_name("capture.rows");
    append(rowsScroll_);

    auto* actionsRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    recordButton_.set_name("capture.recordActions");
    // Stays off until appChanged() finds that a recording could start.
    recordButton_.set_sensitive(false);
    addAction_.set_name("capture.addAction");
    actionsRow->append(recordButton_);
    actionsRow->append(addAction_);
    append(*actionsRow);

    status_.set_text("Finding devices\u2026");
    status_.set_wrap(true);
    status_.set_max_width_chars(60);
    status_.set_xalign(0);
    status_.set_selectable(true);
    status_.add_css_class("vt-capture-secondary");
    status_.set_name("capture.status");
    append(status_);

    auto* intro = Gtk::make_managed<Gtk::Label>(introduction);
    intro->set_wrap(true);
    intro->set_max_width_chars(60);
    intro->set_xalign(0);
    intro->add_css_class("vt-capture-secondary");
    append(*intro);

    // The handlers are connected after the controls have their first values, so setting those does
    // not start a discovery. The weak lifetime also covers changes signalled during destruction:
    // lifetime_ is declared last and so is destroyed before the other members.
    auto alive = lifetime_.weak();
    platformPopup_.property_selected().signal_changed().connect([this, alive] {
        if (alive && !filling_) platformChanged();
    });
    devicePopup_.property_selected().signal_changed().connect([this, alive] {
        if (alive && !filling_) deviceChanged();
    });
    appPopup_.property_selected().signal_changed().connect([this, alive] {
        if (alive && !filling_) appChanged();
    });
    // Switching the build on or off decides whether the app menu counts at all, so both the
    // enabled controls and the validity have to be worked out again.
    buildPanel_->onChange = [this, alive] {
        if (!alive) return;
        appChanged();
        reportTrialReadBack();
    };
    sdkButton_.signal_clicked().connect([this] { chooseSDK(); });
    startDevice_.signal_clicked().connect([this] { bootSelectedDevice(); });
    stateButton_.signal_clicked().connect([this] { editTestState(); });
    recordButton_.signal_clicked().connect([this] { recordActions(); });
    addAction_.signal_clicked().connect([this] { addStep(); });
}

SimulatorCapturePlatform SimulatorCapturePanel::platform() const {
    return platformPopup_.get_selected() == 1 ? SimulatorCapturePlatform::android : SimulatorCapturePlatform::iOS;
}

bool SimulatorCapturePanel::buildOn() const { return buildPanel_ && buildPanel_->isEnabled(); }

// Gives an index only when it fits devices_. During a discovery the menu is already empty while
// devices_ still holds the previous list, and the result is then empty.
std::optional<std::size_t> SimulatorCapturePanel::selectedDeviceIndex() const {
    const guint index = devicePopup_.get_selected();
    if (index == none || index >= devices_.size()) return std::nullopt;
    return index;
}

// --- Read-back and enabling ------------------------------------------------------------------

SimulatorCaptureRecipe SimulatorCapturePanel::recipe(bool ignoringActions) const {
    const auto deviceIndex = selectedDeviceIndex();
    // After a failed discovery loading_ is still true (see show()), so this also refuses a recipe
    // then.
    if (loading_ || !deviceIndex) throw SimulatorCapture::failure("Choose an available simulator.");
    const auto& device = devices_[*deviceIndex];
    const guint appIndex = appPopup_.get_selected();
    // No selection differs from "Current screen": loadApps() leaves the menu unselected when the
    // saved app is missing, and the user must then choose instead of silently capturing something
    // else.
    if (!buildOn() && appIndex == none) throw SimulatorCapture::failure("Choose an installed app or Current screen.");

    SimulatorCaptureRecipe result;
    result.deviceID = device.id;
    result.deviceName = device.name;
    if (buildOn()) {
        result.appBundleID = buildPanel_->appID();
    } else if (appIndex != none && appIndex >= 1 && appIndex - 1 < apps_.size()) {
        // Entry 0 is "Current screen", so the apps are shifted by one: menu index 3 means
        // apps_[2]. For index 0 the bundle id stays empty.
        result.appBundleID = apps_[appIndex - 1].id;
    }
    const std::string deeplink = trimmed(std::string(link_.get_text()));
    if (!deeplink.empty()) result.deeplink = deeplink;
    // Without an app there is nothing to restart, so the recipe says false even if the box is
    // still ticked.
    result.restartApp = !result.appBundleID.empty() && restart_.get_active();
    if (!ignoringActions) {
        for (const StepRow* row : steps_) result.steps.push_back(row->step());
    }
    result.platform = platform();
    result.build = buildPanel_->settings();
    result.testState = testState_;
    // Comes last so that it checks the finished recipe; its error passes on to the caller.
    result.validate();
    return result;
}

void SimulatorCapturePanel::appChanged() {
    // With the build on, the app id comes from the build section, so the menu is switched off.
    appPopup_.set_sensitive(!loading_ && !buildOn());
    const guint appIndex = appPopup_.get_selected();
    const bool appChosen = appIndex != none && appIndex >= 1;
    restart_.set_sensitive(buildOn() || appChosen);
    // The cheap conditions come first; the trial read-back below runs only when an app is chosen
    // or built, no recording window is open and a recording window factory is installed.
    bool canRecord = !loading_ && (buildOn() || appChosen) && !recordingWindow_ &&
                     static_cast<bool>(CaptureHooks::recordingWindowFactory());
    if (canRecord) {
        // Reads back without the steps because a recording replaces them: an invalid step must not
        // stop the user from recording new ones.
        try {
            (void)recipe(true);
        } catch (...) {
            canRecord = false;
        }
    }
    recordButton_.set_sensitive(canRecord);
}

void SimulatorCapturePanel::report(bool valid) {
    if (onValidityChange) onValidityChange(valid);
}

void SimulatorCapturePanel::reportTrialReadBack() {
    bool valid = true;
    // The recipe is thrown away; only whether reading it back throws matters here, and the error
    // text is not shown.
    try {
        (void)recipe(false);
    } catch (...) {
        valid = false;
    }
    report(valid);
}

void SimulatorCapturePanel::show(const std::string& message) {
    // Set even though no work may be running: it keeps recipe() refusing until a later discovery
    // or app load succeeds. idle_, not loading_, tells whether a task is under way.
    loading_ = true;
    status_.set_text(message);
    report(false);
}

// --- Screen-action rows ----------------------------------------------------------------------

void SimulatorCapturePanel::appendStep(const SimulatorCaptureRecipe::Step& step) {
    auto* row = Gtk::make_managed<StepRow>(step);
    row->set_hexpand(true);
    auto alive = lifetime_.weak();
    row->onRemove = [this, alive, row] {
        if (alive) removeStep(row);
    };
    // steps_ and rows_ must keep the same rows in the same order, since recipe() reads the order
    // of the actions from steps_.
    steps_.push_back(row);
    rows_.append(*row);
}

void SimulatorCapturePanel::removeStep(StepRow* row) {
    const auto it = std::find(steps_.begin(), steps_.end(), row);
    if (it == steps_.end()) return;
    // The pointer leaves steps_ before the row leaves its box, because the box owns the managed
    // row and steps_ must not keep a pointer to a deleted one.
    steps_.erase(it);
    rows_.remove(*row);
}

void SimulatorCapturePanel::addStep() {
    // At the limit the click does nothing.
    if (steps_.size() >= SimulatorCaptureRecipe::maxSteps) return;
    appendStep({SimulatorCaptureStep::Action::tap, ""});
}

// --- Discovery, app loading, device start ----------------------------------------------------

void SimulatorCapturePanel::cancelDiscovery() {
    if (discovery_) discovery_->cancel();
}

void SimulatorCapturePanel::run(std::function<Task<void>(Lifetime::Weak, CancellationToken)> task) {
    cancelDiscovery();
    discovery_ = std::make_unique<CancellationSource>();
    // The number tells the newest task from older ones that are still winding down. If task 2
    // replaces task 1, task 1 ends while tasksStarted_ is 2, so idle_ stays false until task 2
    // ends.
    const std::uint64_t number = ++tasksStarted_;
    idle_ = false;
    // `task` is a plain function that returns the coroutine, so it may go away when run() returns.
    // For that to hold, the coroutines must go on taking their arguments by value, as they do now.
    spawn(task(lifetime_.weak(), discovery_->token()), [this, alive = lifetime_.weak(), number](std::exception_ptr) {
        if (alive && number == tasksStarted_) idle_ = true;
    });
}

void SimulatorCapturePanel::setMenuItems(Gtk::DropDown& popup, const Glib::RefPtr<Gtk::StringList>& items,
                                         const std::vector<Glib::ustring>& titles) {
    // Both the splice and the new selection can signal a change; without the flag, filling the
    // device menu would start another app load.
    filling_ = true;
    items->splice(0, items->get_n_items(), titles);
    popup.set_selected(titles.empty() ? none : 0);
    filling_ = false;
}

void SimulatorCapturePanel::fillDevices() {
    std::vector<Glib::ustring> titles;
    for (const auto& device : devices_) titles.emplace_back(deviceTitle(device));
    setMenuItems(devicePopup_, deviceItems_, titles);
}

bool SimulatorCapturePanel::goesOn(const CancellationToken& token, const std::exception_ptr& error) {
    // Cancellation is tested before the error: a newer task may already own the status line, so a
    // cancelled one ends silently even if its call also failed.
    if (token.isCancelled() || isCancellation(error)) return false;
    if (!error) return true;
    show(captureErrorDescription(error));
    return false;
}

bool SimulatorCapturePanel::selectDevice(const std::string& id) {
    // An unknown id clears the selection on purpose, since fillDevices() has just selected the
    // first device and that one must not stand in for the missing one.
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const auto& device) { return device.id == id; });
    filling_ = true;
    devicePopup_.set_selected(found == devices_.end() ? none : static_cast<guint>(found - devices_.begin()));
    filling_ = false;
    return found != devices_.end();
}

void SimulatorCapturePanel::discoverDevices() {
    cancelDiscovery();
    loading_ = true;
    report(false);
    setMenuItems(devicePopup_, deviceItems_, {});
    setMenuItems(appPopup_, appItems_, {});
    // Read once here, so the reply is matched against the platform that was asked for.
    const auto current = platform();
    run([this, current](Lifetime::Weak alive, CancellationToken token) { return discoveryTask(alive, token, current); });
}

Task<void> SimulatorCapturePanel::discoveryTask(Lifetime::Weak alive, CancellationToken token,
                                                SimulatorCapturePlatform forPlatform) {
    std::vector<SimulatorCapture::Device> listed;
    std::exception_ptr error;
    try {
        listed = co_await service_.devices(forPlatform, token);
    } catch (...) {
        error = std::current_exception();
    }
    // The lifetime has to be tested first, because goesOn() is a member call that may write to the
    // controls. For the same reason the exception is only stored in the handler above.
    if (!alive || !goesOn(token, error)) co_return;
    devices_ = std::move(listed);
    fillDevices();
    // A saved device id means something only on the recipe's own platform; on the other one the
    // first device stays selected.
    if (saved_ && saved_->platform == forPlatform) {
        if (!selectDevice(saved_->deviceID)) {
            status_.set_text("Saved simulator is unavailable. Choose a replacement.");
            // The task ends with no device selected, so recipe() still throws. Choosing a device
            // runs loadApps() through deviceChanged().
            loading_ = false;
            report(false);
            co_return;
        }
    }
    // Awaited inside the same task, so it shares the token and the panel does not count as idle in
    // between.
    co_await loadApps(alive, token);
}

Task<void> SimulatorCapturePanel::loadApps(Lifetime::Weak alive, CancellationToken token) {
    const auto deviceIndex = selectedDeviceIndex();
    if (!deviceIndex) {
        show(platform() == SimulatorCapturePlatform::android ? "No Android emulators found. Create an AVD in Android Studio."
                                                             : "No iOS simulators found. Create one in Xcode.");
        co_return;
    }
    loading_ = true;
    report(false);
    appPopup_.set_sensitive(false);
    // Menu and apps_ are cut back together; a leftover app on either side would break the shift by
    // one that recipe() relies on.
    setMenuItems(appPopup_, appItems_, {currentScreen});
    apps_.clear();
    // A copy, because devices_ can be replaced or destroyed while the call below is waiting.
    const SimulatorCapture::Device device = devices_[*deviceIndex];
    startDevice_.set_visible(!device.booted);
    if (!device.booted) startDevice_.set_sensitive(true);

    std::vector<SimulatorCapture::App> listed;
    // A device that is not running is not asked for its apps, which leaves "Current screen" as the
    // only entry.
    if (device.booted) {
        std::exception_ptr error;
        try {
            listed = co_await service_.apps(device.id, device.platform, token);
        } catch (...) {
            error = std::current_exception();
        }
        if (!alive || !goesOn(token, error)) co_return;
    }
    if (!alive || token.isCancelled()) co_return;
    apps_ = std::move(listed);
    std::vector<Glib::ustring> titles{currentScreen};
    for (const auto& app : apps_) titles.emplace_back(app.name + dot + app.id);
    setMenuItems(appPopup_, appItems_, titles);
    const bool fromSaved = saved_ && saved_->platform == platform();
    if (fromSaved) {
        const auto found = std::find_if(apps_.begin(), apps_.end(), [&](const auto& app) { return app.id == saved_->appBundleID; });
        if (found != apps_.end()) {
            filling_ = true;
            // Plus one for "Current screen": the app at apps_[0] is menu entry 1.
            appPopup_.set_selected(static_cast<guint>(found - apps_.begin()) + 1);
            filling_ = false;
        }
    }
    loading_ = false;
    appPopup_.set_sensitive(true);
    status_.set_text(device.booted ? "Ready. Your frame keeps its size, comments and links."
                                   : "Start this simulator to choose an app, or capture its current screen.");
    // Applies only to the saved device. On another device a missing app leaves "Current screen"
    // selected, while here the selection is cleared so that the saved app is not dropped
    // unnoticed. For a device that is off, apps_ is empty and this holds too.
    if (!buildOn() && fromSaved && !saved_->appBundleID.empty() && saved_->deviceID == device.id &&
        std::none_of(apps_.begin(), apps_.end(), [&](const auto& app) { return app.id == saved_->appBundleID; })) {
        filling_ = true;
        appPopup_.set_selected(none);
        filling_ = false;
        status_.set_text(device.booted ? "Saved app is not installed. Choose another app, or Current screen."
                                       : "Start this simulator to restore the saved app recipe.");
    }
    if (buildOn()) status_.set_text("Ready. The source app will be built and installed before capture.");
    report(true);
    // Follows the unconditional enabling of the app menu above and switches it off again when the
    // build is on.
    appChanged();
}

void SimulatorCapturePanel::platformChanged() {
    sdkButton_.set_visible(platform() == SimulatorCapturePlatform::android);
    buildPanel_->setPlatform(platform());
    discoverDevices();
}

void SimulatorCapturePanel::deviceChanged() {
    run([this](Lifetime::Weak alive, CancellationToken token) { return loadApps(alive, token); });
}

void SimulatorCapturePanel::bootSelectedDevice() {
    const auto deviceIndex = selectedDeviceIndex();
    if (!deviceIndex) return;
    startDevice_.set_sensitive(false);
    status_.set_text("Starting simulator\u2026");
    loading_ = true;
    report(false);
    cancelDiscovery();
    // The id is kept rather than the index, because startTask() fetches a new list in which the
    // device may have another position.
    const std::string id = devices_[*deviceIndex].id;
    const auto current = platform();
    run([this, id, current](Lifetime::Weak alive, CancellationToken token) { return startTask(alive, token, id, current); });
}

Task<void> SimulatorCapturePanel::startTask(Lifetime::Weak alive, CancellationToken token, std::string id,
                                            SimulatorCapturePlatform forPlatform) {
    std::vector<SimulatorCapture::Device> listed;
    std::exception_ptr error;
    try {
        co_await service_.startDevice(id, forPlatform, token);
        // Listed again because the old entry still says the device is not running, and loadApps()
        // decides by that flag.
        listed = co_await service_.devices(forPlatform, token);
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive || !goesOn(token, error)) co_return;
    devices_ = std::move(listed);
    fillDevices();
    // fillDevices() selected the first device, so the started one has to be selected again before
    // its apps are loaded.
    selectDevice(id);
    co_await loadApps(alive, token);
}

void SimulatorCapturePanel::chooseSDK() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    OpenPanelSpec spec;
    spec.title = "Choose the Android SDK folder containing platform-tools/adb.";
    spec.canChooseDirectories = true;
    Sheets::shared().beginOpenPanel(window, spec, [this, alive = lifetime_.weak()](std::optional<std::vector<std::string>> paths) {
        if (!alive || !paths || paths->empty()) return;
        const std::filesystem::path folder = paths->front();
        const auto adb = folder / "platform-tools" / "adb";
        // With an error code, a path that cannot be read counts as "not a file" instead of
        // throwing out of the callback.
        std::error_code error;
        if (std::filesystem::is_regular_file(adb, error) && ::access(adb.c_str(), X_OK) == 0) {
            Defaults::standard().set("vantora.androidSDKPath", folder.string());
            discoverDevices();
        } else {
            show("This folder does not contain platform-tools/adb.");
        }
    });
}

// --- Test state and recording ----------------------------------------------------------------

void SimulatorCapturePanel::takeTestState(std::optional<SimulatorTestState> state) {
    testState_ = std::move(state);
    stateSummary_.set_text(testState_ ? "State: " + testState_->name : "Existing app state");
    // The test state is part of the recipe in both read-backs, so it can change the validity as
    // well as whether recording is possible.
    reportTrialReadBack();
    appChanged();
}

void SimulatorCapturePanel::editTestState() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    auto* editor = Gtk::make_managed<SimulatorTestStatePanel>(testState_);
    // The editor lives as long as its alert (which keeps it until the completion has run).
    auto editorAlive = std::make_shared<bool>(true);
    editor->signal_destroy().connect([editorAlive] { *editorAlive = false; });
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = "Test State";
    spec.informativeText = "Prepare account, data and appearance before opening this screen.";
    spec.accessory = editor;
    spec.buttons = {AlertButton{"Use State"}, AlertButton{"Cancel"}};
    auto alive = lifetime_.weak();
    auto session = Sheets::shared().beginSheet(*window, std::move(spec), [this, alive, editor](AlertResponse response) {
        if (!alive || response != alertFirstButtonReturn) return;
        std::optional<SimulatorTestState> state;
        try {
            state = editor->settings();
        } catch (...) {
            // On an error the previous test state stays. The message goes to the panel's window,
            // since the alert has already been answered.
            if (auto* shown = dynamic_cast<Gtk::Window*>(get_root())) SimulatorCaptureUI::presentError(std::current_exception(), *shown);
            return;
        }
        takeTestState(std::move(state));
    });
    // Weak because onRecord is stored in the editor, which the alert holds: a strong pointer there
    // would let the two keep each other alive.
    const std::weak_ptr<AlertSession> sheet = session;
    editor->record().set_sensitive(static_cast<bool>(CaptureHooks::recordingWindowFactory()));
    editor->onRecord = [this, alive, editor, editorAlive, sheet] {
        auto shown = sheet.lock();
        if (!alive || !*editorAlive || !shown || !shown->isActive() || recordingWindow_) return;
        // The alert's own window (the panel's when the alert has none of its own).
        auto* alertWindow = dynamic_cast<Gtk::Window*>(editor->get_root());
        if (!alertWindow) alertWindow = dynamic_cast<Gtk::Window*>(get_root());
        SimulatorCaptureRecipe base;
        try {
            // Takes the device and app chosen in the panel, without its steps.
            base = recipe(true);
        } catch (...) {
            if (alertWindow) SimulatorCaptureUI::presentError(std::current_exception(), *alertWindow);
            return;
        }
        // The recorded steps are to bring about the state themselves, so the recording starts from
        // a restarted app with neither the panel's deeplink nor an earlier test state applied.
        base.restartApp = true;
        base.deeplink.reset();
        base.testState.reset();
        const auto& factory = CaptureHooks::recordingWindowFactory();
        if (!factory) return;
        // Buttons 0 and 1 are "Use State" and "Cancel", so neither can be clicked to answer the
        // alert during a recording. It holds weak or checked references because it may run after
        // the alert is gone.
        auto lock = [editor, editorAlive, sheet](bool enabled) {
            if (auto alert = sheet.lock()) {
                alert->setButtonEnabled(0, enabled);
                alert->setButtonEnabled(1, enabled);
            }
            if (*editorAlive) editor->record().set_sensitive(enabled);
        };
        lock(false);
        auto recording = factory(base, service_, [this, alive, editor, editorAlive, lock](std::optional<SimulatorCaptureRecipe> recorded) {
            // Panel and editor are checked separately, as either can be gone when the recording
            // ends. Without a recorded recipe the editor keeps its steps.
            if (alive) recordingWindow_.reset();
            if (recorded && *editorAlive) editor->useRecording(recorded->steps);
            lock(true);
        });
        if (!recording) {
            lock(true);
            return;
        }
        // Stored before start(), so that a completion running inside start() would still find the
        // window to clear.
        recordingWindow_ = recording;
        recording->start(alertWindow);
    };
}

void SimulatorCapturePanel::setControlsEnabled(Gtk::Widget& widget, bool enabled) {
    // Walks the widget tree and sets only real controls, leaving their inner children alone.
    // Enabling turns on even those that should be off, such as the app menu during a build, so
    // callers run appChanged() afterwards.
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (isControl(*child)) {
            child->set_sensitive(enabled);
        } else {
            setControlsEnabled(*child, enabled);
        }
    }
}

void SimulatorCapturePanel::recordActions() {
    if (recordingWindow_) return;
    SimulatorCaptureRecipe base;
    try {
        base = recipe(true);
        if (base.appBundleID.empty()) throw SimulatorCapture::failure("Choose an installed app before recording.");
    } catch (...) {
        status_.set_text(captureErrorDescription(std::current_exception()));
        return;
    }
    const auto& factory = CaptureHooks::recordingWindowFactory();
    if (!factory) return;
    setControlsEnabled(*this, false);
    // Tells the sheet that no recipe is on offer while the controls are locked.
    report(false);
    auto window = factory(base, service_, [this, alive = lifetime_.weak()](std::optional<SimulatorCaptureRecipe> recorded) {
        if (!alive) return;
        if (recorded) {
            // A recording replaces the existing rows instead of adding to them; when none comes
            // back, the rows stay as they were.
            for (StepRow* row : steps_) rows_.remove(*row);
            steps_.clear();
            for (const auto& step : recorded->steps) appendStep(step);
        }
        // Cleared before appChanged(), which keeps the record button off as long as a recording
        // window is set.
        recordingWindow_.reset();
        setControlsEnabled(*this, true);
        appChanged();
        reportTrialReadBack();
    });
    // No window was made, so the lock and the validity report from above are undone here.
    if (!window) {
        setControlsEnabled(*this, true);
        appChanged();
        reportTrialReadBack();
        return;
    }
    recordingWindow_ = window;
    window->start(dynamic_cast<Gtk::Window*>(get_root()));
}

} // namespace vantora
