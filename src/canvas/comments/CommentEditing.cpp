/*
 * Takes a comment from a placed pin to a stored annotation and answers the requests of the pin
 * editor and the comments panel. A new pin lives in pinDrafts_ under its draft id: startPinDraft()
 * asks the page about the spot, the replies fill the draft and open the editor, and saving moves
 * it into the store. Saving, copying, resolving and recolouring therefore look for the id among
 * the drafts first and turn to the store second. The document is held weakly and locked for each
 * use. Presenting the editor hides the cursor shield, and the ways out of an edit show it again
 * while annotation mode is on.
 */
#include "canvas/comments/CommentEditing.hpp"

#include "agents/BundledTools.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "canvas/AnnotationCursorShield.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasWindowRequests.hpp"
#include "canvas/comments/CommentPinsPart.hpp"
#include "comments/AnnotationCopyFormatter.hpp"
#include "look/ToastView.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/ImageOptimizer.hpp"

#include <glibmm/bytes.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <algorithm>

namespace vantora {

namespace {

// Missing, empty and undecodable bytes all give an empty reference, so callers have one case to
// test. Glib::Bytes::create copies the data, which lets the string go away after the call.
Glib::RefPtr<Gdk::Texture> decodeImage(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) return {};
    try {
        return Gdk::Texture::create_from_bytes(Glib::Bytes::create(bytes->data(), bytes->size()));
    } catch (const Glib::Error&) {
        return {};
    }
}

JSONValue message(std::initializer_list<std::pair<const std::string, JSONValue>> members) {
    return JSONValue::object(members);
}

} // namespace

CommentEditing::CommentEditing(const std::weak_ptr<VantoraDocument>& document, const CanvasInputState& input,
                               Gtk::Overlay& canvas, const CanvasWindowRequests& window, NativeBridge& bridge,
                               AnnotationPanel& panel, AnnotationCursorShield& shield, CommentPinsPart& pins)
    : document_(document), input_(input), canvas_(canvas), window_(window), bridge_(bridge), panel_(panel),
      shield_(shield), pins_(pins) {
    // The panel and the bridge get a plain pointer to this object, which the destructor takes
    // back.
    panel_.setDelegate(this);
    bridge_.setCommentTarget(this);
    // A tool that cannot be located counts as not installed; why is not reported here.
    panel_.agentToolInstalled = [](AgentProvider provider) { return BundledTools::agent(provider).ok(); };
    // Another agent chosen in the panel: the connection store stops the connector and, when the
    // app manages it, starts it again with the new agent.
    panel_.onAgentChanged = [] { CodexConnectionStore::shared().agentConfigurationChanged(); };
}

CommentEditing::~CommentEditing() {
    dropPinEditor();
    panel_.setDelegate(nullptr);
    // Cleared only while it is still this object, so a target registered since then keeps its
    // place.
    if (bridge_.commentTarget() == this) bridge_.setCommentTarget(nullptr);
}

void CommentEditing::dropPinEditor() {
    if (!pinEditorModal_) return;
    // The delegate goes first, so the dismissal does not report back to an object that is being
    // destroyed.
    pinEditorModal_->setDelegate(nullptr);
    pinEditorModal_->dismiss(false);
}

bool CommentEditing::isPinEditorShown() const { return pinEditorModal_ && pinEditorModal_->isShown(); }

void CommentEditing::commitEditing() {
    if (pinEditorModal_) pinEditorModal_->commitEditing();
}

// --- Drafts and the page's replies ------------------------------------------------------------------

