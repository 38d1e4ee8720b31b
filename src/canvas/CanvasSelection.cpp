/*
 * Holds the selection rules for frames, section and links. Quiet setters change the values and
 * return what changed, and the reporting methods call the listeners once those setters are done. A
 * click works out the next list, which then goes through the same filter as a direct selection.
 * Replacing the frames also drops the selected and hovered link, and link changes reach no
 * listener, so their callers act on the returned bool.
 */
#include "canvas/CanvasSelection.hpp"

#include "model/VantoraDocument.hpp"

#include <algorithm>
#include <unordered_set>

namespace vantora {

void CanvasSelection::selectFrames(const std::vector<std::string>& ids) {
    // Section listeners run here while frameIDs_ still holds the old list.
    selectSection(std::nullopt);
    // This forgets an earlier noteClicked, so a press that should name the key frame has to be
    // noted after the selection changes.
    lastClickedFrameID_.reset();
    auto doc = document_.lock();
    const std::vector<std::string> previous = setFrames(ids, doc ? &doc->workspace().frames() : nullptr);
    // Reported even when the filtered list equals the old one; click compares first to avoid that.
    framesChanged(previous);
}

void CanvasSelection::selectSection(std::optional<std::string> id) {
    if (setSectionID(std::move(id))) sectionChanged();
}

void CanvasSelection::click(const std::string& id, bool additive) {
    std::vector<std::string> next = framesAfterClick(id, additive);
    if (next != frameIDs_) selectFrames(next);
}

std::optional<std::string> CanvasSelection::keyFrameID() const {
    if (lastClickedFrameID_ && isFrameSelected(*lastClickedFrameID_)) return lastClickedFrameID_;
    return primaryFrameID_;
}

bool CanvasSelection::isFrameSelected(std::string_view id) const {
    return std::find(frameIDs_.begin(), frameIDs_.end(), id) != frameIDs_.end();
}

bool CanvasSelection::setSectionID(std::optional<std::string> id) {
    if (id == sectionID_) return false;
    sectionID_ = std::move(id);
    return true;
}

std::vector<std::string> CanvasSelection::setFrames(const std::vector<std::string>& ids,
                                                    const std::vector<FrameModel>* frames) {
    std::vector<std::string> next;
    if (frames) {
        std::unordered_set<std::string_view> inStore;
        for (const auto& frame : *frames) inStore.insert(frame.id);
        std::unordered_set<std::string> seen;
        for (const auto& id : ids) {
            // With a and b in the store, the ids a, x, b, a become a, b, and b is then primary.
            if (inStore.contains(id) && seen.insert(id).second) next.push_back(id);
        }
    }
    std::vector<std::string> previous = std::exchange(frameIDs_, std::move(next));
    primaryFrameID_ = frameIDs_.empty() ? std::nullopt : std::optional<std::string>(frameIDs_.back());
    linkID_.reset();
    hoveredLinkID_.reset();
    return previous;
}

std::vector<std::string> CanvasSelection::framesAfterClick(const std::string& id, bool additive) const {
    if (!additive) return isFrameSelected(id) ? frameIDs_ : std::vector<std::string>{id};
    std::vector<std::string> next;
    next.reserve(frameIDs_.size() + 1);
    bool removed = false;
    // From a, b, c an additive click on b leaves a, c; on d it gives a, b, c, d.
    for (const auto& selected : frameIDs_) {
        if (selected == id) removed = true;
        else next.push_back(selected);
    }
    if (!removed) next.push_back(id);
    return next;
}

bool CanvasSelection::clearLink() {
    if (!linkID_) return false;
    linkID_.reset();
    return true;
}

bool CanvasSelection::selectLink(const std::string& id) {
    if (linkID_ == id) return false;
    linkID_ = id;
    hoveredLinkID_.reset();
    return true;
}

bool CanvasSelection::hoverLink(const std::optional<std::string>& id) {
    // With no link selected, linkID_ is empty and differs from every id, so the hover passes
    // through.
    std::optional<std::string> next = id && id != linkID_ ? id : std::nullopt;
    if (next == hoveredLinkID_) return false;
    hoveredLinkID_ = std::move(next);
    return true;
}

} // namespace vantora
