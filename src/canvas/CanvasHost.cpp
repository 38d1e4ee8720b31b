#include "canvas/CanvasHost.hpp"

// Construction of the layer stack, the store subscription and the lifecycle. The other
// concerns are in CanvasHost+*.cpp.

#include "frames/FrameToolbarView.hpp"
#include "frames/FrameWebView.hpp"
#include "platform/Paths.hpp"
#include "platform/ui/ClipboardPeek.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <glib.h>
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

// The layer fills the canvas.
void fill(Gtk::Widget& widget) {
    widget.set_halign(Gtk::Align::FILL);
    widget.set_valign(Gtk::Align::FILL);
}

} // namespace

// --- Construction ---------------------------------------------------------------------------

CanvasHost::CanvasHost(std::weak_ptr<VantoraDocument> document, Defaults& preferences)
    : document_(std::move(document)),
      dock_(std::make_unique<DockView>()),
      annotationPanel_(std::make_unique<AnnotationPanel>(preferences)) {
    installCanvasCSS();
    set_name("canvasHost");
    add_css_class("vt-bg");
    set_hexpand(true);
    set_vexpand(true);
    set_overflow(Gtk::Overflow::HIDDEN);
    set_focusable(true);

    // Bottom to top: backdrop, section areas, cards (with their chrome), links, section titles
    // (no card's toolbar covers one), snap guides, the marquee, then the two shields.
    set_child(layers_.canvasBackdrop);
    for (Gtk::Widget* layer : std::initializer_list<Gtk::Widget*>{&layers_.sectionLayer, &layers_.frameLayer, &layers_.linkLayer,
                                                                 &layers_.sectionLayer.titleLayer(), &layers_.frameSnapGuideView,
                                                                 &layers_.marqueeView}) {
        fill(*layer);
        add_overlay(*layer);
    }
    layers_.sectionLayer.setDelegate(&sectionCommands_);

    fill(layers_.annotationCursorShield);
    installCommentPlacing();
    add_overlay(layers_.annotationCursorShield);
    fill(layers_.panCursorShield);
    add_overlay(layers_.panCursorShield);
    // The arrangement bar floats above the cards; its place does not follow the selection. A
    // press on the visible bar is the bar's, never the start of a marquee (the arrangement
    // interaction answers the routing).
    ArrangementBar& bar = arrangement_.bar();
    bar.onCreateSection = [this] { sectionTool_.createFromSelection(); };
    bar.onRefreshCaptures = [this] { devices_.refreshSimulatorCaptures(false); };
    arrangement_.batchCaptureApplies = [this] { return devices_.selectionHasCaptureRecipe(); };
    add_overlay(bar);
    installEmptyState();

    bridge_.setCanvasHost(this);
    bridge_.setDocument(document_);
    bridge_.setFrameLayer(&layers_.frameLayer);
    // A resized layer shows other cards: place them before the layer places its children.
    layers_.frameLayer.onSizeChanged = [this] {
        if (workspaceSubscription_) cards_.placeCards(false);
    };
    if (const auto& factory = webViewFactoryForTesting()) {
        bridge_.frameManager().makeWebView = [f = *factory](WebKitWebView*) { return f(); };
    }
    dock_->setDelegate(&dockCommands_);
    layers_.linkLayer.setDelegate(&linkTool_);
    listInteractions();
    registerProjectionParts();
    installWorkspaceObserver();

    // Drops go to the add-frame commands; the window's paste key (outside text fields)
    // reaches them through the list of interactions. Another application's clipboard is read ahead, so
    // the paste key knows at once whether it makes frames.
    add_controller(addFrames_.dropTarget());
    ClipboardPeek::watch(get_clipboard()->gobj());
}

void CanvasHost::listInteractions() {
    // The routing order: running gestures get drags and releases in this order (a section move
    // runs a frame drag under it); presses go down it; regions and keys are asked in turn (the
    // selected link is deleted before the selected frames).
    interactions_ = {&sectionTool_, &frameDrag_,    &linkTool_,  &marquee_,       &pan_,
                     &commentPress_, &arrangement_, &addFrames_, &frameCommands_};
}

