/*
 * Switches a device to a recipe's light or dark theme and later writes back the setting it had.
 * apply() reads the current setting, checks it against the known words, remembers it in previous_
 * and only then changes the device. restore() passes that word back unchanged, which is why an
 * unknown reading is refused. serial_ is filled only on the Android path, so it also tells
 * restore() which tool to use.
 */
#include "devices/SimulatorAppearanceLease.hpp"

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/DeviceTools.hpp"
#include "devices/SimulatorCapture.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

namespace vantora {

SimulatorAppearanceLease::SimulatorAppearanceLease(SimulatorCapture& service, SimulatorCaptureRecipe recipe,
                                                   CancellationToken token)
    : service_(service), recipe_(std::move(recipe)), token_(std::move(token)) {}

Task<void> SimulatorAppearanceLease::apply() {
    // The system theme leaves the device untouched, so previous_ stays empty and no restore is
    // owed.
    if (!recipe_.testState || recipe_.testState->theme == SimulatorTestState::Theme::system) co_return;
    const bool dark = recipe_.testState->theme == SimulatorTestState::Theme::dark;
    if (recipe_.platform == SimulatorCapturePlatform::iOS) {
        auto read = SimulatorCapture::command({"simctl", "ui", recipe_.deviceID, "appearance"}, 30, {}, token_);
        const std::string current = DeviceTools::text(co_await std::move(read));
        if (current != "light" && current != "dark") throw SimulatorCapture::failure("Cannot read simulator appearance.");
        // Stored before the set command runs, so a set that fails or is cancelled part way still
        // leaves a restore owed.
        previous_ = current;
        auto set = SimulatorCapture::command({"simctl", "ui", recipe_.deviceID, "appearance", dark ? "dark" : "light"}, 30,
                                             {}, token_);
        co_await std::move(set);
        co_return;
    }
    auto android = service_.android(token_);
    auto find = android.serial(recipe_.deviceID);
    const auto found = co_await std::move(find);
    if (!found) throw SimulatorCapture::failure("Android emulator disconnected.");
    serial_ = *found;
    auto read = android.shell(*found, {"cmd", "uimode", "night"}, 30);
    const std::string output = DeviceTools::text(co_await std::move(read));
    std::string mode = output;
    // The mode is the text after the last ": ", so "Night mode: yes" gives "yes". Output without
    // that separator is taken whole.
    if (const auto separator = output.rfind(": "); separator != std::string::npos) mode = output.substr(separator + 2);
    if (mode != "auto" && mode != "yes" && mode != "no")
        throw SimulatorCapture::failure("Choose a standard emulator night mode before applying a test theme.");
    previous_ = mode;
    auto set = android.shell(*found, {"cmd", "uimode", "night", dark ? "yes" : "no"}, 30);
    co_await std::move(set);
}

Task<void> SimulatorAppearanceLease::restore() {
    if (!previous_) co_return;
    // Never cut short by a cancelled capture: the commands run with a token that never fires.
    if (serial_) {
        auto android = service_.android(CancellationToken{});
        auto put = android.shell(*serial_, {"cmd", "uimode", "night", *previous_}, 30);
        co_await std::move(put);
    } else {
        auto put = SimulatorCapture::command({"simctl", "ui", recipe_.deviceID, "appearance", *previous_}, 30);
        co_await std::move(put);
    }
    // Reached only when the command above did not throw, so a failed restore keeps the word for
    // another try.
    previous_.reset();
}

} // namespace vantora
