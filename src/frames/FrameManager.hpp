#pragma once
// Owns the frames' cards: exactly one card per frame id, created, loaded, placed, stacked,
// shown and destroyed on the page bridge's behalf, and routes each card's requests to the
// canvas. Reached only through the NativeBridge, which makes it on first use.
//
// The cards are placeholders for now (FrameCardView); loading an address records it on the
// card. Main thread only.

#include "frames/FrameCardIntent.hpp"
#include "frames/FrameCardState.hpp"
#include "frames/FrameCardView.hpp"
#include "platform/Geometry.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vantora {

class FrameHostLayer;
class NativeBridge;
class JSONValue;

class FrameManager {
public:
    using Hole = FrameCardHole;

    explicit FrameManager(NativeBridge* bridge);
    ~FrameManager();
    FrameManager(const FrameManager&) = delete;
    FrameManager& operator=(const FrameManager&) = delete;

    // The layer the cards are added to (borrowed; the canvas clears it before the layer goes).
    FrameHostLayer* hostLayer() const { return hostLayer_; }
    void setHostLayer(FrameHostLayer* layer) { hostLayer_ = layer; }

    void createFrame(const std::string& id, const std::string& url, const Rect& cardRect, Size logicalSize);
    void load(const std::string& id, const std::string& url);
    void loadImageDataURL(const std::string& id, const std::string& dataURL);
    void goBack(const std::string& id);
    void postToFrame(const std::string& id, const JSONValue& payload);
    void setCardRect(const std::string& id, const Rect& cardRect, Size logicalSize, const std::vector<Hole>& holes);
    void setCardChrome(const std::string& id, const FrameCardState& state);
    void setAnnotationMode(bool on);
    bool annotationMode() const { return annotationMode_; }
    void setFrameOrder(const std::vector<std::string>& ids);
    const std::vector<std::string>& lastOrder() const { return lastOrder_; }
    void setAllVisible(bool visible);
    // No web views yet: always nothing.
    WebKitWebView* webView(const std::string& id) const;
    void destroyFrame(const std::string& id);
    void destroyAllFrames();

    // The card delegate: routes a card's request to the canvas.
    void frameCardDidEmit(FrameCardView& card, const FrameCardIntent& intent);

    FrameCardView* card(const std::string& id) const;
    std::size_t cardCount() const { return cards_.size(); }
    // Every card, by frame id.
    const std::map<std::string, FrameCardView*>& cards() const { return cards_; }

private:
    NativeBridge* bridge_ = nullptr;        // borrowed: the bridge owns this manager
    FrameHostLayer* hostLayer_ = nullptr;   // borrowed
    std::map<std::string, FrameCardView*> cards_;  // the cards belong to the host layer
    bool annotationMode_ = false;
    std::vector<std::string> lastOrder_;
};

} // namespace vantora
