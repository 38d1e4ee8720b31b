#include "canvas/CanvasHost.hpp"

#include "model/VantoraDocument.hpp"

// Construction (the features, the arrangement bar and the empty state over the layer stack),
// the canvas's own commands, the store subscription and the lifecycle. The other concerns are in
// CanvasHost+*.cpp.

#include "canvas/CanvasFeatures.hpp"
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

    features_ = std::make_unique<CanvasFeatures>(
        CanvasFeatures::Canvas{document_, *this, selection_, coordinates_, input_, previewClock_, picker_, *this, actions_,
                               *this, *this, [this] { refreshNativeViewsFromWorkspace(); }},
        CanvasFeatures::Views{bridge_, layers_.sectionLayer, layers_.frameLayer, layers_.linkLayer,
                              layers_.frameSnapGuideView, layers_.marqueeView, layers_.annotationCursorShield,
                              layers_.panCursorShield, *annotationPanel_, *dock_});
    CanvasFeatures& f = *features_;
    selection_.framesChanged = [this](const std::vector<std::string>& previous) { selectionDidChange(previous); };
    selection_.sectionChanged = [&f] { f.sections.push(); };
    layers_.sectionLayer.setDelegate(&f.sectionCommands);
    installCommentPlacing();
    // The arrangement bar floats above the cards; its place does not follow the selection. A
    // press on the visible bar is the bar's, never the start of a marquee (the arrangement
    // interaction answers the routing).
    ArrangementBar& bar = f.arrangement.bar();
    bar.onCreateSection = [&f] { f.sectionTool.createFromSelection(); };
    bar.onRefreshCaptures = [&f] { f.devices.refreshSimulatorCaptures(false); };
    f.arrangement.batchCaptureApplies = [&f] { return f.devices.selectionHasCaptureRecipe(); };
    add_overlay(bar);
    // The cards' toolbars keep clear of the bar: where the overlay puts it (centred, its top
    // inset from the canvas's top, at its natural size), in the frame layer's coordinates, which
    // are the canvas's.
    f.arrangement.onBarChanged = [this] { layers_.frameLayer.queue_allocate(); };
    layers_.frameLayer.addToolbarKeepOut = [this, &bar](std::vector<Rect>& keepOut) {
        if (!bar.get_visible() || bar.get_parent() != this) return;
        int minimum = 0, width = 0, height = 0, b1 = 0, b2 = 0;
        bar.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, width, b1, b2);
        bar.measure(Gtk::Orientation::VERTICAL, width, minimum, height, b1, b2);
        keepOut.push_back(Rect{(get_width() - width) / 2.0, static_cast<double>(bar.get_margin_top()),
                               static_cast<double>(width), static_cast<double>(height)});
    };
    installEmptyState([&f] { f.addFrames.presentModal(); });

    bridge_.setCanvasHost(this);
    bridge_.setDocument(document_);
    bridge_.setFrameLayer(&layers_.frameLayer);
    // A resized layer shows other cards: place them before the layer places its children.
    layers_.frameLayer.onSizeChanged = [this] {
        if (projection_.subscription) features_->cards.placeCards(false);
    };
    if (const auto& factory = webViewFactoryForTesting()) {
        bridge_.frameManager().makeWebView = [make = *factory](WebKitWebView*) { return make(); };
    }
    // When the hand's shield hides, GTK looks for the widget under the pointer again: only the
    // chrome near the pointer is looked at (every shown toolbar's widgets otherwise).
    f.handCursor.aroundHide = [this](const std::function<void()>& hide) {
        std::optional<FrameLayerView::PickNarrowing> narrowing;
        if (auto at = layers_.frameLayer.pointerInLayer()) narrowing.emplace(layers_.frameLayer, *at, 16);
        hide();
    };
    dock_->setDelegate(&f.dockCommands);
    layers_.linkLayer.setDelegate(&f.linkTool);
    registerProjectionParts();
    installWorkspaceObserver();

    // Drops go to the add-frame commands; the window's paste key (outside text fields)
    // reaches them through the list of interactions. Another application's clipboard is read ahead, so
    // the paste key knows at once whether it makes frames.
    add_controller(f.addFrames.dropTarget());
    ClipboardPeek::watch(get_clipboard()->gobj());
    registerActions();
}

