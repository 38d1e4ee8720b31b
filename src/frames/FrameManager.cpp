#include "frames/FrameManager.hpp"

#include "frames/FrameURLPolicy.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "model/JSONValue.hpp"
#include "platform/Log.hpp"

namespace vantora {

FrameManager::FrameManager(NativeBridge* bridge) : bridge_(bridge) {}

FrameManager::~FrameManager() = default;

FrameCardView* FrameManager::card(const std::string& id) const {
    auto it = cards_.find(id);
    return it == cards_.end() ? nullptr : it->second;
}

void FrameManager::createFrame(const std::string& id, const std::string& url, const Rect& cardRect, Size logicalSize) {
    if (!hostLayer_ || !bridge_ || cards_.contains(id)) return;
    auto* card = Gtk::make_managed<FrameCardView>(id);
    card->updateVisualRect(cardRect, logicalSize, {});
    hostLayer_->addCardView(*card);
    cards_.emplace(id, card);
    if (FrameURLPolicy::isImageFrameURL(url)) return;  // the canvas loads the image page itself
    if (FrameURLPolicy::allowedURL(url)) {
        card->loadAddress(url);
    } else {
        Log::bridge().error("frame %{public}s: unsupported source scheme", {id});
        card->loadHTML(FrameURLPolicy::unsupportedHTML(url));
    }
}

void FrameManager::load(const std::string& id, const std::string& url) {
    auto* target = card(id);
    if (!target) return;
    if (auto allowed = FrameURLPolicy::allowedURL(url)) {
        target->loadAddress(*allowed);
    } else {
        target->loadHTML(FrameURLPolicy::unsupportedHTML(url));
    }
}

void FrameManager::loadImageDataURL(const std::string& id, const std::string& dataURL) {
    if (auto* target = card(id)) target->loadHTML(FrameURLPolicy::imageHTML(dataURL));
}

void FrameManager::goBack(const std::string&) {}

void FrameManager::postToFrame(const std::string& id, const JSONValue& payload) {
    if (!card(id)) {
        Log::frame().error("postToFrame: unknown frameId %{public}s", {id});
        return;
    }
    if (!payload.isObject()) {
        Log::frame().error("postToFrame: payload is not a dictionary (frameId %{public}s)", {id});
        return;
    }
    // Pages arrive with the web views; until then there is nothing to send to.
}

void FrameManager::setCardRect(const std::string& id, const Rect& cardRect, Size logicalSize,
                               const std::vector<Hole>& holes) {
    if (auto* target = card(id)) {
        target->updateVisualRect(cardRect, logicalSize, holes);
        if (hostLayer_) hostLayer_->cardGeometryChanged();
    }
}

void FrameManager::setCardChrome(const std::string& id, const FrameCardState& state) {
    if (auto* target = card(id)) target->setChrome(state);
}

void FrameManager::setAnnotationMode(bool on) { annotationMode_ = on; }

void FrameManager::setFrameOrder(const std::vector<std::string>& ids) {
    if (ids == lastOrder_ || !hostLayer_) return;
    lastOrder_ = ids;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (auto* target = card(*it)) hostLayer_->bringCardToFront(*target);
    }
}

void FrameManager::setAllVisible(bool visible) {
    for (auto& [id, target] : cards_) target->set_opacity(visible ? 1 : 0);
}

WebKitWebView* FrameManager::webView(const std::string&) const { return nullptr; }

void FrameManager::destroyFrame(const std::string& id) {
    auto it = cards_.find(id);
    if (it == cards_.end()) return;
    FrameCardView* target = it->second;
    cards_.erase(it);
    target->stopLoading();
    if (hostLayer_) hostLayer_->removeCardView(*target);
}

void FrameManager::destroyAllFrames() {
    std::vector<std::string> ids;
    ids.reserve(cards_.size());
    for (const auto& [id, target] : cards_) ids.push_back(id);
    for (const auto& id : ids) destroyFrame(id);
}

void FrameManager::frameCardDidEmit(FrameCardView& card, const FrameCardIntent& intent) {
    if (!bridge_ || !bridge_->canvasHost()) return;
    if (intent.kind == FrameCardIntent::Kind::goBack) {
        goBack(card.id());
        return;
    }
    bridge_->canvasHost()->frameCardDidEmit(card.id(), intent);
}

} // namespace vantora
