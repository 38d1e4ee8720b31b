/*
 * Derives a frame's kind from its record by a chain of tests in which the first match wins, so a
 * picture with both a recipe object and a "pdfPage" key is a device capture.
 */
#include "model/FrameKind.hpp"

#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"

namespace vantora {

FrameKind frameKind(const FrameModel& frame) {
    if (!frame.isImage) {
        return frame.url.starts_with("vt-github://") ? FrameKind::repositoryPage : FrameKind::webPage;
    }
    const JSONObject& extras = frame.extras;
    if (const auto recipe = extras.find("simulatorCapture"); recipe != extras.end() && recipe->second.isObject()) {
        return FrameKind::deviceCapture;
    }
    if (const auto source = extras.find("snapshotSourceURL"); source != extras.end() && source->second.isString()) {
        return FrameKind::snapshot;
    }
    // Presence alone decides, so a null entry counts too.
    if (extras.contains("pdfPage")) return FrameKind::pdfPage;
    return FrameKind::image;
}

} // namespace vantora
