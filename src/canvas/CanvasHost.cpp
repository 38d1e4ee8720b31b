#include "canvas/CanvasHost.hpp"

#include "model/VantoraDocument.hpp"

// Construction (the features, the arrangement bar and the empty state over the layer stack),
// the canvas's own commands, the store subscription and the lifecycle. The other concerns are in
// CanvasHost+*.cpp.

#include "canvas/CanvasFeatures.hpp"
#include "comments/PinOverlayView.hpp"
#include "frames/FrameToolbarView.hpp"
#include "frames/FrameWebView.hpp"
#include "platform/ui/ClipboardPeek.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <algorithm>

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace vantora {

namespace {

constexpr const char* canvasCSS = R"CSS(
.vt-canvas-empty-title { font-size: 17px; font-weight: 600; color: @vt_text; }
.vt-canvas-empty-message { font-size: 13px; color: @vt_text2; }
.vt-dock-active { color: @vt_accent; background: alpha(@vt_accent, 0.15); }
)CSS";

void installCanvasCSS() {
    static bool installed = false;
    if (!installed) installed = StyleSheet::addToDefaultDisplay(canvasCSS, 1);
}

std::optional<CanvasHost::WebViewFactory>& webViewFactoryForTesting() {
    static std::optional<CanvasHost::WebViewFactory> factory;
    return factory;
}

} // namespace

// --- Construction ---------------------------------------------------------------------------

CanvasHost::CanvasHost(std::weak_ptr<VantoraDocument> document, Defaults& preferences)
    : CanvasLayerStack(preferences), document_(std::move(document)) {
    installCanvasCSS();
    set_name("canvasHost");
    add_css_class("vt-bg");
    set_hexpand(true);
    set_vexpand(true);
    set_overflow(Gtk::Overflow::HIDDEN);
    set_focusable(true);

    // The canvas's own projection parts run first; the features add theirs after them.
    registerProjectionParts();
    features_ = std::make_unique<CanvasFeatures>(
        CanvasFeatures::Canvas{document_, *this, selection_, coordinates_, input_, previewClock_, livePositions_,
                               events_, projection_, picker_, *this, actions_, *this, *this,
                               [this] { refreshNativeViewsFromWorkspace(); }},
        CanvasFeatures::Views{bridge_, layers_.sectionLayer, layers_.frameLayer, layers_.linkLayer,
                              layers_.frameSnapGuideView, layers_.marqueeView, layers_.annotationCursorShield,
                              layers_.panCursorShield, *annotationPanel_, *dock_});
    // What the canvas itself shows of the selection (the features listen for their own).
    selection_.framesChanged.listen([this](const std::vector<std::string>& previous) { selectionDidChange(previous); });
    installEmptyState([this] { actions_.perform("newFrame"); });

    bridge_.setCanvasHost(this);
    bridge_.setDocument(document_);
    bridge_.setFrameLayer(&layers_.frameLayer);
    // A resized layer shows other cards: place them before the layer places its children.
    layers_.frameLayer.onSizeChanged = [this] {
        if (projection_.subscription) events_.frameLayerResized();
    };
    if (const auto& factory = webViewFactoryForTesting()) {
        bridge_.frameManager().makeWebView = [make = *factory](WebKitWebView*) { return make(); };
    }
    // Every card gets a pin overlay over its page.
    bridge_.frameManager().makePinOverlay = [] { return std::make_unique<PinOverlayView>(); };
    installWorkspaceObserver();

    // Another application's clipboard is read ahead, so the paste key knows at once whether it
    // makes frames.
    ClipboardPeek::watch(get_clipboard()->gobj());
    registerActions();
}

