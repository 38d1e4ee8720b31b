#pragma once
// The one error of device capture, app builds, test state and recording: domain
// "Vantora.SimulatorCapture", code 1, and a complete sentence for the user as its description,
// shown unchanged.

#include <exception>
#include <string>

namespace vantora {

struct SimulatorCaptureFailure : std::exception {
    static constexpr const char* domain = "Vantora.SimulatorCapture";
    static constexpr int code = 1;

    explicit SimulatorCaptureFailure(std::string text) : message(std::move(text)) {}
    const char* what() const noexcept override { return message.c_str(); }
    const std::string& description() const { return message; }

    std::string message;
};

} // namespace vantora
