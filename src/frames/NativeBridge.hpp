#pragma once
// The page bridge: the one way from the canvas to the frame views. The canvas owns one bridge
// and reaches every card through it (create, load, place, stack, repaint, hide, destroy, send
// commands to pages, pins, the live device preview); the bridge owns the frame manager, made on
// first use, and the stored baseline state of each card.
//
// In the other direction it receives every page's script messages. Each web view checks a
// message's token and shape before it gets here (PageMessages::read: messages from child
// frames, malformed ones and those over the limits never arrive); the bridge finds the frame by
// the sending web view and acts: "vt-scroll" moves the frame's pins, "vt-nav" puts the web
// view's live address into the card's title, "vt-dom-context" and "vt-dom-screenshot" go to
// the canvas for a comment it still holds as pending (a picture area is first made into the
// picture, cut from the web view's own snapshot). Main thread only.

#include "frames/FrameCardState.hpp"
#include "frames/FrameManager.hpp"
#include "frames/PageMessageTarget.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class FrameHostLayer;
class FrameWebView;
class JSONValue;
class NativeBridgeCanvas;
class VantoraDocument;

// What the bridge asks of the canvas for comments being placed: the canvas implements it next
// to NativeBridgeCanvas once it holds pending comments (the bridge finds it on the canvas), or
// an owner sets one explicitly. Without one, element contexts and pictures are dropped and pin
// clicks do nothing. Main thread only.
class NativeBridgeCommentTarget {
public:
    virtual ~NativeBridgeCommentTarget() = default;
    // Whether a comment with this id is pending (being placed) on the canvas.
    virtual bool isPendingComment(const std::string& annId) const = 0;
    // The element context of a pending comment (an object, or null when the page found nothing
    // or the context was refused).
    virtual void handleInspectContext(const std::string& annId, const JSONValue& context) = 0;
    // The element picture of a pending comment, a PNG data address within the limit.
    virtual void handleInspectScreenshot(const std::string& annId, const std::string& dataURL) = 0;
    // No picture of a pending comment's element can be made.
    virtual void handleInspectPictureUnavailable(const std::string& annId) = 0;
    // A pin over a page was clicked.
    virtual void openPinEditor(const std::string& annotationId) = 0;
};

class NativeBridge : public PageMessageTarget {
public:
    NativeBridge();
    ~NativeBridge() override;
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
    // Where comment replies go: the one set here, else the canvas when it implements the
    // interface, else nothing.
    NativeBridgeCommentTarget* commentTarget() const;
    void setCommentTarget(NativeBridgeCommentTarget* target) { commentTarget_ = target; }

    FrameManager& frameManager();
    const FrameCardStates& lastFrameCardState() const { return lastFrameCardState_; }

    void createFrameView(const std::string& id, const std::string& url, const Rect& cardRect, Size logicalSize,
                         FrameKind kind);
    void destroyFrameView(const std::string& id);
    void destroyAllFrames();
    void loadURLInFrameView(const std::string& id, const std::string& url);
    void loadImageInFrame(const std::string& id, const std::string& dataURL);
    void loadImageInFrame(const std::string& id, std::shared_ptr<const std::string> dataURL);
    void setFrameOrder(const std::vector<std::string>& ids);
    void setFrameCardRect(const std::string& id, const Rect& cardRect, Size logicalSize,
                          const std::vector<FrameManager::Hole>& holes);
    void setFrameCardBaseline(const std::string& id, std::int64_t num, const std::string& label,
                              const std::string& sourceLabel, const std::string& url, double w, double h,
                              bool annotationMode, FrameKind kind, bool canRestoreLive);
    // The same, from a whole state (selection and drop target are cleared when stored).
    void setFrameCardBaseline(FrameCardState state);
    void repaintFrameChrome(const std::string& id);
    FrameCardState renderCardState(const std::string& id) const;
    void setFramesAnnotationMode(bool on);
    void postToFrame(const std::string& id, const JSONValue& payload);
    void setFramePins(const std::string& frameId, std::vector<PinModel> pins);
    void setAllFramesVisible(bool visible);
    void setSimulatorLiveImage(const std::string& id, const std::optional<LivePreviewPicture>& image);
    void setSimulatorLiveStatus(const std::string& id, const std::string& text);
    // The frame's web view, for capturing its page (snapshots, the visual review); nothing for
    // an unknown id.
    WebKitWebView* orvexWebView(const std::string& id);

    // --- Page side --------------------------------------------------------------------------
    // A validated message from a web view; dropped when no card holds that web view.
    void handleFrameMessage(const PageMessage& message, const FrameWebView* from);
    // A raw message body from a web view: validated against that view's token first.
    void handleFrameMessage(const JSONValue& body, const FrameWebView* from);
    // A page reported a navigation: the card's title shows the live address until the next
    // baseline. Nothing when no state is stored for the id or the address is unchanged.
    void setFrameLiveURL(const std::string& id, const std::string& url) override;

    // PageMessageTarget (what delivering a message does).
    void setPinScroll(const std::string& frameId, double x, double y) override;
    std::optional<std::string> currentAddress(const std::string& frameId) override;
    bool isPendingComment(const std::string& annId) override;
    void handleInspectContext(const std::string& annId, const JSONValue& context) override;
    void handleInspectScreenshot(const std::string& annId, const std::string& dataURL) override;
    // Cuts the picture from the frame's web view's snapshot (ElementPicture) and hands it on while
    // the comment is still pending; without a web view or on failure, says there is none.
    void captureElementPicture(const std::string& frameId, const PageDomPictureArea& area) override;
    void handlePictureUnavailable(const std::string& annId) override;

private:
    FrameHostLayer* frameLayer_ = nullptr;   // borrowed
    std::weak_ptr<VantoraDocument> document_;
    NativeBridgeCanvas* canvasHost_ = nullptr;  // borrowed: the canvas owns the bridge
    NativeBridgeCommentTarget* commentTarget_ = nullptr;  // borrowed; the owner clears it
    std::unique_ptr<FrameManager> frameManager_;
    FrameCardStates lastFrameCardState_;
    Lifetime lifetime_;  // last: pictures in flight check it
};

} // namespace vantora