void CommentEditing::startPinDraft(const FrameModel& frame, const AnnotationPlacement::Placement& placement) {
    auto doc = document_.lock();
    if (!doc) return;
    PinDraft draft;
    draft.ann.id = AnnotationPlacement::newDraftId();
    // The number is taken now because the editor shows it before anything is saved. Cancelling
    // drops the draft without handing the number back.
    draft.ann.num = doc->workspace().allocateAnnotationNum();
    draft.ann.frameId = frame.id;
    draft.ann.xPct = placement.xPct;
    draft.ann.yPct = placement.yPct;
    draft.ann.color = "blue";
    draft.ann.frameUrl = frame.url;
    draft.ann.frameLabel = frame.label;
    if (placement.areaPct) draft.ann.setAreaSizePct(*placement.areaPct);
    // Copied before the move on the next line, which leaves the draft's own id unspecified; the
    // messages below still need it.
    const std::string id = draft.ann.id;
    // Stored before anything is posted, so that the page's reply finds its draft.
    pinDrafts_[id] = std::move(draft);
    bridge_.postToFrame(frame.id, message({{"type", "vt-highlight-off"}}));
    // The annId sent here is the key by which the reply handlers find the draft.
    JSONObject inspect{{"type", JSONValue("vt-inspect")},
                       {"xPct", JSONValue(placement.xPct)},
                       {"yPct", JSONValue(placement.yPct)},
                       {"annId", JSONValue(id)}};
    if (placement.areaPct) {
        inspect.emplace("area", message({{"xPct", placement.xPct},
                                         {"yPct", placement.yPct},
                                         {"wPct", placement.areaPct->width},
                                         {"hPct", placement.areaPct->height}}));
    }
    bridge_.postToFrame(frame.id, JSONValue(std::move(inspect)));
}

void CommentEditing::handleInspectContext(const std::string& annId, const JSONValue& context) {
    auto it = pinDrafts_.find(annId);
    // The draft may have been saved, cancelled or cleared while the page was working; its reply is
    // then dropped.
    if (it == pinDrafts_.end()) return;
    PinDraft& draft = it->second;
    const auto reading = AnnotationPlacement::readContext(context, draft.ann.areaSizePct().has_value());
    // A reply that is not an object is kept as null, and a second reply for the same draft
    // replaces the first.
    draft.ann.extras.insert_or_assign("element", context.isObject() ? context : JSONValue::null());
    draft.ann.extras.insert_or_assign("initialScrollX", JSONValue(reading.scrollX));
    draft.ann.extras.insert_or_assign("initialScrollY", JSONValue(reading.scrollY));
    draft.elementLabel = reading.label;
    draft.computedStyles = reading.styles;
    // Kept beside the annotation's extras because handleInspectScreenshot() adds the picture to
    // this value and writes the result back to both.
    draft.elementJSON = context.isObject() ? context : JSONValue::null();
    PinEditPayload payload;
    payload.id = draft.ann.id;
    payload.num = draft.ann.num;
    payload.color = draft.ann.color;
    payload.comment = draft.ann.comment;
    payload.elementLabel = draft.elementLabel;
    payload.screenshot = draft.screenshotImage;
    // A picture in hand wins over an earlier report that there was none.
    payload.pictureUnavailable = !draft.screenshotImage && draft.pictureUnavailable;
    payload.computedStyles = draft.computedStyles;
    payload.edits = draft.ann.edits;
    payload.isNew = true;
    payload.resolved = false;
    presentPinEditor(payload);
}

void CommentEditing::handleInspectScreenshot(const std::string& annId, const std::string& dataURL) {
    auto it = pinDrafts_.find(annId);
    if (it == pinDrafts_.end()) return;
    // The optimized picture is both decoded for the thumbnail and stored, so the editor shows what
    // the comment keeps.
    const std::string optimized = ImageOptimizer::optimize(dataURL, ImageOptimizer::Use::commentScreenshot);
    Glib::RefPtr<Gdk::Texture> image = decodeImage(AnnotationPlacement::dataURLBytes(optimized));
    if (!image) {
        // A thumbnail already shown stays; without one, the editor says there is none.
        if (!it->second.screenshotImage) handleInspectPictureUnavailable(annId);
        return;
    }
    PinDraft& draft = it->second;
    // Only an object can take the extra member. It is changed in a copy, since the draft's value
    // is read through a const pointer.
    if (const JSONObject* element = draft.elementJSON.asObject()) {
        JSONObject updated = *element;
        updated.insert_or_assign("screenshot", JSONValue(optimized));
        draft.elementJSON = JSONValue(std::move(updated));
        draft.ann.extras.insert_or_assign("element", draft.elementJSON);
    }
    draft.screenshotImage = image;
    // The picture can arrive before the context has opened the first editor; the draft then holds
    // it until the payload is built.
    if (pinEditorModal_) pinEditorModal_->updateScreenshot(image, annId);
}

