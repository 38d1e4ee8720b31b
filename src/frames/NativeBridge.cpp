/*
 * Passes canvas calls on to a frame manager made on first use, and page messages back to the
 * canvas side. Card chrome goes through a store of baseline states: a change is written there
 * first, then rendered with the current selection and link target and handed to the manager. A raw
 * page message is checked against the sending view's token, matched to the frame that holds the
 * view, and delivered through this class's own target methods. Comment replies end at a target
 * looked up for each call; without one they are dropped.
 */
#include "frames/NativeBridge.hpp"

#include "frames/ElementPicture.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "frames/PageMessages.hpp"
#include "model/JSONValue.hpp"

namespace vantora {

NativeBridge::NativeBridge() = default;

NativeBridge::~NativeBridge() = default;

NativeBridgeCommentTarget* NativeBridge::commentTarget() const {
    // An explicitly set target wins. Otherwise the canvas is asked by a cross cast, which gives
    // null when there is no canvas or it doesn't implement the interface, so callers must check
    // the result.
    if (commentTarget_) return commentTarget_;
    return dynamic_cast<NativeBridgeCommentTarget*>(canvasHost_);
}

void NativeBridge::setFrameLayer(FrameHostLayer* layer) {
    // Stored before the manager is asked for: if this call is the one that makes the manager, it
    // starts with the new layer. The call below covers a manager that already existed.
    frameLayer_ = layer;
    frameManager().setHostLayer(layer);
}

FrameManager& NativeBridge::frameManager() {
    if (!frameManager_) {
        frameManager_ = std::make_unique<FrameManager>(this);
        frameManager_->setHostLayer(frameLayer_);
    }
    return *frameManager_;
}

void NativeBridge::createFrameView(const std::string& id, const std::string& url, const Rect& cardRect,
                                   Size logicalSize, FrameKind kind) {
    frameManager().createFrame(id, url, cardRect, logicalSize, kind);
}

void NativeBridge::destroyFrameView(const std::string& id) {
    frameManager().destroyFrame(id);
    // The stored state goes with the card, so a later repaint for this id finds no baseline and
    // does nothing.
    lastFrameCardState_.drop(id);
}

void NativeBridge::destroyAllFrames() { frameManager().destroyAllFrames(); }

void NativeBridge::loadURLInFrameView(const std::string& id, const std::string& url) { frameManager().load(id, url); }

void NativeBridge::loadImageInFrame(const std::string& id, const std::string& dataURL) {
    frameManager().loadImageDataURL(id, dataURL);
}

void NativeBridge::loadImageInFrame(const std::string& id, std::shared_ptr<const std::string> dataURL) {
    frameManager().loadImageDataURL(id, std::move(dataURL));
}

void NativeBridge::setFrameOrder(const std::vector<std::string>& ids) { frameManager().setFrameOrder(ids); }

void NativeBridge::setFrameCardRect(const std::string& id, const Rect& cardRect, Size logicalSize,
                                    const std::vector<FrameManager::Hole>& holes) {
    frameManager().setCardRect(id, cardRect, logicalSize, holes);
}

void NativeBridge::setFrameCardBaseline(const std::string& id, std::int64_t num, const std::string& label,
                                        const std::string& sourceLabel, const std::string& url, double w, double h,
                                        bool annotationMode, FrameKind kind, bool canRestoreLive) {
    FrameCardState state;
    state.id = id;
    state.num = num;
    state.label = label;
    state.sourceLabel = sourceLabel;
    state.url = url;
    state.w = w;
    state.h = h;
    state.annotationMode = annotationMode;
    state.kind = kind;
    state.canRestoreLive = canRestoreLive;
    setFrameCardBaseline(std::move(state));
}

void NativeBridge::setFrameCardBaseline(FrameCardState state) {
    // Copied before the move below, which leaves the state's own id unspecified; the repaint still
    // needs it.
    const std::string id = state.id;
    lastFrameCardState_.setBaseline(std::move(state));
    frameManager().setCardChrome(id, renderCardState(id));
}

// Selection and drop target are asked of the canvas at each render, so a repaint is enough to show
// a change in them. Without a canvas both are false; an absent drag target never equals an id.
FrameCardState NativeBridge::renderCardState(const std::string& id) const {
    const bool selected = canvasHost_ && canvasHost_->isFrameSelected(id);
    const bool dropTarget = canvasHost_ && canvasHost_->linkDragTargetId() == id;
    return lastFrameCardState_.render(id, selected, dropTarget);
}

void NativeBridge::repaintFrameChrome(const std::string& id) {
    if (!lastFrameCardState_.baseline(id)) return;
    frameManager().setCardChrome(id, renderCardState(id));
}

void NativeBridge::setFramesAnnotationMode(bool on) {
    frameManager().setAnnotationMode(on);
    for (const auto& id : lastFrameCardState_.setAnnotationMode(on)) frameManager().setCardChrome(id, renderCardState(id));
}

void NativeBridge::postToFrame(const std::string& id, const JSONValue& payload) { frameManager().postToFrame(id, payload); }

void NativeBridge::setAllFramesVisible(bool visible) { frameManager().setAllVisible(visible); }

void NativeBridge::setFramePins(const std::string& frameId, std::vector<PinModel> pins) {
    frameManager().setPins(frameId, std::move(pins));
}

void NativeBridge::setSimulatorLiveImage(const std::string& id, const std::optional<LivePreviewPicture>& image) {
    frameManager().setSimulatorLiveImage(id, image);
}

void NativeBridge::setSimulatorLiveStatus(const std::string& id, const std::string& text) {
    frameManager().setSimulatorLiveStatus(id, text);
}

WebKitWebView* NativeBridge::orvexWebView(const std::string& id) { return frameManager().webView(id); }

// --- Page side ------------------------------------------------------------------------------

void NativeBridge::handleFrameMessage(const PageMessage& message, const FrameWebView* from) {
    // Tests the pointer instead of calling frameManager(), which would make a manager just to find
    // that it holds no view.
    if (!frameManager_) return;
    const auto id = frameManager_->frameId(from);
    if (!id) return;  // a web view without a card: dropped silently
    PageMessages::deliver(message, *id, *this);
}

void NativeBridge::handleFrameMessage(const JSONValue& body, const FrameWebView* from) {
    // Validation needs the token of the view that sent the body, so a null sender ends here.
    if (!from) return;
    if (auto message = PageMessages::read(body, from->token())) handleFrameMessage(*message, from);
}

void NativeBridge::setFrameLiveURL(const std::string& id, const std::string& url) {
    if (!lastFrameCardState_.setLiveURL(id, url)) return;
    frameManager().setCardChrome(id, renderCardState(id));
}

void NativeBridge::setPinScroll(const std::string& frameId, double x, double y) {
    frameManager().setPinScroll(frameId, x, y);
}

std::optional<std::string> NativeBridge::currentAddress(const std::string& frameId) {
    FrameWebView* view = frameManager().currentWebView(frameId);
    if (!view) return std::nullopt;
    auto address = view->currentAddress();
    // The pages made here (the "Unsupported source" page, the image page) load without a base
    // address and report "about:blank": the card keeps the frame's own address as its title.
    if (address && *address == "about:blank") return std::nullopt;
    return address;
}

bool NativeBridge::isPendingComment(const std::string& annId) {
    NativeBridgeCommentTarget* comments = commentTarget();
    // No target counts as not pending, and message delivery then stops before it hands anything
    // on.
    return comments && comments->isPendingComment(annId);
}

void NativeBridge::handleInspectContext(const std::string& annId, const JSONValue& context) {
    if (NativeBridgeCommentTarget* comments = commentTarget()) comments->handleInspectContext(annId, context);
}

void NativeBridge::handleInspectScreenshot(const std::string& annId, const std::string& dataURL) {
    if (NativeBridgeCommentTarget* comments = commentTarget()) comments->handleInspectScreenshot(annId, dataURL);
}

void NativeBridge::handlePictureUnavailable(const std::string& annId) {
    if (NativeBridgeCommentTarget* comments = commentTarget()) comments->handleInspectPictureUnavailable(annId);
}

void NativeBridge::captureElementPicture(const std::string& frameId, const PageDomPictureArea& area) {
    FrameWebView* view = frameManager().currentWebView(frameId);
    if (!view || !view->webView()) {
        handlePictureUnavailable(area.annId);
        return;
    }
    ElementPicture::capture(view->webView(), area.area, area.viewport,
                            [this, annId = area.annId, alive = lifetime_.weak()](std::optional<std::string> picture) {
                                // The lifetime test must come first, since isPendingComment
                                // already uses the bridge. The comment may also have stopped being
                                // pending during the capture; its picture is then dropped without
                                // a report.
                                if (!alive || !isPendingComment(annId)) return;
                                // A picture made here meets the same prefix and size limit as one
                                // sent by a page; failing it is reported like a failed capture.
                                if (!picture || !PageMessages::acceptsScreenshot(*picture)) {
                                    handlePictureUnavailable(annId);
                                    return;
                                }
                                handleInspectScreenshot(annId, *picture);
                            });
}

} // namespace vantora
