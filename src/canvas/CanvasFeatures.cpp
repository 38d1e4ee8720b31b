#include "canvas/CanvasFeatures.hpp"

#include "canvas/CanvasEvents.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasProjectionParts.hpp"
#include "canvas/FrameLayerView.hpp"
#include "canvas/frames/LiveFramePositions.hpp"
#include "layers/DockView.hpp"
#include "layers/FramesSidebar.hpp"
#include "layers/LinkLayerView.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/VantoraDocument.hpp"

#include <gtkmm/overlay.h>

#include <optional>
#include <string>
#include <vector>

namespace vantora {

// Some are handed one made after them (the marquee the section tool, the comment press the
// add-frame commands and the comment editing, the hand cursor the pan): they keep the reference
// and use it only once everything is made.
CanvasFeatures::CanvasFeatures(const Canvas& c, const Views& views)
    : writes(c.document),
      handCursor(views.panCursorShield, c.input, c.positions, pan),
      zoom(c.document, c.selection, c.view),
      marquee(c.document, c.selection, c.previewClock, views.marqueeView, sectionTool),
      frameDrag(c.document, c.selection, c.input, c.grips, c.previewClock, c.positions, writes, handCursor,
                views.snapGuides, c.showStore),
      pan(c.document, c.previewClock, handCursor),
      links(c.document, c.selection, c.positions, views.linkLayer),
      linkTool(c.document, c.selection, c.coordinates, c.positions, c.grips, views.linkLayer, views.bridge, links),
      sectionTool(c.document, c.selection, c.coordinates, c.input, views.sectionLayer, views.annotationCursorShield,
                  frameDrag, sections),
      sections(c.document, c.selection, views.sectionLayer, sectionTool),
      sectionCommands(c.document, c.selection, views.sectionLayer, sectionTool),
      commentPress(c.document, c.input, c.coordinates, c.positions, addFrames, views.bridge, commentEditing,
                   views.annotationCursorShield),
      commentPins(views.bridge, views.annotationPanel),
      commentRows(views.annotationPanel),
      commentEditing(c.document, c.input, c.view, c.window, views.bridge, views.annotationPanel,
                     views.annotationCursorShield, commentPins),
      cards(c.document, c.input, c.positions, views.bridge, views.frameLayer, commentPins),
      frameCommands(c.document, c.selection, writes, c.view, views.bridge),
      addFrames(c.document, c.selection, writes, zoom, c.window, c.view,
                {views.bridge, views.linkLayer, views.sectionLayer, arrangement}),
      arrangement(c.document, c.selection, writes, c.picker),
      webSource(c.document, c.view, frameCommands),
      sidebarRequests(c.document, c.selection, c.input, c.view, sectionCommands, webSource),
      devices(c.document, c.selection, c.input, c.view, views.bridge),
      dockCommands(c.document, c.input, c.modes, zoom, frameCommands, views.bridge, c.actions),
      interactions{&sectionTool, &frameDrag, &linkTool, &marquee, &pan,
                   &commentPress, &arrangement, &addFrames, &frameCommands} {
    // The commands the project window, its menu and its keys reach, each feature its own.
    CanvasActions& actions = c.actions;
    addFrames.addActions(actions);
    dockCommands.addActions(actions);
    frameCommands.addActions(actions);
    arrangement.addActions(actions);
    sectionTool.addActions(actions);
    devices.addActions(actions);
    actions.add("zoomCanvasToSelection", [this] { zoom.toSelectedFrame(); });

    listen(c, views);
    addProjectionParts(c, views);
    takeViews(c, views);
}

CanvasFeatures::~CanvasFeatures() = default;

// --- What each feature listens to ----------------------------------------------------------------

void CanvasFeatures::listen(const Canvas& c, const Views&) {
    CanvasEvents& events = c.events;
    // The selection: the device commands, the arrangement bar, the links and the sections show it.
    c.selection.framesChanged.listen([this](const std::vector<std::string>&) { devices.selectionChanged(); });
    c.selection.framesChanged.listen([this](const std::vector<std::string>&) { arrangement.updateBar(); });
    c.selection.framesChanged.listen([this](const std::vector<std::string>&) { links.push(); });
    c.selection.framesChanged.listen([this](const std::vector<std::string>&) { sections.push(); });
    c.selection.sectionChanged.listen([this] { sections.push(); });

    // Comment mode stops the device's live preview, drops the hand tool and an armed section
    // drawing; leaving it drops the comment press.
    events.annotationModeChanged.listen([this](bool on) {
        if (on) devices.stopSimulatorLive();
    });
    events.annotationModeChanged.listen([this](bool on) {
        if (on) handCursor.update();
    });
    events.annotationModeChanged.listen([this](bool on) {
        if (on && sectionTool.isDrawArmed()) sectionTool.setDrawArmed(false);
    });
    events.annotationModeChanged.listen([this](bool on) {
        if (on) return;
        commentPress.clearHighlight();
        commentPress.cancel();
    });
    events.handModesChanged.listen([this] { handCursor.update(); });

    // The live preview: a sweep's pending rectangle first, then the frames a drag or resize moves.
    events.previewTick.listen([this](bool&) { marquee.applyPending(); });
    events.previewTick.listen([this, &document = c.document, &positions = c.positions](bool& previewed) {
        if (previewFrames(document, positions)) previewed = true;
    });
    events.previewEnded.listen([this] { linkTool.setLiveRouteFrames({}); });
    events.viewportPreviewed.listen([this](const ViewportModel& shown) { cards.placeCardsForPreview(shown); });
    events.frameLayerResized.listen([this] { cards.placeCards(false); });

    // A card's intents: the frame commands, else the device commands.
    events.cardIntent.listen(
        [this](const std::string& id, const FrameCardIntent& intent) { return frameCommands.perform(id, intent); });
    events.cardIntent.listen([this](const std::string& id, const FrameCardIntent& intent) {
        devices.perform(id, intent);
        return true;
    });
    events.modalShown.listen([this] { return addFrames.isModalPresented(); });
    events.modalShown.listen([this] { return commentEditing.isPinEditorShown(); });

    events.sidebarChanged.listen([this](FramesSidebar* sidebar) {
        if (sidebar) sidebar->setDelegate(&sidebarRequests);
    });
    events.sidebarChanged.listen([this](FramesSidebar* sidebar) { webSource.setSidebar(sidebar); });
    events.committingEdits.listen([this] { commentEditing.commitEditing(); });
    events.leavingWindow.listen([this] { devices.stopSimulatorLive(); });
    events.leavingWindow.listen([this] { webSource.leaveWindow(); });
    events.stopping.listen([this] {
        frameDrag.drop();
        pan.drop();
    });
    events.stopping.listen([this] { devices.stopSimulatorLive(); });
    events.stopping.listen([this] { frameCommands.cancelCaptures(); });
    events.stopped.listen([this] { webSource.tearDown(); });
    events.stopped.listen([this] { cards.clear(); });
    events.destroying.listen([this, &view = c.view] {
        commentEditing.dropPinEditor();
        if (arrangement.bar().get_parent() == &view) view.remove_overlay(arrangement.bar());
    });
}

bool CanvasFeatures::previewFrames(const std::weak_ptr<VantoraDocument>& document, const LiveFramePositions& positions) {
    auto doc = document.lock();
    if (!doc) return false;
    const WorkspaceStore& store = doc->workspace();
    std::vector<std::string> affected;
    const std::optional<Rect> screen = cards.previewScreen();
    for (const FrameModel* frame : frameDrag.previewedFrames(store.frames())) {
        cards.placePreviewedCard(*frame, positions.rectOf(*frame), screen);
        affected.push_back(frame->id);
    }
    if (affected.empty()) return false;
    linkTool.setLiveRouteFrames(affected);
    // Without links or sections there is nothing to re-route or redraw.
    if (!store.links().empty()) links.push();
    if (!store.sections().empty()) sections.push();
    return true;
}

// --- The features' projection parts ----------------------------------------------------------------

// After the canvas's own parts (the layers' viewport, the empty state and the sidebar's
// selection, the zoom label), in this fixed order. A viewport change leaves the store's frames,
// links, sections and the selection as they were (the layers get the new view through setView),
// so only the parts marked for it run then. A change to comments alone leaves them too: the
// parts that read none skip it (`unlessOnlyComments`), so that editing one comment among
// thousands does not walk every card, link and section.
void CanvasFeatures::addProjectionParts(const Canvas& c, const Views&) {
    using Parts = CanvasProjectionParts;
    Parts& parts = c.parts;
    parts.add("web-source monitor", true, [this](const WorkspaceStore& store, bool) { webSource.project(store); });
    parts.add("sections", false, Parts::unlessOnlyComments([this](const WorkspaceStore& store, bool) {
                  sections.project(store);
              }));
    parts.add("comments list", false, [this](const WorkspaceStore& store, bool) { commentRows.project(store); });
    // The card set (destroy, reload, create), the image pages and the stacking.
    parts.add("card set", false, Parts::unlessOnlyComments([this](const WorkspaceStore& store, bool) {
                  cards.projectCardSet(store);
              }));
    // The rectangles of the cards on screen (the others are taken off screen and follow lazily);
    // on a full refresh also every card's chrome.
    parts.add("card placement", true, Parts::unlessOnlyComments([this](const WorkspaceStore&, bool viewportOnly) {
                  cards.placeCards(!viewportOnly);
              }));
    parts.add("card chrome", false, Parts::unlessOnlyComments([this](const WorkspaceStore& store, bool) {
                  cards.pushChrome(store);
              }));
    parts.add("pins", false, [this](const WorkspaceStore& store, bool) { commentPins.project(store); });
    parts.add("links", false, Parts::unlessOnlyComments([this](const WorkspaceStore& store, bool) {
                  links.project(store);
              }));
    parts.add("arrangement bar", false, [this](const WorkspaceStore&, bool) {
        if (arrangement.bar().isBuilt()) arrangement.updateBar();
    });
    parts.addCounter([this](CanvasRefreshCounts& counts) {
        counts.annotationRowsBuilt = commentRows.rowsBuilt();
        counts.cardsPlaced = cards.cardsPlaced();
    });
}

// --- The views' delegates and callbacks ------------------------------------------------------------

void CanvasFeatures::takeViews(const Canvas& c, const Views& views) {
    Gtk::Overlay& view = c.view;
    views.sectionLayer.setDelegate(&sectionCommands);
    views.linkLayer.setDelegate(&linkTool);
    views.dock.setDelegate(&dockCommands);
    // Drops go to the add-frame commands; the window's paste key (outside text fields) reaches
    // them through the list of interactions.
    view.add_controller(addFrames.dropTarget());

    // Comment mode's shield highlights the page under the pointer (the project window's
    // pointer routing hands comment presses to the comment press along the comment route).
    auto alive = lifetime_.weak();
    views.annotationCursorShield.onPointerMove = [this, alive](Point windowPoint) {
        if (alive) commentPress.updateHighlight(windowPoint);
    };
    views.annotationCursorShield.onPointerExit = [this, alive] {
        if (alive) commentPress.clearHighlight();
    };

    // The arrangement bar floats above the cards; its place does not follow the selection. A
    // press on the visible bar is the bar's, never the start of a marquee (the arrangement
    // interaction answers the routing).
    ArrangementBar& bar = arrangement.bar();
    bar.onCreateSection = [this] { sectionTool.createFromSelection(); };
    bar.onRefreshCaptures = [this] { devices.refreshSimulatorCaptures(false); };
    arrangement.batchCaptureApplies = [this] { return devices.selectionHasCaptureRecipe(); };
    view.add_overlay(bar);
    // The cards' toolbars keep clear of the bar: where the overlay puts it (centred, its top
    // inset from the canvas's top, at its natural size), in the frame layer's coordinates, which
    // are the canvas's.
    FrameLayerView& frameLayer = views.frameLayer;
    arrangement.onBarChanged = [&frameLayer] { frameLayer.queue_allocate(); };
    frameLayer.addToolbarKeepOut = [this, alive, &view, &bar](std::vector<Rect>& keepOut) {
        if (!alive || !bar.get_visible() || bar.get_parent() != &view) return;
        int minimum = 0, width = 0, height = 0, b1 = 0, b2 = 0;
        bar.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, width, b1, b2);
        bar.measure(Gtk::Orientation::VERTICAL, width, minimum, height, b1, b2);
        keepOut.push_back(Rect{(view.get_width() - width) / 2.0, static_cast<double>(bar.get_margin_top()),
                               static_cast<double>(width), static_cast<double>(height)});
    };
    // When the hand's shield hides, GTK looks for the widget under the pointer again: only the
    // chrome near the pointer is looked at (every shown toolbar's widgets otherwise).
    handCursor.aroundHide = [&frameLayer](const std::function<void()>& hide) {
        std::optional<FrameLayerView::PickNarrowing> narrowing;
        if (auto at = frameLayer.pointerInLayer()) narrowing.emplace(frameLayer, *at, 16);
        hide();
    };
}

// --- The canvas's accessors of its features (declared in CanvasHost.hpp for the window, the tests
// and the benchmarks; defined here, beside the list) -------------------------------------------------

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

} // namespace vantora