// The commands that are the canvas's own rather than one feature's: selecting every frame, the
// zoom to the selected frame, Escape's cancel, which ends the first of a marquee sweep, an
// armed section drawing, a card's drag or resize (where it is) and the selection, and Delete and
// paste, which go to the interaction that takes them (the selected link or frames; the add-frame
// commands, into the dialog while it is up).
void CanvasHost::registerActions() {
    actions_.add("zoomCanvasToSelection", [this] { zoomToSelectedFrame(); });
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
            return std::any_of(list.begin(), list.end(), [](const CanvasInteraction* i) { return i->isActive(); }) ||
                   features_->sectionTool.isDrawArmed() || selection_.sectionID() || !selection_.frameIDs().empty();
        });
}

// --- The feature objects -----------------------------------------------------------------------

void CanvasHost::zoomToSelectedFrame() { features_->zoom.toSelectedFrame(); }
void CanvasHost::endLiveRoutes() {
    if (features_) features_->linkTool.setLiveRouteFrames({});
}

ArrangementBar& CanvasHost::arrangementBar() { return features_->arrangement.bar(); }
const Glib::RefPtr<Gtk::DropTarget>& CanvasHost::dropTarget() const { return features_->addFrames.dropTarget(); }
const FrameCardsPart& CanvasHost::frameCards() const { return features_->cards; }
FrameDragInteraction& CanvasHost::frameDrag() { return features_->frameDrag; }
MarqueeInteraction& CanvasHost::marquee() { return features_->marquee; }
PanInteraction& CanvasHost::pan() { return features_->pan; }
LinksPart& CanvasHost::links() { return features_->links; }
LinkToolInteraction& CanvasHost::linkTool() { return features_->linkTool; }
SectionToolInteraction& CanvasHost::sectionTool() { return features_->sectionTool; }
SectionCommands& CanvasHost::sectionCommands() { return features_->sectionCommands; }
CommentPressInteraction& CanvasHost::commentPress() { return features_->commentPress; }
CommentEditing& CanvasHost::commentEditing() { return features_->commentEditing; }
AddFrameCommands& CanvasHost::addFrames() { return features_->addFrames; }
ArrangementCommands& CanvasHost::arrangement() { return features_->arrangement; }
FrameCommands& CanvasHost::frameCommands() { return features_->frameCommands; }
DeviceCommands& CanvasHost::deviceCommands() { return features_->devices; }
WebSourcePart& CanvasHost::webSource() { return features_->webSource; }
std::optional<std::string> CanvasHost::linkDragTargetId() const { return features_->linkTool.targetID(); }
std::span<CanvasInteraction* const> CanvasHost::interactions() const { return features_->interactions; }
void CanvasHost::reloadProjectVantora() { features_->frameCommands.reloadAll(); }

CanvasHost::~CanvasHost() {
    features_->commentEditing.dropPinEditor();
    // The cards go before the layer that holds them.
    bridge_.destroyAllFrames();
    bridge_.setFrameLayer(nullptr);
    bridge_.setCanvasHost(nullptr);
    if (features_->arrangement.bar().get_parent() == this) remove_overlay(features_->arrangement.bar());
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
    features_->commentEditing.commitEditing();
}

void CanvasHost::tearDown() {
    features_->frameDrag.drop();
    features_->pan.drop();
    previewClock_.endPreview();
    previewClock_.dropViewport();
    features_->devices.stopSimulatorLive();
    features_->frameCommands.cancelCaptures();
    projection_.subscription.reset();
    features_->webSource.tearDown();
    bridge_.destroyAllFrames();
    features_->cards.clear();
}

void CanvasHost::unroot_vfunc() {
    Gtk::Overlay::unroot_vfunc();
    // Leaving the window stops what must not run unseen, but keeps listening to the store.
    features_->devices.stopSimulatorLive();
    features_->webSource.leaveWindow();
}

// --- View controller ------------------------------------------------------------------------

CanvasHostViewController::CanvasHostViewController(std::weak_ptr<VantoraDocument> document, Defaults& preferences)
    : canvasHost_(std::make_unique<CanvasHost>(std::move(document), preferences)) {}

CanvasHostViewController::~CanvasHostViewController() = default;

} // namespace vantora
