#pragma once
// What a frame card shows: its title, sizes, selection and drop-target highlight and which
// buttons exist. The canvas sets a baseline per frame on each re-projection of the store; the
// native bridge renders it with the live selection and link-drop target and hands it to the
// card. Plain values and a small table of baselines; no GTK.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/FrameKind.hpp"

namespace vantora {

struct FrameCardState {
    std::string id;          // the frame's id; key of the card
    std::int64_t num = 0;    // the frame's number
    std::string label;       // the frame's label; the title of picture frames
    std::string sourceLabel; // where the frame comes from; carried, not shown
    std::string url;         // the title of a live page: the stored address, or the live one after a navigation
    double w = 0;            // page width in world units (the previewed width during a live resize)
    double h = 0;            // page height in world units
    bool selected = false;   // computed when rendered; false in a stored baseline
    bool dropTarget = false; // computed when rendered; false in a stored baseline
    bool annotationMode = false;
    FrameKind kind = FrameKind::webPage; // what the card shows: its title, toolbar and body follow it
    bool canRestoreLive = false;

    // The state of a frame without a baseline: the id and nothing else.
    static FrameCardState empty(std::string id) {
        FrameCardState state;
        state.id = std::move(id);
        return state;
    }

    friend bool operator==(const FrameCardState&, const FrameCardState&) = default;
};

// The state to show: the baseline (or the empty state of `id` when there is none) with the
// live `selected` and `dropTarget` put in. `selected` is whether the canvas's selection holds
// the id (false when the canvas is gone); `dropTarget` whether a running link drag targets it.
FrameCardState renderCardState(const FrameCardState* baseline, std::string_view id, bool selected, bool dropTarget);

// The stored baselines of every card, by frame id (the bridge's `lastFrameCardState`).
// Stored states always keep `selected` and `dropTarget` false. Main thread only.
class FrameCardStates {
public:
    // Stores a new baseline for its id (selection and drop target cleared) and returns it.
    const FrameCardState& setBaseline(FrameCardState state);
    // The stored baseline of an id, or nothing.
    const FrameCardState* baseline(std::string_view id) const;
    // renderCardState of the stored baseline of `id`.
    FrameCardState render(std::string_view id, bool selected, bool dropTarget) const;
    // A page reported a navigation: when a baseline is stored for the id and its url differs,
    // stores the new url and answers true (the caller renders and applies the card); else false.
    // The next baseline from the canvas puts the stored address back.
    bool setLiveURL(std::string_view id, std::string url);
    // Comment mode changed: rewrites `annotationMode` in every stored state whose value
    // differs, and returns those ids (sorted) so that only their cards are re-applied.
    std::vector<std::string> setAnnotationMode(bool on);
    // The frame's view was destroyed.
    void drop(std::string_view id);
    std::size_t size() const { return states_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, FrameCardState, Hash, std::equal_to<>> states_;
};

} // namespace vantora
