#pragma once
// The page bridge: the one way from the canvas to the frame views. The canvas owns one bridge
// and reaches every card through it (create, load, place, stack, repaint, hide, destroy); the
// bridge owns the frame manager, made on first use, and the stored baseline state of each
// card. Main thread only.
//
// Pages and their script messages arrive with the web views; until then the cards are
// placeholders and the page-side operations do nothing.

#include "frames/FrameCardState.hpp"
#include "frames/FrameManager.hpp"
#include "platform/Geometry.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class FrameHostLayer;
class JSONValue;
class NativeBridgeCanvas;
class VantoraDocument;

class NativeBridge {
public:
    NativeBridge();
    ~NativeBridge();
    NativeBridge(const NativeBridge&) = delete;
    NativeBridge& operator=(const NativeBridge&) = delete;

    // The layer the cards live in (borrowed); setting it also makes it the manager's host layer.
    FrameHostLayer* frameLayer() const { return frameLayer_; }
    void setFrameLayer(FrameHostLayer* layer);
    // The project (held weakly) and the canvas that receives intents (borrowed; the canvas
    // owns the bridge).
    std::shared_ptr<VantoraDocument> document() const { return document_.lock(); }
    void setDocument(std::weak_ptr<VantoraDocument> document) { document_ = std::move(document); }
    NativeBridgeCanvas* canvasHost() const { return canvasHost_; }
    void setCanvasHost(NativeBridgeCanvas* canvas) { canvasHost_ = canvas; }

    FrameManager& frameManager();
    const FrameCardStates& lastFrameCardState() const { return lastFrameCardState_; }

    void createFrameView(const std::string& id, const std::string& url, const Rect& cardRect, Size logicalSize);
    void destroyFrameView(const std::string& id);
    void destroyAllFrames();
    void loadURLInFrameView(const std::string& id, const std::string& url);
    void loadImageInFrame(const std::string& id, const std::string& dataURL);
    void setFrameOrder(const std::vector<std::string>& ids);
    void setFrameCardRect(const std::string& id, const Rect& cardRect, Size logicalSize,
                          const std::vector<FrameManager::Hole>& holes);
    void setFrameCardBaseline(const std::string& id, std::int64_t num, const std::string& label,
                              const std::string& sourceLabel, const std::string& url, double w, double h,
                              bool annotationMode, bool isImage, bool canRestoreLive);
    // The same, from a whole state (selection and drop target are cleared when stored).
    void setFrameCardBaseline(FrameCardState state);
    void repaintFrameChrome(const std::string& id);
    FrameCardState renderCardState(const std::string& id) const;
    void setFramesAnnotationMode(bool on);
    void postToFrame(const std::string& id, const JSONValue& payload);
    void goBackInFrameView(const std::string& id);
    void setAllFramesVisible(bool visible);

private:
    FrameHostLayer* frameLayer_ = nullptr;   // borrowed
    std::weak_ptr<VantoraDocument> document_;
    NativeBridgeCanvas* canvasHost_ = nullptr;  // borrowed: the canvas owns the bridge
    std::unique_ptr<FrameManager> frameManager_;
    FrameCardStates lastFrameCardState_;
};

} // namespace vantora
