/*
 * Compares a frame's stored picture and recipe with an earlier copy and throws when they differ,
 * and writes a new picture only after repeating that comparison.
 */
#include "devices/SimulatorCaptureGuard.hpp"

#include "model/FrameKind.hpp"
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureFailure.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

namespace vantora {

namespace {

const JSONValue* extra(const FrameModel& frame, const char* key) {
    const auto it = frame.extras.find(key);
    return it == frame.extras.end() ? nullptr : &it->second;
}

} // namespace

void SimulatorCaptureGuard::validate(const WorkspaceStore& store, const std::string& frameID, const FrameModel& expected) {
    const FrameModel* frame = nullptr;
    for (const auto& candidate : store.frames()) {
        if (candidate.id == frameID) {
            frame = &candidate;
            break;
        }
    }
    if (!frame || !showsPicture(frameKind(*frame))) throw SimulatorCaptureFailure(frameChanged);
    const JSONValue* picture = extra(*frame, "imgUrl");
    const JSONValue* expectedPicture = extra(expected, "imgUrl");
    // Presence is compared first: two frames without a picture match, one gained or lost counts as
    // a change, and the values are read only when both exist.
    if (bool(picture) != bool(expectedPicture) || (picture && !(*picture == *expectedPicture)))
        throw SimulatorCaptureFailure(frameChanged);
    if (frame->simulatorCapture() != expected.simulatorCapture()) throw SimulatorCaptureFailure(frameChanged);
}

void SimulatorCaptureGuard::apply(WorkspaceStore& store, const SimulatorCapturedImage& image, const std::string& frameID,
                                  const FrameModel& expected, std::chrono::system_clock::time_point date) {
    // Repeated here because an earlier validate may be out of date by the time of the write; a
    // failure leaves the store as it was.
    validate(store, frameID, expected);
    store.updateFrameImage(frameID, image.dataURL(),
                           Size{static_cast<double>(image.width()), static_cast<double>(image.height())}, date, actor);
}

} // namespace vantora
