#pragma once
// A device offered for capture and an app installed on one, for both platforms.

#include <string>

#include "model/SimulatorCaptureStep.hpp"

namespace vantora {

struct SimulatorDevice {
    std::string id;       // iOS: the simulator's UDID; Android: "android-avd:<name>" or the serial
    std::string name;
    bool booted = false;
    std::string runtime;  // "iOS 18 2", "Android Emulator"
    SimulatorCapturePlatform platform = SimulatorCapturePlatform::iOS;
    friend bool operator==(const SimulatorDevice&, const SimulatorDevice&) = default;
};

struct SimulatorApp {
    std::string id;  // bundle identifier or package name
    std::string name;
    friend bool operator==(const SimulatorApp&, const SimulatorApp&) = default;
};

} // namespace vantora
