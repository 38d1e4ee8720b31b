#pragma once
// What is selected on one canvas: the frames (in selection order, the last one primary), the
// section, and the selected and hovered flow link. The canvas owns one and the features that
// select are handed it; a selection made through selectFrames, click or selectSection is
// reported to its listeners: the canvas (chrome repaint, sidebar) and the features that show
// or act on the selection. The rules of the values themselves live here. No GTK.

#include "model/FrameModel.hpp"
#include "platform/Listeners.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

class VantoraDocument;

class CanvasSelection {
public:
    CanvasSelection() = default;
    // The frames a selection may hold are the document's (none once it is gone).
    explicit CanvasSelection(std::weak_ptr<VantoraDocument> document) : document_(std::move(document)) {}

    // --- Selecting, reported --------------------------------------------------------------------
    // What follows a change of the frames (given the list before it) and of the section: the
    // canvas and each feature listen to what they show.
    Listeners<const std::vector<std::string>&> framesChanged;
    Listeners<> sectionChanged;
    // Clears the section, then selects `ids` as setFrames filters them against the document's
    // frames; both reported.
    void selectFrames(const std::vector<std::string>& ids);
    // Reported when it changed.
    void selectSection(std::optional<std::string> id);
    // The frames after a click on `id` (framesAfterClick), selected when they differ.
    void click(const std::string& id, bool additive);
    // The frame last clicked (a card's press): the key frame while it stays selected.
    void noteClicked(const std::string& id) { lastClickedFrameID_ = id; }
    // The selected frame the user works with: the one last clicked while it stays selected,
    // else the one selected last (what a card's keys act on wherever the focus went).
    std::optional<std::string> keyFrameID() const;

    // --- The values -----------------------------------------------------------------------------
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
    std::weak_ptr<VantoraDocument> document_;
    std::optional<std::string> lastClickedFrameID_;  // until the selection changes otherwise
    std::vector<std::string> frameIDs_;
    std::optional<std::string> primaryFrameID_;
    std::optional<std::string> sectionID_;
    std::optional<std::string> linkID_;
    std::optional<std::string> hoveredLinkID_;
};

} // namespace vantora
