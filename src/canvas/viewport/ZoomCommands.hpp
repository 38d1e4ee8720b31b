#pragma once
// The canvas's zoom commands: fitting the view to frames, zooming to the selected frame, and the
// zoom step of the dock, the keys and the menu. Each writes the store's viewport at once; the
// dock's zoom label follows through the canvas's projection of the viewport. The arithmetic is
// CanvasGestures's. Main thread only.

#include "model/FrameModel.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace Gtk {
class Widget;
}

namespace vantora {

class CanvasSelection;
class VantoraDocument;

class ZoomCommands {
public:
    // All borrowed: `canvas` is the canvas view (its size).
    ZoomCommands(const std::weak_ptr<VantoraDocument>& document, const CanvasSelection& selection,
                 const Gtk::Widget& canvas)
        : document_(document), selection_(selection), canvas_(canvas) {}

    // Fits the view to `frames` (none: every frame).
    void fit(const std::optional<std::vector<FrameModel>>& frames = std::nullopt);
    void toSelectedFrame();
    // The scale times `multiplier`, clamped, about the centre of the canvas view (what is there
    // stays there).
    void step(double multiplier);

private:
    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasSelection& selection_;
    const Gtk::Widget& canvas_;
};

} // namespace vantora
