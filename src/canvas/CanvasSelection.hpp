#pragma once
// What is selected on one canvas: the frames (in selection order, the last one primary), the
// section, and the selected and hovered flow link. The canvas owns one and applies the side
// effects of a change (chrome repaint, sidebar, pushes, live preview); the rules of the values
// themselves live here. No GTK.

#include "model/FrameModel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

class CanvasSelection {
public:
    const std::vector<std::string>& frameIDs() const { return frameIDs_; }
    // The primary selected frame: the last of frameIDs.
    const std::optional<std::string>& primaryFrameID() const { return primaryFrameID_; }
    bool isFrameSelected(std::string_view id) const;
    // Whether the list is exactly this one frame.
    bool isOnlyFrame(std::string_view id) const { return frameIDs_.size() == 1 && frameIDs_.front() == id; }

    const std::optional<std::string>& sectionID() const { return sectionID_; }
    // False (and nothing changes) when the value is the same.
    bool setSectionID(std::optional<std::string> id);

    const std::optional<std::string>& linkID() const { return linkID_; }
    const std::optional<std::string>& hoveredLinkID() const { return hoveredLinkID_; }

    // Replaces the frames with `ids` filtered in order: an id stays only when `frames` (the
    // store's; none without a document) has a frame with it and it did not occur earlier. The
    // link selection and hover are cleared. Returns the previous list. The section is left to
    // the caller (it clears it first, with its own push).
    std::vector<std::string> setFrames(const std::vector<std::string>& ids, const std::vector<FrameModel>* frames);

    // The frames after a click on `id`: additive (Shift or Ctrl) removes a selected frame and
    // appends an unselected one (it becomes the primary); otherwise an already selected frame
    // keeps the selection as it is (a press on one of several keeps them for a drag) and any
    // other frame becomes the only one.
    std::vector<std::string> framesAfterClick(const std::string& id, bool additive) const;

    // Clears the link selection; false when none was selected.
    bool clearLink();
    // A click on a link selects it and clears the hover; false when it was selected already.
    bool selectLink(const std::string& id);
    // The hovered link, never the selected one; false when unchanged.
    bool hoverLink(const std::optional<std::string>& id);
    // Clears the selected and hovered link (a link drag starts, the selected link is deleted).
    void clearLinks() {
        linkID_.reset();
        hoveredLinkID_.reset();
    }

private:
    std::vector<std::string> frameIDs_;
    std::optional<std::string> primaryFrameID_;
    std::optional<std::string> sectionID_;
    std::optional<std::string> linkID_;
    std::optional<std::string> hoveredLinkID_;
};

} // namespace vantora