// Also the end of a screenshot that could not be decoded. Once a draft has a picture a late
// failure changes nothing, and the flag set here lets an editor opened later show that there is
// none.
void CommentEditing::handleInspectPictureUnavailable(const std::string& annId) {
    auto it = pinDrafts_.find(annId);
    if (it == pinDrafts_.end() || it->second.screenshotImage) return;
    it->second.pictureUnavailable = true;
    if (pinEditorModal_) pinEditorModal_->showPictureUnavailable(annId);
}

// --- The pin editor ------------------------------------------------------------------------------

void CommentEditing::presentPinEditor(const PinEditPayload& payload) {
    // One editor is made on first use and serves every later comment; only its payload changes.
    if (!pinEditorModal_) {
        pinEditorModal_ = std::make_unique<PinEditorModal>();
        pinEditorModal_->setDelegate(this);
    }
    // Hosted over the whole window content when the window's content is an overlay, else over
    // the canvas.
    Gtk::Overlay* host = &canvas_;
    if (auto* window = dynamic_cast<Gtk::Window*>(canvas_.get_root())) {
        if (auto* content = dynamic_cast<Gtk::Overlay*>(window->get_child())) host = content;
    }
    PinEditorModal& editor = *pinEditorModal_;
    // A GTK widget has one parent at a time, so the editor must leave its old overlay before it
    // joins another. With the host unchanged it is left where it is.
    if (editor.get_parent() != host) {
        if (auto* previous = dynamic_cast<Gtk::Overlay*>(editor.get_parent())) previous->remove_overlay(editor);
        editor.set_halign(Gtk::Align::FILL);
        editor.set_valign(Gtk::Align::FILL);
        host->add_overlay(editor);
    }
    editor.present(payload);
    // Comes back through restoreAnnotationCursorShieldIfNeeded() when the edit ends.
    shield_.set_visible(false);
}

// Opens a comment that is already in the store. What a draft learns from the page's reply is read
// here from the annotation itself, and isNew is false.
void CommentEditing::openPinEditor(const std::string& annotationId) {
    auto doc = document_.lock();
    if (!doc) return;
    auto annotation = doc->workspace().annotation(annotationId);
    if (!annotation) return;
    PinEditPayload payload;
    payload.id = annotation->id;
    payload.num = annotation->num;
    payload.color = annotation->color;
    payload.comment = annotation->comment;
    payload.edits = annotation->edits;
    payload.resolved = annotation->resolved;
    payload.elementLabel = AnnotationPlacement::storedElementLabel(*annotation);
    payload.computedStyles = AnnotationPlacement::storedComputedStyles(*annotation);
    payload.screenshot = decodeImage(AnnotationPlacement::storedScreenshotBytes(*annotation));
    payload.isNew = false;
    presentPinEditor(payload);
}

void CommentEditing::dismissPinEditor() {
    // The focus moves to the canvas before the editor closes, so it is not left in a widget about
    // to go. A canvas outside a window has no root and is skipped.
    if (canvas_.get_root()) canvas_.grab_focus();
    if (pinEditorModal_) pinEditorModal_->dismiss(true);
    restoreAnnotationCursorShieldIfNeeded();
}

// Only ever shows the shield; outside annotation mode it is left as it is.
void CommentEditing::restoreAnnotationCursorShieldIfNeeded() {
    if (input_.annotationMode) shield_.set_visible(true);
}