CanvasHost::~CanvasHost() {
    commentEditing_.dropPinEditor();
    // The cards go before the layer that holds them.
    bridge_.destroyAllFrames();
    bridge_.setFrameLayer(nullptr);
    bridge_.setCanvasHost(nullptr);
    for (Gtk::Widget* layer : std::initializer_list<Gtk::Widget*>{&layers_.sectionLayer, &layers_.frameLayer, &layers_.linkLayer,
                                                                 &layers_.sectionLayer.titleLayer(), &layers_.frameSnapGuideView,
                                                                 &layers_.marqueeView, &layers_.annotationCursorShield,
                                                                 &layers_.panCursorShield, &arrangement_.bar(),
                                                                 &layers_.emptyState}) {
        if (layer->get_parent() == this) remove_overlay(*layer);
    }
    unset_child();
    layers_.emptyButtons.remove(layers_.emptyStateButton);
    layers_.emptyState.remove(layers_.emptyTitle);
    layers_.emptyState.remove(layers_.emptyMessage);
    layers_.emptyState.remove(layers_.emptyButtons);
}

void CanvasHost::installEmptyState() {
    layers_.emptyState.set_orientation(Gtk::Orientation::VERTICAL);
    layers_.emptyState.set_name("canvas.empty");
    layers_.emptyState.set_spacing(12);
    layers_.emptyState.set_halign(Gtk::Align::CENTER);
    layers_.emptyState.set_valign(Gtk::Align::CENTER);
    layers_.emptyState.set_margin_bottom(80);  // its centre 40 points above the canvas's
    layers_.emptyTitle.set_text("Start with a frame");
    layers_.emptyTitle.add_css_class("vt-canvas-empty-title");
    layers_.emptyState.append(layers_.emptyTitle);
    layers_.emptyMessage.set_text("Add a live localhost page, a GitHub page or a screenshot.");
    layers_.emptyMessage.add_css_class("vt-canvas-empty-message");
    layers_.emptyMessage.set_wrap(true);
    layers_.emptyMessage.set_justify(Gtk::Justification::CENTER);
    layers_.emptyMessage.set_max_width_chars(48);
    layers_.emptyMessage.set_size_request(-1, -1);
    layers_.emptyMessage.set_margin_bottom(20 - 12);
    layers_.emptyState.append(layers_.emptyMessage);
    layers_.emptyButtons.set_orientation(Gtk::Orientation::HORIZONTAL);
    layers_.emptyButtons.set_spacing(10);
    layers_.emptyButtons.set_halign(Gtk::Align::CENTER);
    layers_.emptyStateButton.set_label("Add Frame…");
    layers_.emptyStateButton.set_name("canvas.empty.addFrame");
    layers_.emptyStateButton.signal_clicked().connect([this] { addFrames_.presentModal(); });
    layers_.emptyButtons.append(layers_.emptyStateButton);
    layers_.emptyState.append(layers_.emptyButtons);
    layers_.emptyState.set_visible(false);
    add_overlay(layers_.emptyState);
}

void CanvasHost::installWorkspaceObserver() {
    auto doc = document();
    if (!doc) return;
    // The store calls this once at once: the first full projection happens here.
    workspaceSubscription_.emplace();
    *workspaceSubscription_ = doc->workspace().observe([this, alive = lifetime_.weak()] {
        // A released subscription is removed a turn late; the canvas stops listening at once.
        if (alive && workspaceSubscription_) refreshNativeViewsFromWorkspace();
    });
}

void CanvasHost::setWebViewFactoryForTesting(std::optional<WebViewFactory> factory) {
    webViewFactoryForTesting() = std::move(factory);
}

std::optional<std::filesystem::path> CanvasHost::loadRendererLogo() {
    auto resources = Paths::resourcesDir();
    if (!resources) return std::nullopt;
    for (const auto& candidate : {*resources / "Renderer" / "logo.svg", *resources / "logo.svg"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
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
    commentEditing_.commitEditing();
}

void CanvasHost::tearDown() {
    frameDrag_.drop();
    pan_.drop();
    endGesturePreview();
    previewClock_.dropViewport();
    devices_.stopSimulatorLive();
    frameCommands_.cancelCaptures();
    workspaceSubscription_.reset();
    webSource_.tearDown();
    bridge_.destroyAllFrames();
    cards_.clear();
}

void CanvasHost::unroot_vfunc() {
    Gtk::Overlay::unroot_vfunc();
    // Leaving the window stops what must not run unseen, but keeps listening to the store.
    devices_.stopSimulatorLive();
    webSource_.leaveWindow();
}

// --- View controller ------------------------------------------------------------------------

CanvasHostViewController::CanvasHostViewController(std::weak_ptr<VantoraDocument> document, Defaults& preferences)
    : canvasHost_(std::make_unique<CanvasHost>(std::move(document), preferences)) {}

CanvasHostViewController::~CanvasHostViewController() = default;

} // namespace vantora
