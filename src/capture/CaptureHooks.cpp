/*
 * Keeps two replaceable callbacks in function-local statics, each created empty on first use, so a
 * setter can run at any point of start-up. With no stop callback set, waiting for the live preview
 * awaits a coroutine that finishes without doing anything.
 */
#include "capture/CaptureHooks.hpp"

namespace vantora::CaptureHooks {

namespace {

RecordingWindowFactory& recordingFactory() {
    static RecordingWindowFactory factory;
    return factory;
}

StopLivePreview& stopHook() {
    static StopLivePreview stop;
    return stop;
}

Task<void> nothingToStop() { co_return; }

} // namespace

void setRecordingWindowFactory(RecordingWindowFactory factory) { recordingFactory() = std::move(factory); }
const RecordingWindowFactory& recordingWindowFactory() { return recordingFactory(); }

void setStopLivePreview(StopLivePreview stop) { stopHook() = std::move(stop); }

Task<void> stopLivePreviewAndWait() {
    if (const auto& stop = stopHook()) return stop();
    return nothingToStop();
}

} // namespace vantora::CaptureHooks
