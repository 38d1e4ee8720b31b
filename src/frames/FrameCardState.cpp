/*
 * Keeps a table of per-frame baselines and derives from it the state a card is shown with. A
 * baseline goes in with its two live flags cleared; rendering copies it out and puts the caller's
 * flags into the copy, so the table stays free of selection and drag state. The two narrower
 * writers change one field in place and report whether, or for which ids, something changed.
 */
#include "frames/FrameCardState.hpp"

#include <algorithm>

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
    // The key is copied out first: the state that holds the id is moved in the same call below.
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
    // The map's order is unspecified; sorting makes the answer repeatable.
    std::sort(changed.begin(), changed.end());
    return changed;
}

void FrameCardStates::drop(std::string_view id) {
    if (auto it = states_.find(id); it != states_.end()) states_.erase(it);
}

} // namespace vantora
