#pragma once
// What the canvas asks of the project window it is in: the window sets these on the canvas and
// the canvas's features call them (each does nothing while unset). Main thread only.

#include "model/JSONValueFwd.hpp"
#include "platform/Geometry.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class AddFrameTabPanel;

struct CanvasWindowRequests {
    std::function<void()> onFrameSelectionChanged;
    // The comments panel: its close button, and its request that an agent fix the open comments.
    std::function<void()> onCloseComments;
    std::function<void()> onFixCommentsWithCodex;
    // Before the add-frame dialog shows, and opening the settings from it.
    std::function<void()> onBeforeAddFrame;
    std::function<void()> onOpenSettings;
    // The add-frame dialog's Project tab panel, and the PDF page import (true: an import
    // started; it hands the pages' image items to `place` when it completes); without the import
    // PDF files are not taken.
    std::function<AddFrameTabPanel*(std::function<void()> onChange)> makeProjectImportView;
    using PlacePDFPages = std::function<void(const std::vector<JSONObject>& items)>;
    std::function<bool(std::vector<std::string> paths, std::optional<Point> center, PlacePDFPages place)> onImportPDFFiles;
};

} // namespace vantora
