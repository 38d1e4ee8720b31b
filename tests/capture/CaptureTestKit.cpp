/*
 * Builds canned answers for the command-line tools that device capture runs, and offers helpers
 * for working with the capture panel, alert sheets and sample frames. Each answer is a JSON rule
 * holding a tool, its arguments and the text it prints; tests collect rules in an array and hand
 * them to FakeDeviceTools. The device and app names in the rules match those in the sample recipe,
 * so a capture made from that recipe finds its simulator. The widget helpers search live GTK
 * widgets by name and return null or an empty string when nothing fits.
 */
#include "CaptureTestKit.hpp"

#include "devices/CaptureErrors.hpp"
#include "model/JSONValue.hpp"

#include <gtkmm/stringobject.h>

namespace vantora::test {

using nlohmann::json;

json xcrunRule(std::vector<std::string> args, const std::string& out, json extra) { return toolRule("xcrun", std::move(args), out, std::move(extra)); }

json toolRule(const std::string& tool, std::vector<std::string> args, const std::string& out, json extra) {
    json r{{"tool", tool}, {"args", args}, {"stdout", out}};
    // Entries of `extra` are assigned last, so a key such as "stdout" in it replaces the value set
    // above.
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

std::string simulatorList(bool padBooted) {
    json devices = {{"com.apple.CoreSimulator.SimRuntime.iOS-18-2",
                     json::array({{{"udid", phoneID}, {"name", "iPhone 15"}, {"state", "Booted"}},
                                  {{"udid", padID}, {"name", "iPad Air"}, {"state", padBooted ? "Booted" : "Shutdown"}}})}};
    // The list is returned as text, not JSON, because it becomes the "stdout" string of a rule.
    return json{{"devices", devices}}.dump();
}

json iosRules() {
    // This answer is a property list in its text form, unlike the device list, which is JSON.
    const std::string apps = R"({
    "com.example.shop" = { ApplicationType = User; CFBundleDisplayName = Shop; };
    "com.example.notes" = { ApplicationType = User; CFBundleDisplayName = Notes; };
})";
    return json::array({xcrunRule({"simctl", "list", "devices", "available", "-j"}, simulatorList()),
                        xcrunRule({"simctl", "listapps", phoneID}, apps)});
}

json androidRules() {
    // adb joins the words after "shell" into one command line for the device's shell, so the rules
    // expect each word with its own quotes: getprop is matched as 'getprop'.
    const auto q = [](const std::string& a) { return "'" + a + "'"; };
    // The answers depend on each other: the serial emulator-5554 from "devices" recurs in the "-s"
    // arguments, and the AVD name it reports, Pixel_8, is the one "-list-avds" prints.
    return json::array({
        toolRule("adb", {"devices"}, "List of devices attached\nemulator-5554\tdevice\n"),
        toolRule("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\nOK"),
        toolRule("adb", {"-s", "emulator-5554", "shell", q("getprop"), q("sys.boot_completed")}, "1\n"),
        toolRule("emulator", {"-list-avds"}, "Pixel_8\n"),
        toolRule("adb",
                 {"-s", "emulator-5554", "shell", q("cmd"), q("package"), q("query-activities"), q("--brief"), q("-a"),
                  q("android.intent.action.MAIN"), q("-c"), q("android.intent.category.LAUNCHER")},
                 "  com.example.shop/.Main\n"),
    });
}

HostedPanel::HostedPanel(std::optional<SimulatorCaptureRecipe> recipe, SimulatorCapture& service) {
    panel = Gtk::make_managed<SimulatorCapturePanel>(std::move(recipe), service);
    // The callback holds its own reference to the probe, not to this object. It is set after the
    // panel is constructed, so earlier reports are not recorded.
    panel->onValidityChange = [probe = probe](bool valid) { probe->validity.push_back(valid); };
    window.set_child(*panel);
    window.present();
}

// Discovery is cancelled while the panel still exists. Removing the child gives up the window's
// hold on the managed panel, so `panel` must not be used after that.
HostedPanel::~HostedPanel() {
    panel->cancelDiscovery();
    window.unset_child();
    window.destroy();
}