void CommentEditing::pinEditorDidSave(const std::string& id, const std::string& comment, const std::string& color,
                                      const std::map<std::string, std::string>& edits) {
    auto doc = document_.lock();
    if (auto it = pinDrafts_.find(id); it != pinDrafts_.end()) {
        // Taken out of the map before the store is written, so the id is no longer a draft by the
        // time the store changes.
        AnnotationModel ann = std::move(it->second.ann);
        pinDrafts_.erase(it);
        ann.comment = comment;
        ann.color = color;
        ann.edits = edits;
        if (doc) doc->workspace().createAnnotation(ann);
    } else if (doc) {
        doc->workspace().updateAnnotation(id, comment, color, edits);
    }
    bridge_.setAllFramesVisible(true);
    restoreAnnotationCursorShieldIfNeeded();
}

// The comment and the edits are the editor's current ones, so text not yet saved is copied too;
// the draft or the stored annotation supplies the rest. Nothing is saved by copying.
void CommentEditing::pinEditorDidRequestCopy(const std::string& id, const std::string& comment,
                                             const std::map<std::string, std::string>& edits) {
    if (auto it = pinDrafts_.find(id); it != pinDrafts_.end()) {
        copyToPasteboard(AnnotationCopyFormatter::line(it->second.ann, comment, edits, std::nullopt));
        return;
    }
    auto doc = document_.lock();
    if (!doc) return;
    if (auto annotation = doc->workspace().annotation(id)) {
        copyToPasteboard(AnnotationCopyFormatter::line(*annotation, comment, edits, std::nullopt));
    }
}

// On a draft the mark waits in the draft and reaches the store with the save; on a stored comment
// it is written at once.
void CommentEditing::pinEditorDidSetResolved(const std::string& id, bool resolved) {
    if (auto it = pinDrafts_.find(id); it != pinDrafts_.end()) {
        it->second.ann.resolved = resolved;
        return;
    }
    if (auto doc = document_.lock()) doc->workspace().setAnnotationResolved(id, resolved);
}

void CommentEditing::pinEditorDidRequestDelete(const std::string& id) {
    // A draft is not in the store: nothing is deleted and the draft stays.
    if (auto doc = document_.lock()) doc->workspace().deleteAnnotation(id);
    bridge_.setAllFramesVisible(true);
    restoreAnnotationCursorShieldIfNeeded();
}

// Like the resolved mark, a colour is written to a stored comment at once, without waiting for a
// save.
void CommentEditing::pinEditorDidChangeColor(const std::string& id, const std::string& color) {
    if (auto it = pinDrafts_.find(id); it != pinDrafts_.end()) {
        it->second.ann.color = color;
        return;
    }
    if (auto doc = document_.lock()) doc->workspace().updateAnnotation(id, std::nullopt, color, std::nullopt);
}

void CommentEditing::pinEditorDidCancel(const std::string& id, bool) {
    // Erasing an id that is not a draft does nothing, so a stored comment survives a cancel. A
    // colour or resolved mark already written to the store is not taken back here.
    pinDrafts_.erase(id);
    bridge_.setAllFramesVisible(true);
    restoreAnnotationCursorShieldIfNeeded();
}

// --- Copy and download ------------------------------------------------------------------------------

bool CommentEditing::copyToPasteboard(const std::string& text) {
    // The result lets the panel flash its confirmation only after a copy that took place.
    if (Pasteboard::general().writeString(text)) return true;
    // The clipboard refused the text: say so rather than confirm a copy that did not happen.
    ToastView::show("Couldn\u2019t copy to the clipboard", canvas_, 1.8);
    return false;
}

// Gives nothing both without a document and when every comment is resolved, and callers stop there
// in either case. With two of three resolved there is a text, and the formatter is handed all
// three annotations.
std::optional<std::string> CommentEditing::openCommentsMarkdown() const {
    auto doc = document_.lock();
    if (!doc) return std::nullopt;
    const WorkspaceStore& store = doc->workspace();
    const bool anyOpen = std::any_of(store.annotations().begin(), store.annotations().end(),
                                     [](const AnnotationModel& a) { return !a.resolved; });
    if (!anyOpen) return std::nullopt;
    return AnnotationCopyFormatter::fullText(store.annotations(), store.frames(), store.sections());
}

