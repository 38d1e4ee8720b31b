#pragma once
// The commit guard of a device capture: a capture takes time, so its picture replaces the
// frame's only when the frame still exists as an image frame and neither its picture nor its
// recipe changed since the capture began. Moving, resizing, renaming or commenting the frame
// meanwhile does not matter.

#include <string>

#include "devices/SimulatorCapturedImage.hpp"
#include "model/FrameModel.hpp"
#include "model/WorkspaceStore.hpp"

namespace vantora {

class SimulatorCaptureGuard {
public:
    static constexpr const char* frameChanged =
        "The frame changed during capture. The new screenshot was not applied; refresh again.";
    static constexpr const char* actor = "Simulator";

    // Throws the capture failure when the frame `frameID` no longer matches `expected`, the
    // copy of the frame taken when the capture began. Changes nothing.
    static void validate(const WorkspaceStore& store, const std::string& frameID, const FrameModel& expected);
    // Checks, then writes the picture through the store as "Simulator" (one frame-image change).
    static void apply(WorkspaceStore& store, const SimulatorCapturedImage& image, const std::string& frameID,
                      const FrameModel& expected,
                      std::chrono::system_clock::time_point date = std::chrono::system_clock::now());
};

} // namespace vantora