// Only isIdle() is checked here; whether loading succeeded must be read from the status or the
// titles.
bool HostedPanel::waitUntilSettled(std::chrono::milliseconds timeout) {
    return runMainLoopUntil([&] { return panel->isIdle(); }, timeout);
}

std::string HostedPanel::status() const { return panel->status().get_text(); }

std::vector<std::string> itemTitles(Gtk::DropDown& popup) {
    std::vector<std::string> titles;
    auto model = popup.get_model();
    for (guint i = 0; model && i < model->get_n_items(); ++i) {
        auto item = std::dynamic_pointer_cast<Gtk::StringObject>(model->get_object(i));
        // An item of another type becomes "?" instead of being skipped, so a title's position
        // stays equal to its row in the drop-down.
        titles.push_back(item ? std::string(item->get_string()) : "?");
    }
    return titles;
}

// The signal is emitted directly, so handlers run even on an insensitive button; check sensitivity
// separately where it matters.
void click(Gtk::Widget& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

std::vector<std::string> HostedPanel::deviceTitles() const { return itemTitles(panel->devicePopup()); }
std::vector<std::string> HostedPanel::appTitles() const { return itemTitles(panel->appPopup()); }

std::string HostedPanel::readBackFailure(bool ignoringActions) const {
    try {
        (void)panel->recipe(ignoringActions);
        return {};
    } catch (...) {
        return captureErrorDescription(std::current_exception());
    }
}

} // namespace vantora::test

#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/ui/Sheets.hpp"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

namespace vantora::test {

Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    // The root is tested before its children, and the first match in depth-first order wins, so
    // names should be unique within a window.
    if (std::string(root.get_name()) == name) return &root;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = findNamed(*child, name)) return found;
    }
    return nullptr;
}

std::vector<Gtk::Window*> alertWindows() { return GtkSheets::openAlertWindows(); }

Gtk::Button* alertButton(Gtk::Window& alert, int index) {
    return dynamic_cast<Gtk::Button*>(findNamed(alert, "alertButton" + std::to_string(index)));
}

std::string alertMessage(Gtk::Window& alert) {
    auto* label = dynamic_cast<Gtk::Label*>(findNamed(alert, "alertMessage"));
    return label ? std::string(label->get_text()) : "";
}

std::string alertInformative(Gtk::Window& alert) {
    auto* label = dynamic_cast<Gtk::Label*>(findNamed(alert, "alertInformative"));
    return label ? std::string(label->get_text()) : "";
}

nlohmann::json screenshotRule(const FakeDeviceTools& tools, const std::string& deviceID, int width, int height) {
    const auto png = tools.png(width, height);
    // simctl takes the output file as its last argument, which the list here leaves out; "prefix"
    // and "create" join the rule through `extra`.
    return xcrunRule({"simctl", "io", deviceID, "screenshot", "--type=png"}, "",
                     {{"prefix", true}, {"create", nlohmann::json::array({"file:" + png.string() + "=>arg:-1"})}});
}

} // namespace vantora::test

namespace vantora::test {

FrameModel deviceFrame(const std::string& id, const std::string& label, std::optional<SimulatorCaptureRecipe> recipe,
                       bool image) {
    FrameModel frame;
    frame.id = id;
    frame.label = label;
    frame.isImage = image;
    frame.url = image ? "image://" + id : "https://example.test/" + id;
    frame.w = 390;
    frame.h = 844;
    // The id ends the data URL, so each frame id gives a different picture: frame "a" ends in
    // "T0xEa".
    if (image) frame.extras["imgUrl"] = JSONValue("data:image/png;base64,T0xE" + id);
    // Without a recipe the key is left out entirely rather than stored as null.
    if (recipe) frame.extras["simulatorCapture"] = *recipe->jsonValue();
    return frame;
}

SimulatorCaptureRecipe phoneRecipe() {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = phoneID;
    recipe.deviceName = "iPhone 15";
    return recipe;
}

std::string pictureOf(const FrameModel& frame) {
    auto found = frame.extras.find("imgUrl");
    // A missing key and a value that is not a string both give an empty result.
    return found == frame.extras.end() || !found->second.asString() ? "" : *found->second.asString();
}

} // namespace vantora::test
