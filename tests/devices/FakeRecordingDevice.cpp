/*
 * Prepares the fake tools for recording tests: it swaps the adb link for a recording script, hands
 * that script its data folder and screen image through environment variables, and plants a runner
 * in the cache. The tools member is built before SetUp runs, so the folders and runner sources
 * used here already exist.
 */
#include "FakeRecordingDevice.hpp"

#include "model/SHA256.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <cstdlib>
#include <fstream>

namespace vantora::test {

namespace fs = std::filesystem;

namespace {


} // namespace

void prebuildAndroidRunner(const FakeDeviceTools& tools) {
    const auto sources = tools.runnerRoot() / "Android";
    // The folder name hashes these strings joined in this order, so it must match the build's own
    // key. The two versions name folders that FakeDeviceTools creates.
    const std::string key = sha256Hex(tools.sdk().string() + "35.0.0" + "android-35" + tools.jdk().string() +
                                      readFile(sources / "CaptureInstrumentation.java") +
                                      readFile(sources / "AndroidManifest.xml"));
    fs::create_directories(tools.serviceCache() / "Android" / key);
    writeFile(tools.serviceCache() / "Android" / key / "runner.apk", "apk");
}

SimulatorCaptureRecipe recordingRecipe() {
    SimulatorCaptureRecipe recipe;
    recipe.platform = SimulatorCapturePlatform::android;
    recipe.deviceID = "android-avd:Pixel_8";
    recipe.deviceName = "Pixel_8";
    recipe.appBundleID = "com.example.app";
    return recipe;
}

void AndroidRecordingTest::SetUp() {
    // copy_file throws when the target exists, so the link goes first.
    fs::remove(tools.adbPath());
    fs::copy_file(sourceDir() / "tests" / "fakes" / "bin" / "fake-recording-adb", tools.adbPath());
    fs::permissions(tools.adbPath(), fs::perms::owner_all);
    fs::create_directories(device());
    ::setenv("VANTORA_FAKE_DEVICE_DATA", device().c_str(), 1);
    ::setenv("VANTORA_FAKE_SCREEN", tools.png(9, 16).c_str(), 1);
    prebuildAndroidRunner(tools);
}

void AndroidRecordingTest::TearDown() {
    ::unsetenv("VANTORA_FAKE_DEVICE_DATA");
    ::unsetenv("VANTORA_FAKE_SCREEN");
}

std::vector<nlohmann::json> AndroidRecordingTest::commandsReceived() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(device() / "commands.log");
    // Each line must hold complete JSON, as an empty one throws.
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

} // namespace vantora::test
