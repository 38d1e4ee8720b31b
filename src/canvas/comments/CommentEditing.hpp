#pragma once
// Writing comments: from a comment placed on a page to the stored comment, and every later edit.
// A placed comment is a draft (not in the store) until the pin editor saves it; the page's
// replies for a draft (what element is there, its picture) come through the page bridge and open
// the editor. It owns the pin editor and carries out its requests, and it carries out the comments
// panel's requests (select, resolve, copy, delete, copy all, ask an agent to fix, reset the
// counters, download the open comments as markdown, show or hide resolved ones).
//
// The comment press that places a comment is CommentPressInteraction's; the panel's rows and the
// cards' pins are projection parts (CommentRowsPart, CommentPinsPart); the rules that need no
// window are AnnotationPlacement's and the texts AnnotationCopyFormatter's; the panel's close and
// fix requests go to the project window (CanvasWindowRequests). Main thread only.

#include "canvas/AnnotationPlacement.hpp"
#include "comments/AnnotationPanel.hpp"
#include "comments/PinEditPayload.hpp"
#include "comments/PinEditorModal.hpp"
#include "frames/NativeBridge.hpp"
#include "model/AnnotationModel.hpp"
#include "model/JSONValue.hpp"
#include "platform/Task.hpp"

#include <gdkmm/texture.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace Gtk {
class Overlay;
class Window;
}

namespace vantora {

class AnnotationCursorShield;
class CanvasInputState;
class CommentPinsPart;
class VantoraDocument;
struct CanvasWindowRequests;
struct FrameModel;

class CommentEditing final : public AnnotationPanelDelegate,
                             public NativeBridgeCommentTarget,
                             public PinEditorDelegate {
public:
    // A comment placed on a page but not stored yet, by draft id.
    struct PinDraft {
        AnnotationModel ann;
        std::string elementLabel = "element";
        std::map<std::string, std::string> computedStyles;
        Glib::RefPtr<Gdk::Texture> screenshotImage;
        bool pictureUnavailable = false;  // the page could make no picture of the element
        JSONValue elementJSON;
    };

    // Becomes the panel's delegate and the bridge's comment target until it goes. All borrowed:
    // `canvas` is the canvas view (the editor's place when the window's content is not an
    // overlay; toasts, focus, its window); `shield` is the comment mode's cursor shield, hidden
    // while the editor is shown; `pins` re-reads the pins when the panel shows or hides resolved
    // comments.
    CommentEditing(const std::weak_ptr<VantoraDocument>& document, const CanvasInputState& input, Gtk::Overlay& canvas,
                   const CanvasWindowRequests& window, NativeBridge& bridge, AnnotationPanel& panel,
                   AnnotationCursorShield& shield, CommentPinsPart& pins);
    ~CommentEditing() override;
    CommentEditing(const CommentEditing&) = delete;
    CommentEditing& operator=(const CommentEditing&) = delete;

    const std::unordered_map<std::string, PinDraft>& pinDrafts() const { return pinDrafts_; }
    // A comment placed on a page: its draft asks the page what is there.
    void startPinDraft(const FrameModel& frame, const AnnotationPlacement::Placement& placement);

    // The pin editor, once made.
    PinEditorModal* pinEditorModal() const { return pinEditorModal_.get(); }
    bool isPinEditorShown() const;
    void presentPinEditor(const PinEditPayload& payload);
    void dismissPinEditor();
    // Ends the editor's note edit with what was typed.
    void commitEditing();
    // The canvas goes: the editor stops reporting and is taken out of the window.
    void dropPinEditor();

    // The comments text of the whole store; nothing without a document or an open comment.
    std::optional<std::string> openCommentsMarkdown() const;

    // NativeBridgeCommentTarget: the page's replies for drafts, and a clicked pin.
    bool isPendingComment(const std::string& annId) const override { return pinDrafts_.contains(annId); }
    void handleInspectContext(const std::string& annId, const JSONValue& context) override;
    void handleInspectScreenshot(const std::string& annId, const std::string& dataURL) override;
    void handleInspectPictureUnavailable(const std::string& annId) override;
    void openPinEditor(const std::string& annotationId) override;

    // PinEditorDelegate.
    void pinEditorDidSave(const std::string& id, const std::string& comment, const std::string& color,
                          const std::map<std::string, std::string>& edits) override;
    void pinEditorDidRequestCopy(const std::string& id, const std::string& comment,
                                 const std::map<std::string, std::string>& edits) override;
    void pinEditorDidSetResolved(const std::string& id, bool resolved) override;
    void pinEditorDidRequestDelete(const std::string& id) override;
    void pinEditorDidChangeColor(const std::string& id, const std::string& color) override;
    void pinEditorDidCancel(const std::string& id, bool isNew) override;

    // AnnotationPanelDelegate.
    void annotationPanelDidRequestClose(AnnotationPanel& panel) override;
    void annotationPanelDidSelect(AnnotationPanel& panel, const std::string& id) override;
    void annotationPanelDidToggleResolved(AnnotationPanel& panel, const std::string& id) override;
    void annotationPanelDidRequestCopy(AnnotationPanel& panel, const std::string& id) override;
    void annotationPanelDidRequestDelete(AnnotationPanel& panel, const std::string& id) override;
    void annotationPanelDidRequestCopyAll(AnnotationPanel& panel) override;
    void annotationPanelDidRequestFixWithCodex(AnnotationPanel& panel) override;
    void annotationPanelDidRequestResetCounters(AnnotationPanel& panel) override;
    void annotationPanelDidRequestDownloadMarkdown(AnnotationPanel& panel) override;
    void annotationPanelDidChangeResolvedVisibility(AnnotationPanel& panel) override;

private:
    void restoreAnnotationCursorShieldIfNeeded();
    // Writes text to the clipboard; a refused write shows an error toast. True when written.
    bool copyToPasteboard(const std::string& text);

    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasInputState& input_;
    Gtk::Overlay& canvas_;
    const CanvasWindowRequests& window_;
    NativeBridge& bridge_;
    AnnotationPanel& panel_;
    AnnotationCursorShield& shield_;
    CommentPinsPart& pins_;
    std::unordered_map<std::string, PinDraft> pinDrafts_;
    std::unique_ptr<PinEditorModal> pinEditorModal_;
    Lifetime lifetime_;  // last: the download's save sheet checks it
};

} // namespace vantora
