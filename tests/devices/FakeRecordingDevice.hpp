#pragma once
// A fake emulator whose capture runner records (tests/fakes/bin/fake-recording-adb) in place of
// the fake SDK's bridge, with a runner already built, for the recording transport and session.

#include "FakeDeviceTools.hpp"

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantora::test {

// Puts a runner where the runner build would leave it for the fake SDK, so a capture or a
// recording goes straight to installing it.
void prebuildAndroidRunner(const FakeDeviceTools& tools);

// The app com.example.app on the fake emulator's AVD Pixel_8.
SimulatorCaptureRecipe recordingRecipe();

class AndroidRecordingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path device() const { return tools.root() / "device-data"; }
    // The commands the runner received, in order.
    std::vector<nlohmann::json> commandsReceived() const;

    FakeDeviceTools tools;
};

} // namespace vantora::test
