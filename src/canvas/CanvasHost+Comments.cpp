// Comments on the canvas: the area rectangle of a comment press (the press and the page highlight
// are comments/CommentPressInteraction's), pin drafts and the page's replies, the pin editor and its requests,
// the comments panel's rows and requests, the pins of every frame, copying and the markdown
// download. The rules that need no window are in AnnotationPlacement; the texts in
// AnnotationCopyFormatter.

#include "canvas/CanvasHost.hpp"

#include "agents/BundledTools.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "comments/AnnotationCopyFormatter.hpp"
#include "comments/PinOverlayView.hpp"
#include "look/ToastView.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/ImageOptimizer.hpp"

#include <glib.h>
#include <glibmm/bytes.h>
#include <gtkmm/window.h>

namespace vantora {

namespace {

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

void CanvasHost::installCommentPlacing() {
    auto alive = lifetime_.weak();
    annotationCursorShield_.onPointerMove = [this, alive](Point windowPoint) {
        if (alive) commentPress_.updateHighlight(windowPoint);
    };
    annotationCursorShield_.onPointerExit = [this, alive] {
        if (alive) commentPress_.clearHighlight();
    };
    // The project window's pointer routing hands comment presses to commentPress_ through the
    // gesture hooks.
    // Every card gets a pin overlay over its page.
    bridge_.frameManager().makePinOverlay = [] { return std::make_unique<PinOverlayView>(); };
    // A tool that cannot be located counts as not installed; why is not reported here.
    annotationPanel_->agentToolInstalled = [](AgentProvider provider) { return BundledTools::agent(provider).ok(); };
    // Another agent chosen in the panel: the connection store stops the connector and, when the
    // app manages it, starts it again with the new agent.
    annotationPanel_->onAgentChanged = [] { CodexConnectionStore::shared().agentConfigurationChanged(); };
}

// --- Rows and pins ------------------------------------------------------------------------------

void CanvasHost::pushCommentPins() {
    if (auto doc = document()) commentPins_.project(doc->workspace());
}

// --- Points -------------------------------------------------------------------------------------

Point CanvasHost::worldPoint(Point windowPoint) const {
    double cx = windowPoint.x, cy = windowPoint.y;
    auto* self = const_cast<CanvasHost*>(this);
    if (auto* root = dynamic_cast<Gtk::Widget*>(self->get_root())) {
        root->translate_coordinates(*self, windowPoint.x, windowPoint.y, cx, cy);
    }
    auto doc = document();
    if (!doc) return {cx, cy};
    const ViewportModel& viewport = doc->workspace().viewport();
    if (!(viewport.scale > 0)) return {cx, cy};
    return {(cx - viewport.panX) / viewport.scale, (cy - viewport.panY) / viewport.scale};
}

// --- Highlight and the comment press (CommentPressInteraction) --------------------------------

void CanvasHost::updateAnnotationHighlight(Point windowPoint) { commentPress_.updateHighlight(windowPoint); }
void CanvasHost::clearAnnotationHighlight() { commentPress_.clearHighlight(); }
bool CanvasHost::beginCommentPress(Point windowPoint) { return commentPress_.begin(windowPoint); }
bool CanvasHost::dragCommentPress(Point windowPoint) { return commentPress_.drag(windowPoint); }
bool CanvasHost::endCommentPress(Point windowPoint) { return commentPress_.end(windowPoint); }
void CanvasHost::cancelAnnotationPress() { commentPress_.cancel(); }

void CanvasHost::showAreaSelection(const std::optional<Rect>& worldRect) {
    if (!worldRect) {
        annotationCursorShield_.setAreaSelection(std::nullopt);
        return;
    }
    auto doc = document();
    if (!doc) return;
    const ViewportModel& v = doc->workspace().viewport();
    Rect canvasRect{v.panX + v.scale * worldRect->x, v.panY + v.scale * worldRect->y, v.scale * worldRect->width,
                    v.scale * worldRect->height};
    double sx = canvasRect.x, sy = canvasRect.y;
    translate_coordinates(annotationCursorShield_, canvasRect.x, canvasRect.y, sx, sy);
    annotationCursorShield_.setAreaSelection(Rect{sx, sy, canvasRect.width, canvasRect.height});
}

// --- Drafts and the page's replies ------------------------------------------------------------------

void CanvasHost::startPinDraft(const FrameModel& frame, const AnnotationPlacement::Placement& placement) {
    auto doc = document();
    if (!doc) return;
    PinDraft draft;
    draft.ann.id = AnnotationPlacement::newDraftId();
    draft.ann.num = doc->workspace().allocateAnnotationNum();
    draft.ann.frameId = frame.id;
    draft.ann.xPct = placement.xPct;
    draft.ann.yPct = placement.yPct;
    draft.ann.color = "blue";
    draft.ann.frameUrl = frame.url;
    draft.ann.frameLabel = frame.label;
    if (placement.areaPct) draft.ann.setAreaSizePct(*placement.areaPct);
    const std::string id = draft.ann.id;
    pinDrafts_[id] = std::move(draft);
    bridge_.postToFrame(frame.id, message({{"type", "vt-highlight-off"}}));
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

void CanvasHost::handleInspectContext(const std::string& annId, const JSONValue& context) {
    auto it = pinDrafts_.find(annId);
    if (it == pinDrafts_.end()) return;
    PinDraft& draft = it->second;
    const auto reading = AnnotationPlacement::readContext(context, draft.ann.areaSizePct().has_value());
    draft.ann.extras.insert_or_assign("element", context.isObject() ? context : JSONValue::null());
    draft.ann.extras.insert_or_assign("initialScrollX", JSONValue(reading.scrollX));
    draft.ann.extras.insert_or_assign("initialScrollY", JSONValue(reading.scrollY));
    draft.elementLabel = reading.label;
    draft.computedStyles = reading.styles;
    draft.elementJSON = context.isObject() ? context : JSONValue::null();
    PinEditPayload payload;
    payload.id = draft.ann.id;
    payload.num = draft.ann.num;
    payload.color = draft.ann.color;
    payload.comment = draft.ann.comment;
    payload.elementLabel = draft.elementLabel;
    payload.screenshot = draft.screenshotImage;
    payload.computedStyles = draft.computedStyles;
    payload.edits = draft.ann.edits;
    payload.isNew = true;
    payload.resolved = false;
    presentPinEditor(payload);
}

void CanvasHost::handleInspectScreenshot(const std::string& annId, const std::string& dataURL) {
    auto it = pinDrafts_.find(annId);
    if (it == pinDrafts_.end()) return;
    const std::string optimized = ImageOptimizer::optimize(dataURL, ImageOptimizer::Use::commentScreenshot);
    Glib::RefPtr<Gdk::Texture> image = decodeImage(AnnotationPlacement::dataURLBytes(optimized));
    if (!image) return;
    PinDraft& draft = it->second;
    if (const JSONObject* element = draft.elementJSON.asObject()) {
        JSONObject updated = *element;
        updated.insert_or_assign("screenshot", JSONValue(optimized));
        draft.elementJSON = JSONValue(std::move(updated));
        draft.ann.extras.insert_or_assign("element", draft.elementJSON);
    }
    draft.screenshotImage = image;
    if (pinEditorModal_) pinEditorModal_->updateScreenshot(image, annId);
}

// --- The pin editor ------------------------------------------------------------------------------

void CanvasHost::presentPinEditor(const PinEditPayload& payload) {
    if (!pinEditorModal_) {
        pinEditorModal_ = std::make_unique<PinEditorModal>();
        pinEditorModal_->setDelegate(this);
    }
    // Hosted over the whole window content when the window's content is an overlay, else over
    // the canvas.
    Gtk::Overlay* host = this;
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) {
        if (auto* content = dynamic_cast<Gtk::Overlay*>(window->get_child())) host = content;
    }
    PinEditorModal& editor = *pinEditorModal_;
    if (editor.get_parent() != host) {
        if (auto* previous = dynamic_cast<Gtk::Overlay*>(editor.get_parent())) previous->remove_overlay(editor);
        editor.set_halign(Gtk::Align::FILL);
        editor.set_valign(Gtk::Align::FILL);
        host->add_overlay(editor);
    }
    editor.present(payload);
    annotationCursorShield_.set_visible(false);
}

void CanvasHost::openPinEditor(const std::string& annotationId) {
    auto doc = document();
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

void CanvasHost::dismissPinEditor() {
    if (get_root()) grab_focus();
    if (pinEditorModal_) pinEditorModal_->dismiss(true);
    restoreAnnotationCursorShieldIfNeeded();
}

void CanvasHost::restoreAnnotationCursorShieldIfNeeded() {
    if (annotationMode_) annotationCursorShield_.set_visible(true);
}

void CanvasHost::pinEditorDidSave(const std::string& id, const std::string& comment, const std::string& color,
                                  const std::map<std::string, std::string>& edits) {
    auto doc = document();
    if (auto it = pinDrafts_.find(id); it != pinDrafts_.end()) {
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

void CanvasHost::pinEditorDidRequestCopy(const std::string& id, const std::string& comment,
                                         const std::map<std::string, std::string>& edits) {
    if (auto it = pinDrafts_.find(id); it != pinDrafts_.end()) {
        copyToPasteboard(AnnotationCopyFormatter::line(it->second.ann, comment, edits, std::nullopt));
        return;
    }
    auto doc = document();
    if (!doc) return;
    if (auto annotation = doc->workspace().annotation(id)) {
        copyToPasteboard(AnnotationCopyFormatter::line(*annotation, comment, edits, std::nullopt));
    }
}

void CanvasHost::pinEditorDidSetResolved(const std::string& id, bool resolved) {
    if (auto it = pinDrafts_.find(id); it != pinDrafts_.end()) {
        it->second.ann.resolved = resolved;
        return;
    }
    if (auto doc = document()) doc->workspace().setAnnotationResolved(id, resolved);
}

void CanvasHost::pinEditorDidRequestDelete(const std::string& id) {
    // A draft is not in the store: nothing is deleted and the draft stays.
    if (auto doc = document()) doc->workspace().deleteAnnotation(id);
    bridge_.setAllFramesVisible(true);
    restoreAnnotationCursorShieldIfNeeded();
}

void CanvasHost::pinEditorDidChangeColor(const std::string& id, const std::string& color) {
    if (auto it = pinDrafts_.find(id); it != pinDrafts_.end()) {
        it->second.ann.color = color;
        return;
    }
    if (auto doc = document()) doc->workspace().updateAnnotation(id, std::nullopt, color, std::nullopt);
}

void CanvasHost::pinEditorDidCancel(const std::string& id, bool) {
    pinDrafts_.erase(id);
    bridge_.setAllFramesVisible(true);
    restoreAnnotationCursorShieldIfNeeded();
}

// --- Copy and download ------------------------------------------------------------------------------

bool CanvasHost::copyToPasteboard(const std::string& text) {
    if (Pasteboard::general().writeString(text)) return true;
    // The clipboard refused the text: say so rather than confirm a copy that did not happen.
    ToastView::show("Couldn\u2019t copy to the clipboard", *this, 1.8);
    return false;
}

std::optional<std::string> CanvasHost::openCommentsMarkdown() const {
    auto doc = document();
    if (!doc) return std::nullopt;
    const WorkspaceStore& store = doc->workspace();
    const bool anyOpen = std::any_of(store.annotations().begin(), store.annotations().end(),
                                     [](const AnnotationModel& a) { return !a.resolved; });
    if (!anyOpen) return std::nullopt;
    return AnnotationCopyFormatter::fullText(store.annotations(), store.frames(), store.sections());
}

// --- The comments panel's requests ------------------------------------------------------------------

void CanvasHost::annotationPanelDidRequestClose(AnnotationPanel&) {
    if (onCloseComments) onCloseComments();
}

void CanvasHost::annotationPanelDidSelect(AnnotationPanel&, const std::string& id) { openPinEditor(id); }

void CanvasHost::annotationPanelDidToggleResolved(AnnotationPanel&, const std::string& id) {
    if (auto doc = document()) doc->workspace().toggleAnnotationResolved(id);
}

void CanvasHost::annotationPanelDidRequestCopy(AnnotationPanel& panel, const std::string& id) {
    auto doc = document();
    if (!doc) return;
    auto annotation = doc->workspace().annotation(id);
    if (!annotation) return;
    if (copyToPasteboard(AnnotationCopyFormatter::line(*annotation, annotation->comment, annotation->edits, std::nullopt))) {
        panel.flashCopied();
    }
}

void CanvasHost::annotationPanelDidRequestDelete(AnnotationPanel&, const std::string& id) {
    if (auto doc = document()) doc->workspace().deleteAnnotation(id);
}

void CanvasHost::annotationPanelDidRequestCopyAll(AnnotationPanel& panel) {
    auto text = openCommentsMarkdown();
    if (!text) return;
    if (copyToPasteboard(*text)) panel.flashCopied();
}

void CanvasHost::annotationPanelDidRequestFixWithCodex(AnnotationPanel&) {
    if (onFixCommentsWithCodex) onFixCommentsWithCodex();
}

void CanvasHost::annotationPanelDidRequestResetCounters(AnnotationPanel&) {
    pinDrafts_.clear();
    dismissPinEditor();
    if (auto doc = document()) doc->workspace().resetCounters();
}

void CanvasHost::annotationPanelDidRequestDownloadMarkdown(AnnotationPanel&) {
    auto text = openCommentsMarkdown();
    if (!text) return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window) return;
    SavePanelSpec spec{"Download comments", "Vantora Studio Comments.md", {"md"}, true};
    Sheets::shared().beginSavePanel(*window, spec, [this, alive = lifetime_.weak(), bytes = *text](std::optional<std::string> path) {
        if (!path) return;
        std::string error;
        if (writeFileAtomically(*path, bytes, 0644, &error)) {
            if (alive) ToastView::show("Comments saved", *this, 1.8);
            return;
        }
        Log::doc().error("comments download failed: %{private}s", {error});
        Gtk::Window* sheetWindow = alive ? dynamic_cast<Gtk::Window*>(get_root()) : nullptr;
        Sheets::shared().beginSheetOrModal(sheetWindow, AlertSpec::fromError(PresentableError{error, {}}), {});
    });
}

void CanvasHost::annotationPanelDidChangeResolvedVisibility(AnnotationPanel&) { pushCommentPins(); }

} // namespace vantora
