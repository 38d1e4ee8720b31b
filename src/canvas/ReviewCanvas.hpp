#pragma once
// What the review window needs of the canvas it works on: the overlay its bar stands in, the
// page of a frame, the selection (the compared pair) and a reload of the project's pages once a
// patch is on disk. The canvas implements it; review code sees nothing else of the canvas.

#include "canvas/CanvasSelection.hpp"

#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace Gtk {
class Overlay;
}

namespace vantora {

class ReviewCanvas {
public:
    virtual Gtk::Overlay& reviewOverlay() = 0;
    // The page of a frame's card; nullptr when the frame has no live page.
    virtual WebKitWebView* frameWebView(const std::string& frameID) = 0;
    virtual const CanvasSelection& selection() const = 0;
    virtual void setFrameSelection(const std::vector<std::string>& ids) = 0;
    // Reloads every frame of the project's own pages.
    virtual void reloadProjectVantora() = 0;

protected:
    ~ReviewCanvas() = default;
};

} // namespace vantora