// The commands that are the canvas's own rather than one feature's: selecting every frame,
// Escape's cancel, which ends the first of a marquee sweep, an
// armed section drawing, a card's drag or resize (where it is) and the selection, and Delete and
// paste, which go to the interaction that takes them (the selected link or frames; the add-frame
// commands, into the dialog while it is up).
void CanvasHost::registerActions() {
    actions_.add(
        "deleteSelection", [this] { CanvasGesturesRouting::handleCanvasKey(*this, CanvasKey::deleteSelection); },
        [this] { return selection_.linkID() || selection_.primaryFrameID(); });
    actions_.add(
        "pasteOnCanvas",
        [this] {
            CanvasGesturesRouting::handleCanvasKey(*this, isModalPresented() ? CanvasKey::pasteIntoDialog : CanvasKey::paste);
        },
        {}, CanvasActions::Gate::overDialog);
    actions_.add("selectAllFrames", [this] {
        std::vector<std::string> ids;
        if (auto doc = document()) {
            for (const auto& frame : doc->workspace().frames()) ids.push_back(frame.id);
        }
        setFrameSelection(ids);
    });
    actions_.add(
        "cancelOperation",
        [this] {
            if (CanvasGesturesRouting::handleCanvasKey(*this, CanvasKey::escape)) return;
            setFrameSelection({});
        },
        [this] {
            const auto list = interactions();
            return std::any_of(list.begin(), list.end(), [](const CanvasInteraction* i) { return i->takesEscape(); }) ||
                   selection_.sectionID() || !selection_.frameIDs().empty();
        });
}

// --- What the features answer ----------------------------------------------------------------------
// (The accessors of the feature objects are defined beside their list, in CanvasFeatures.cpp.)

void CanvasHost::zoomToSelectedFrame() { actions_.perform("zoomCanvasToSelection"); }
std::optional<std::string> CanvasHost::linkDragTargetId() const { return features_->linkTool.targetID(); }
std::span<CanvasInteraction* const> CanvasHost::interactions() const { return features_->interactions; }
void CanvasHost::reloadProjectVantora() { actions_.perform("reloadAllFrames"); }

CanvasHost::~CanvasHost() {
    events_.destroying();
    // The cards go before the layer that holds them.
    bridge_.destroyAllFrames();
    bridge_.setFrameLayer(nullptr);
    bridge_.setCanvasHost(nullptr);
    removeLayers();
}

void CanvasHost::installWorkspaceObserver() {
    auto doc = document();
    if (!doc) return;
    // The store calls this once at once: the first full projection happens here. An edit of
    // several operations (one undo group) is projected once, when it is complete.
    projection_.subscription.emplace();
    *projection_.subscription = doc->workspace().observe(
        [this, alive = lifetime_.weak()] {
            // A released subscription is removed a turn late; the canvas stops listening at once.
            if (alive && projection_.subscription) refreshNativeViewsFromWorkspace();
        },
        WorkspaceStore::Delivery::afterBatch);
}

void CanvasHost::setWebViewFactoryForTesting(std::optional<WebViewFactory> factory) {
    webViewFactoryForTesting() = std::move(factory);
}

// --- Lifecycle ------------------------------------------------------------------------------

void CanvasHost::commitEditing() {
    if (auto* root = get_root()) {
        for (Gtk::Widget* focus = root->get_focus(); focus; focus = focus->get_parent()) {
            if (auto* field = dynamic_cast<NumericField*>(focus)) {
                field->commitPending();
                break;
            }
        }
    }
    layers_.sectionLayer.commitRenaming();
    events_.committingEdits();
}

void CanvasHost::tearDown() {
    events_.stopping();
    previewClock_.endPreview();
    previewClock_.dropViewport();
    projection_.subscription.reset();
    bridge_.destroyAllFrames();
    events_.stopped();
}

void CanvasHost::unroot_vfunc() {
    Gtk::Overlay::unroot_vfunc();
    // Leaving the window stops what must not run unseen, but keeps listening to the store.
    events_.leavingWindow();
}

// --- View controller ------------------------------------------------------------------------

CanvasHostViewController::CanvasHostViewController(std::weak_ptr<VantoraDocument> document, Defaults& preferences)
    : canvasHost_(std::make_unique<CanvasHost>(std::move(document), preferences)) {}

CanvasHostViewController::~CanvasHostViewController() = default;

} // namespace vantora
