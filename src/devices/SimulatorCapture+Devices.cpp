// Listing devices and apps and starting a device: iOS through the simulator tool, Android
// through the emulator service.

#include "devices/AndroidEmulatorCapture.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "devices/DeviceTools.hpp"
#include "devices/PropertyList.hpp"
#include "devices/SimulatorCapture.hpp"

#include <glib.h>

#include <algorithm>
#include <stdexcept>

namespace vantora {

namespace {

// Turns the simulator tool's JSON into devices, booted ones first and then by name. One malformed
// device rejects the whole list, even under a runtime that is not iOS, because the checks run
// before the runtime filter.
std::vector<SimulatorDevice> readSimulatorList(const std::string& output) {
    const auto fault = [](const std::string& what) {
        return std::runtime_error("The simulator list could not be read: " + what + ".");
    };
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(output);
    } catch (const nlohmann::json::exception&) {
        throw fault("it is not JSON");
    }
    if (!root.is_object() || !root.contains("devices") || !root["devices"].is_object()) throw fault("\"devices\" is missing");
    std::vector<SimulatorDevice> result;
    for (const auto& [runtimeID, list] : root["devices"].items()) {
        if (!list.is_array()) throw fault("the devices of " + runtimeID + " are not a list");
        std::vector<SimulatorDevice> ofRuntime;
        for (const auto& device : list) {
            for (const char* key : {"udid", "name", "state"}) {
                if (!device.is_object() || !device.contains(key) || !device[key].is_string())
                    throw fault(std::string("a device has no \"") + key + "\"");
            }
            // Takes the part after the last dot and turns dashes into spaces:
            // "com.apple.CoreSimulator.SimRuntime.iOS-17-2" becomes "iOS 17 2". An ID without a
            // dot is used whole.
            std::string label = runtimeID.substr(runtimeID.rfind('.') == std::string::npos ? 0 : runtimeID.rfind('.') + 1);
            std::replace(label.begin(), label.end(), '-', ' ');
            ofRuntime.push_back({device["udid"].get<std::string>(), device["name"].get<std::string>(),
                                 device["state"].get<std::string>() == "Booted", label, SimulatorCapturePlatform::iOS});
        }
        // The leading dot and trailing dash pin the platform name, so a runtime ending in
        // ".tvOS-17-2" or ".watchOS-10-2" is left out.
        if (runtimeID.find(".iOS-") != std::string::npos) result.insert(result.end(), ofRuntime.begin(), ofRuntime.end());
    }
    // Being stable, the sort leaves devices with equal state and name key in runtime ID order,
    // since nlohmann::json iterates object keys sorted.
    std::stable_sort(result.begin(), result.end(), [](const SimulatorDevice& a, const SimulatorDevice& b) {
        if (a.booted != b.booted) return a.booted;
        return DeviceTools::plainSortKey(a.name) < DeviceTools::plainSortKey(b.name);
    });
    return result;
}

// Builds a key that compares digit runs by value, so "App2" sorts before "App10". GLib allocates
// the key, so it is copied and then released with g_free.
std::string filenameKey(const std::string& name) {
    gchar* key = g_utf8_collate_key_for_filename(name.c_str(), static_cast<gssize>(name.size()));
    std::string result(key);
    g_free(key);
    return result;
}

} // namespace

// Without a runnerRoot_ the service is created with no sources folder; its cache folder is passed
// either way.
AndroidEmulatorCapture SimulatorCapture::android(CancellationToken token) {
    std::optional<std::filesystem::path> sources;
    if (runnerRoot_) sources = *runnerRoot_ / "Android";
    return AndroidEmulatorCapture(*this, std::move(sources), cache_ / "Android", std::move(token));
}

Task<std::vector<SimulatorDevice>> SimulatorCapture::devices(SimulatorCapturePlatform platform, CancellationToken token) {
    if (platform == SimulatorCapturePlatform::android) {
        // A named local lives in this coroutine's frame, so the service outlasts the list task
        // awaited below.
        auto service = android(token);
        auto list = service.devices();
        co_return co_await std::move(list);
    }
    auto list = command({"simctl", "list", "devices", "available", "-j"}, 30, {}, token);
    const std::string output = co_await std::move(list);
    co_return readSimulatorList(output);
}

Task<std::vector<SimulatorApp>> SimulatorCapture::apps(std::string deviceID, SimulatorCapturePlatform platform,
                                                      CancellationToken token) {
    if (platform == SimulatorCapturePlatform::android) {
        auto service = android(token);
        auto list = service.apps(deviceID);
        co_return co_await std::move(list);
    }
    // Refuses a malformed ID before any command is started. Android IDs have left through the
    // branch above and are not held to this form.
    if (!isUUIDText(deviceID)) throw failure("Choose a simulator.");
    auto list = command({"simctl", "listapps", deviceID}, 30, {}, token);
    const std::string output = co_await std::move(list);
    const nlohmann::json root = PropertyList::parseText(output);
    // all_of is true for an empty dictionary, so a device with no apps gives an empty list, not a
    // failure. The lookups in the loop below rely on each value being an object.
    const bool dictionaries = root.is_object() && std::all_of(root.begin(), root.end(), [](const nlohmann::json& value) {
                                  return value.is_object();
                              });
    if (!dictionaries) throw failure("Unable to read installed apps.");
    std::vector<SimulatorApp> result;
    for (const auto& [bundleID, info] : root.items()) {
        const auto type = info.find("ApplicationType");
        if (type == info.end() || !type->is_string() || type->get<std::string>() != "User") continue;
        // With position 0, rfind can match only at the start, so this is a prefix test and also
        // skips IDs that continue after the prefix.
        if (bundleID.rfind("app.morvaine.vantora.capture", 0) == 0) continue;
        // The name falls back from display name to bundle name to the ID itself. A value that is
        // not a string counts as absent.
        std::string name = bundleID;
        if (auto display = info.find("CFBundleDisplayName"); display != info.end() && display->is_string()) {
            name = display->get<std::string>();
        } else if (auto bundleName = info.find("CFBundleName"); bundleName != info.end() && bundleName->is_string()) {
            name = bundleName->get<std::string>();
        }
        result.push_back({bundleID, name});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const SimulatorApp& a, const SimulatorApp& b) { return filenameKey(a.name) < filenameKey(b.name); });
    co_return result;
}

Task<void> SimulatorCapture::startDevice(std::string id, SimulatorCapturePlatform platform, CancellationToken token) {
    if (platform == SimulatorCapturePlatform::android) {
        auto service = android(token);
        auto start = service.startDevice(id);
        co_await std::move(start);
        co_return;
    }
    // Reads a fresh list to learn whether the device still exists and is already running, because
    // the boot command fails on a booted simulator.
    auto list = devices(SimulatorCapturePlatform::iOS, token);
    const auto all = co_await std::move(list);
    const auto device = std::find_if(all.begin(), all.end(), [&](const SimulatorDevice& d) { return d.id == id; });
    if (device == all.end()) throw failure("The simulator is unavailable.");
    if (!device->booted) {
        auto boot = command({"simctl", "boot", id}, 30, {}, token);
        co_await std::move(boot);
    }
    // Runs for a booted device too, since a simulator can report "Booted" before its system has
    // finished starting. The longer limit of 120 seconds leaves room for a cold start.
    auto wait = command({"simctl", "bootstatus", id, "-b"}, 120, {}, token);
    co_await std::move(wait);
}

} // namespace vantora
