#pragma once
// Sets a test state's light or dark appearance on the capture device for one capture or
// recording and puts back exactly the setting the device had before. What it changed is
// remembered until a restore succeeds, so a restore is a no-op when nothing is owed and cannot
// run twice; a failed restore can be tried again. Main thread only.

#include <optional>
#include <string>

#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

namespace vantora {

class SimulatorCapture;

class SimulatorAppearanceLease {
public:
    // `token` cancels `apply()`; `restore()` is never cut short.
    SimulatorAppearanceLease(SimulatorCapture& service, SimulatorCaptureRecipe recipe, CancellationToken token = {});

    Task<void> apply();
    Task<void> restore();

    // "light"/"dark" (iOS) or "auto"/"yes"/"no" (Android) while a restore is owed.
    const std::optional<std::string>& previous() const { return previous_; }
    const std::optional<std::string>& serial() const { return serial_; }

private:
    SimulatorCapture& service_;
    SimulatorCaptureRecipe recipe_;
    CancellationToken token_;
    std::optional<std::string> previous_;
    std::optional<std::string> serial_;
};

} // namespace vantora