// --- The comments panel's requests ------------------------------------------------------------------

void CommentEditing::annotationPanelDidRequestClose(AnnotationPanel&) {
    // The hook is looked up at the moment of the request, so it may be set after construction;
    // while unset, the request does nothing.
    if (window_.onCloseComments) window_.onCloseComments();
}

void CommentEditing::annotationPanelDidSelect(AnnotationPanel&, const std::string& id) { openPinEditor(id); }

void CommentEditing::annotationPanelDidToggleResolved(AnnotationPanel&, const std::string& id) {
    if (auto doc = document_.lock()) doc->workspace().toggleAnnotationResolved(id);
}

// Copies the comment as stored, unlike the editor's copy, which takes what is being typed.
void CommentEditing::annotationPanelDidRequestCopy(AnnotationPanel& panel, const std::string& id) {
    auto doc = document_.lock();
    if (!doc) return;
    auto annotation = doc->workspace().annotation(id);
    if (!annotation) return;
    if (copyToPasteboard(AnnotationCopyFormatter::line(*annotation, annotation->comment, annotation->edits, std::nullopt))) {
        panel.flashCopied();
    }
}

void CommentEditing::annotationPanelDidRequestDelete(AnnotationPanel&, const std::string& id) {
    if (auto doc = document_.lock()) doc->workspace().deleteAnnotation(id);
}

void CommentEditing::annotationPanelDidRequestCopyAll(AnnotationPanel& panel) {
    auto text = openCommentsMarkdown();
    if (!text) return;
    if (copyToPasteboard(*text)) panel.flashCopied();
}

void CommentEditing::annotationPanelDidRequestFixWithCodex(AnnotationPanel&) {
    if (window_.onFixCommentsWithCodex) window_.onFixCommentsWithCodex();
}

// Drafts hold numbers already allocated, so they are dropped and the editor is closed before the
// counters are reset.
void CommentEditing::annotationPanelDidRequestResetCounters(AnnotationPanel&) {
    pinDrafts_.clear();
    dismissPinEditor();
    if (auto doc = document_.lock()) doc->workspace().resetCounters();
}

void CommentEditing::annotationPanelDidRequestDownloadMarkdown(AnnotationPanel&) {
    auto text = openCommentsMarkdown();
    if (!text) return;
    Gtk::Window* window = dynamic_cast<Gtk::Window*>(canvas_.get_root());
    if (!window) return;
    SavePanelSpec spec{"Download comments", "Vantora Studio Comments.md", {"md"}, true};
    // The text is captured by value as it stood when the download was asked for, so later changes
    // to the comments do not reach the file. The dialog can outlast this object: the write needs
    // nothing from it, but the toast and the canvas do, hence the check of `alive` before each
    // use.
    Sheets::shared().beginSavePanel(*window, spec, [this, alive = lifetime_.weak(), bytes = *text](std::optional<std::string> path) {
        if (!path) return;
        std::string error;
        if (writeFileAtomically(*path, bytes, 0644, &error)) {
            if (alive) ToastView::show("Comments saved", canvas_, 1.8);
            return;
        }
        Log::doc().error("comments download failed: %{private}s", {error});
        // With this object gone there is no canvas to find a window by, and the alert is given a
        // null window.
        Gtk::Window* sheetWindow = alive ? dynamic_cast<Gtk::Window*>(canvas_.get_root()) : nullptr;
        Sheets::shared().beginSheetOrModal(sheetWindow, AlertSpec::fromError(PresentableError{error, {}}), {});
    });
}

void CommentEditing::annotationPanelDidChangeResolvedVisibility(AnnotationPanel&) {
    // The switch changes nothing in the store, so the pins are projected again directly from here.
    if (auto doc = document_.lock()) pins_.project(doc->workspace());
}

} // namespace vantora
