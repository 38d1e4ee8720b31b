#include "frames/FrameCardState.hpp"

#include "frames/CardGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace vantora {

FrameCardState renderCardState(const FrameCardState* baseline, std::string_view id, bool selected, bool dropTarget) {
    FrameCardState state = baseline ? *baseline : FrameCardState::empty(std::string(id));
    state.selected = selected;
    state.dropTarget = dropTarget;
    return state;
}

const FrameCardState& FrameCardStates::setBaseline(FrameCardState state) {
    state.selected = false;
    state.dropTarget = false;
    auto it = states_.find(std::string_view(state.id));
    if (it != states_.end()) {
        it->second = std::move(state);
        return it->second;
    }
    std::string key = state.id;
    return states_.emplace(std::move(key), std::move(state)).first->second;
}

const FrameCardState* FrameCardStates::baseline(std::string_view id) const {
    auto it = states_.find(id);
    return it == states_.end() ? nullptr : &it->second;
}

FrameCardState FrameCardStates::render(std::string_view id, bool selected, bool dropTarget) const {
    return renderCardState(baseline(id), id, selected, dropTarget);
}

bool FrameCardStates::setLiveURL(std::string_view id, std::string url) {
    auto it = states_.find(id);
    if (it == states_.end() || it->second.url == url) return false;
    it->second.url = std::move(url);
    return true;
}

std::vector<std::string> FrameCardStates::setAnnotationMode(bool on) {
    std::vector<std::string> changed;
    for (auto& [id, state] : states_) {
        if (state.annotationMode == on) continue;
        state.annotationMode = on;
        changed.push_back(id);
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

void FrameCardStates::drop(std::string_view id) {
    if (auto it = states_.find(id); it != states_.end()) states_.erase(it);
}

Rect cardRectOnScreen(double x, double y, double w, double h, double scale, double panX, double panY) {
    const Size card = CardGeometry::cardSize(w, h);
    return {panX + scale * x, panY + scale * y, scale * card.width, scale * card.height};
}

Size pageScaleFactors(Size pageArea, Size logicalSize) {
    const auto factor = [](double area, double logical) {
        if (!std::isfinite(area) || !std::isfinite(logical) || area <= 0 || logical <= 0) return 0.0;
        return area / logical;
    };
    return {factor(pageArea.width, logicalSize.width), factor(pageArea.height, logicalSize.height)};
}

} // namespace vantora
