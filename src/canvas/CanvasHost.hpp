#pragma once
// The canvas of one project window. It builds and owns the stack of canvas layers (backdrop,
// sections, frame cards, links, snap guides, the two cursor shields, the empty state), owns the
// page bridge through which the cards are made, the floating dock and the comments panel
// (both placed elsewhere by the project window), and re-projects the document's workspace
// store into its views after every change.
//
// It is also the one object through which the cards reach the store: it implements their
// delegate. The dock, the link and section layers, the sidebar, the comments panel and the pin
// editor have delegates of their features (dock/DockCommands, links/LinkToolInteraction,
// sections/SectionCommands, selection/SidebarRequests, comments/CommentEditing).
//
// What is not the layer stack lives in objects of its own that the canvas owns and delegates
// to: the selection (CanvasSelection), the interactions, the projection's parts and the command
// objects (the web source, the device commands, the dock's; each in its feature's folder under
// canvas/); what the layers draw is computed GTK-free in CanvasProjection. The
// member functions are defined by concern in CanvasHost.cpp (construction, lifecycle),
// CanvasHost+Projection.cpp, +Selection, +Comments, +Tools and +DevServer
// (docs/design/canvas.md says where later features go).
//
// Layers are GTK overlay children filling the canvas, bottom to top; GTK picks the topmost
// child under the pointer, so layers that draw nothing (or the frame layer's empty areas) let
// clicks through. Main thread only.

#include "canvas/AnnotationCursorShield.hpp"
#include "canvas/AnnotationPlacement.hpp"
#include "canvas/CanvasBackdropView.hpp"
#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasGesturesHooks.hpp"
#include "canvas/CanvasGesturesMarqueeView.hpp"
#include "canvas/CanvasGesturesPacing.hpp"
#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/frames/AddFrameInteraction.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "canvas/frames/FrameCommandsInteraction.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/FrameLayerView.hpp"
#include "canvas/LinkDragGesture.hpp"
#include "canvas/selection/MarqueeInteraction.hpp"
#include "canvas/selection/SidebarRequests.hpp"
#include "canvas/viewport/PanInteraction.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "canvas/comments/CommentPinsPart.hpp"
#include "canvas/comments/CommentRowsPart.hpp"
#include "canvas/comments/CommentPressInteraction.hpp"
#include "canvas/arrangement/ArrangementInteraction.hpp"
#include "canvas/links/LinkToolInteraction.hpp"
#include "canvas/links/LinksPart.hpp"
#include "canvas/sections/SectionCommands.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"
#include "canvas/sections/SectionsPart.hpp"
#include "canvas/SectionGestures.hpp"
#include "canvas/devices/DeviceCommands.hpp"
#include "canvas/dock/DockCommands.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "comments/AnnotationPanel.hpp"
#include "comments/PinEditorModal.hpp"
#include "frames/FrameSnapGuideView.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "frames/FrameArrangement.hpp"
#include "layers/ArrangementBar.hpp"
#include "layers/DockView.hpp"
#include "layers/FramesSidebar.hpp"
#include "layers/LinkLayerView.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Task.hpp"
#include "sources/AddFrameModal.hpp"
#include "sources/LocalServerDiscovery.hpp"

#include <gio/gio.h>
#include <giomm/cancellable.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gdkmm/clipboard.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantora {

class Defaults;
class FrameWebView;

class CanvasHost : public Gtk::Overlay,
                   public NativeBridgeCanvas,
                   private SidebarRequestsHost,
                   public CanvasPointerTarget,
                   private WebSourcePartHost,
                   private DeviceCommandsHost,
                   private DockCommandsHost,
                   private CanvasInteractionHost,
                   private AddFrameHost,
                   private FrameCommandsHost,
                   private CommentEditingHost,
                   private FrameCardsHost {
public:
    // `preferences` (borrowed) is handed to the comments panel. The document is held weakly:
    // once it is gone every store-driven operation does nothing.
    CanvasHost(std::weak_ptr<VantoraDocument> document, Defaults& preferences);
    ~CanvasHost() override;
    CanvasHost(const CanvasHost&) = delete;
    CanvasHost& operator=(const CanvasHost&) = delete;

    // --- Views and objects it owns ----------------------------------------------------------
    CanvasBackdropView& canvasBackdrop() { return canvasBackdrop_; }
    SectionLayerView& sectionLayer() { return sectionLayer_; }
    FrameLayerView& frameLayer() { return frameLayer_; }
    LinkLayerView& linkLayer() { return linkLayer_; }
    FrameSnapGuideView& frameSnapGuideView() { return frameSnapGuideView_; }
    AnnotationCursorShield& annotationCursorShield() { return annotationCursorShield_; }
    PanCursorShield& panCursorShield() { return panCursorShield_; }
    Gtk::Box& emptyState() { return emptyState_; }
    Gtk::Button& emptyStateButton() { return emptyStateButton_; }
    // Placed by the project window (the dock above all panes, the panel in the inspector).
    DockView& dock() { return *dock_; }
    AnnotationPanel& annotationPanel() { return *annotationPanel_; }
    NativeBridge& bridge() { return bridge_; }

    // --- Links to the outside ---------------------------------------------------------------
    std::shared_ptr<VantoraDocument> document() const override { return document_.lock(); }
    FramesSidebar* sidebar() const { return sidebar_; }
    // The sidebar's delegate (selection/SidebarRequests), attached by the project window.
    FramesSidebarDelegate& sidebarRequests() { return sidebarRequests_; }
    // Attaching a sidebar pushes the selection and the web-source status into it. Borrowed:
    // the owner of the sidebar detaches it (nullptr) before it goes.
    void setSidebar(FramesSidebar* sidebar);

    std::function<void()> onFrameSelectionChanged;
    std::function<void()> onToggleComments;
    std::function<void()> onCloseComments;
    std::function<void()> onFixCommentsWithCodex;
    std::function<void()> onBeforeAddFrame;
    std::function<void()> onOpenSettings;

    bool annPanelOpen() const { return annPanelOpen_; }
    // Only stores the flag (the split view reports the inspector's state).
    void setCommentsInspectorOpen(bool open) { annPanelOpen_ = open; }

    // --- Projection of the store ------------------------------------------------------------
    // Brings every view into line with the store. Viewport-only while the store reports a
    // viewport change: chrome, pins, the comments panel, the sidebar's selection, the empty
    // state, the card set, stacking, links and sections are then left alone, and only the cards
    // on screen are placed.
    void refreshNativeViewsFromWorkspace() override;
    // Adds a part to the projection, after those registered so far (the canvas registers its own
    // when it is made: web-source monitor, the layers' viewport, sections, empty state and
    // comments list, zoom label, card set, card placement, card chrome, pins, links, arrangement
    // bar). `onViewportChange`: the part also runs when only the viewport changed.
    void addProjectionPart(std::string name, bool onViewportChange,
                           std::function<void(const WorkspaceStore& store, bool viewportOnly)> project);
    std::vector<std::string> projectionPartNames() const {
        std::vector<std::string> names;
        for (const auto& part : projectionParts_) names.push_back(part.name);
        return names;
    }
    void pushLinksFromWorkspace();
    void pushSectionsFromWorkspace();
    void setFrameSelection(const std::vector<std::string>& ids) override;
    // The frame as a running drag or resize shows it (unchanged without a gesture).
    FrameModel frameWithLivePreview(const FrameModel& frame) const override;
    std::string sourceLabel(const FrameModel& frame) const { return CanvasProjection::sourceLabel(frame); }
    // Reloads every page frame from its stored address.
    void reloadProjectVantora() override;
    // Reloads one page frame from its stored address (a card's reload key); nothing for an
    // image frame or an id the store does not hold.
    void reloadFrame(const std::string& id) override;

    const CanvasSelection& selection() const override { return selection_; }
    const std::vector<std::string>& selectedFrameIDs() const { return selection_.frameIDs(); }
    const std::optional<std::string>& selectedFrameId() const { return selection_.primaryFrameID(); }
    const std::optional<std::string>& selectedSectionID() const { return selection_.sectionID(); }
    // A different value re-pushes the sections.
    void setSelectedSectionID(std::optional<std::string> id) override;
    const std::optional<std::string>& selectedLinkId() const { return selection_.linkID(); }
    const std::optional<std::string>& hoveredLinkId() const { return selection_.hoveredLinkID(); }
    const CanvasProjection::CardBookkeeping& bookkeeping() const { return cards_.bookkeeping(); }

    struct RefreshCounts {
        int full = 0;
        int viewportOnly = 0;
        int annotationRowsBuilt = 0;  // rows made afresh (screenshots decoded) rather than reused
        int cardsPlaced = 0;          // cards given a rectangle by the last placement (on screen, or all)
    };
    RefreshCounts refreshCounts() const {
        RefreshCounts counts = refreshCounts_;
        counts.annotationRowsBuilt = commentRows_.rowsBuilt();
        counts.cardsPlaced = cards_.cardsPlaced();
        return counts;
    }
    // Cards of the store not made yet: a big change makes its cards a batch per frame.
    std::size_t cardsWaiting() const { return cards_.cardsWaiting(); }

    // --- Lifecycle ----------------------------------------------------------------------------
    // Stops the live preview, ends the store subscription, stops the web-source monitor and
    // the managed development server, destroys every frame view. Safe to repeat.
    void tearDown();
    // Ends the edits open on the canvas with what was typed: a section title, a card's size
    // field, the comment editor's note.
    void commitEditing();
    bool isObservingWorkspace() const { return workspaceSubscription_.has_value(); }
    // Tests and benchmarks: how the cards of canvases made from now on get their page. A factory
    // that returns nothing gives cards without a page (loads are recorded, nothing is fetched);
    // nothing restores the default.
    using WebViewFactory = std::function<std::unique_ptr<FrameWebView>()>;
    static void setWebViewFactoryForTesting(std::optional<WebViewFactory> factory);
    // The application's logo (resources Renderer/logo.svg, else logo.svg); nothing when absent.
    static std::optional<std::filesystem::path> loadRendererLogo();

    // What may be dropped on the canvas: files (file URLs) and pictures (PNG, TIFF and every
    // other format GDK reads into a texture). Dropping is handled by the frame sources.
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return dropTarget_; }
    std::function<bool(const Glib::ValueBase& value, double x, double y)> onDrop;

    // --- Tools and commands -----------------------------------------------------------------
    void emptyStateAddFrame();
    void presentAddFrameModal() override;
    void dismissAddFrameModal();
    void selectFrame(const std::string& id) override;
    void selectSection(const std::string& id);
    // The dock's actions (dock/DockCommands; also the keys and menu items that name them).
    void performDockAction(DockView::Action action) { dockCommands_.perform(action); }
    void performDockZoomFit() { performDockZoomFit(std::nullopt); }
    bool annotationMode() const override { return annotationMode_; }
    void setAnnotationMode(bool on) override;
    bool panLocked() const override { return panLocked_; }
    void setPanLocked(bool locked) override;
    bool spaceHeld() const override { return spaceHeld_; }
    void setSpaceHeld(bool held);
    // Zoom commands (CanvasHost+Zoom.cpp). `frames`: the frames to fit (none: every frame).
    void performDockZoomFit(const std::optional<std::vector<FrameModel>>& frames);
    void zoomToSelectedFrame() override;

    // --- Gestures (CanvasHost+Gestures.cpp; the rules in CanvasGestures*) --------------------
    // Links, sections, comments and the arrangement bar plug into the pointer routing here.
    CanvasGestureHooks& gestureHooks() { return gestureHooks_; }
    // The window's monitors tell the canvas of each button press and release before anything
    // else sees it: selecting from a click happens once per press, with its modifiers.
    void noteCurrentPointerEvent(std::uint64_t number, bool press, PointerModifiers modifiers);
    // The modifiers of the window's latest pointer event (drags read Alt from here).
    void noteModifiers(PointerModifiers modifiers) { liveModifiers_ = modifiers; }
    // Client points as frame cards report them: window coordinates, origin bottom-left.
    void beginFrameDrag(const std::string& id, Point client);
    void updateFrameDrag(Point client, bool snap) override;
    void endFrameDrag() override;
    void beginFrameResize(const std::string& id, const std::string& mode, Point client);
    void updateFrameResize(Point client) override;
    void endFrameResize() override;
    // Drops the running gestures (frame drag or resize, link drag, section move or resize, comment
    // press) without writing; cards and sections go back. The window losing the focus calls it.
    void cancelCardGestures();
    // Writes new positions as one undo group named `action`.
    void moveSelection(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action) override;
    void cursorNeedsUpdate() override;
    // The frame drag and resize (FrameDragInteraction) own their state.
    const FrameDragInteraction& frameDrag() const { return frameDrag_; }
    const std::optional<CanvasGestures::FrameDragState>& frameDragState() const { return frameDrag_.dragState(); }
    const std::optional<CanvasGestures::FrameResizeState>& frameResizeState() const { return frameDrag_.resizeState(); }
    const std::optional<CanvasGestures::PanDragState>& panDragState() const { return pan_.state(); }
    const std::vector<FrameSnapping::Guide>& frameSnapGuides() const { return frameDrag_.snapGuides(); }
    // Live previews paid so far (one per frame-clock tick at most).
    int gesturePreviewRefreshCount() const { return gesturePreviewRefreshes_; }
    // Time spent in those refreshes so far, seconds (benchmarks).
    double gesturePreviewSeconds() const { return gesturePreviewSeconds_; }
    bool isGesturePreviewRunning() const { return gesturePacer_.running(); }

    bool beginPanDrag(Point window) override;
    void updatePanDrag(Point window) override;
    void endPanDrag() override;
    bool isPanDragging() const override { return pan_.isActive(); }
    void beginMarquee(Point canvas, bool additive) override;
    void updateMarquee(Point canvas) override;
    void endMarquee() override;
    void cancelMarquee();
    bool isMarqueeSelecting() const override { return marquee_.isActive(); }
    const std::optional<Rect>& marqueeWorldRect() const { return marquee_.worldRect(); }
    CanvasGesturesMarqueeView& marqueeView() { return marqueeView_; }
    // Frames the sidebar or a click chose, with the modifiers of the press (Shift or Ctrl add).
    void selectFrame(const std::string& id, bool additive) override;

    // CanvasPointerTarget: regions and gestures as the window's routing sees them.
    bool isModalPresented() const override;
    bool isInsideCanvas(Point canvas) const override;
    std::optional<std::string> frameCardId(Point canvas) const override;
    bool isDockRegion(Point canvas) const override;
    bool isAnnotationPanelRegion(Point canvas) const override;
    bool isArrangementBarRegion(Point canvas) const override;
    bool isSectionTitleRegion(Point canvas) const override;
    bool isLinkRegion(Point canvas) const override;
    bool isControlRegion(Point canvas) const override;
    bool isSelectedFrameBodyRegion(Point canvas) const override;
    void clearLinkSelectionIfNeeded() override;
    bool isSectionGestureActive() const override;
    void updateSectionGesture(const PointerEvent& event) override;
    void endSectionGesture() override;
    bool isFrameDragging() const override { return frameDrag_.isDragging(); }
    bool isFrameResizing() const override { return frameDrag_.isResizing(); }
    bool isLinkDragging() const override;
    void updateLinkDrag(Point client) override;
    void endLinkDrag(Point client) override;
    bool beginSelectedSectionDrag(const PointerEvent& event) override;
    bool beginAnnotationPress(Point window) override;
    bool dragAnnotationPress(Point window) override;
    bool endAnnotationPress(Point window) override;
    ViewportModel gestureBaseViewport() const override;
    void queueViewport(const ViewportModel& viewport) override;
    // The deepest widget of the window under a canvas point (the canvas's own pick outside a
    // window).
    Gtk::Widget* hitView(Point canvas) const;
    // A canvas point from a client point (window, origin bottom-left).
    Point canvasPoint(Point client) const override;
    bool isRegionOf(const Gtk::Widget& widget, Point canvas) const override;
    // Store viewport writes made from scroll and pinch steps.
    int coalescedViewportWrites() const { return coalescedViewportWrites_; }

    // --- Links (links/LinkToolInteraction, also the link layer's delegate; CanvasHost+Links.cpp) ---
    // `clientX`, `clientY`: window points with the origin at the bottom left, as cards report.
    const std::optional<LinkDragState>& linkDragState() const { return linkTool_.state(); }
    void beginLinkDrag(const std::string& fromId, const std::string& side, double clientX, double clientY);
    void updateLinkDrag(double clientX, double clientY);
    void endLinkDrag(double clientX, double clientY);
    void refreshPreview();
    // A point of the frame layer (the canvas) in world units.
    Point worldPoint(double x, double y) const override;
    // The client point (window, origin bottom-left) of a canvas point; canvasPoint() inverted.
    Point clientPoint(Point canvas) const override;
    // Deletes the selected link; false (the key is left to others) when none is selected.
    bool deleteSelectedLink();
    // A click on a link (what the link layer tells the link tool).
    void linkLayerDidClickLink(LinkLayerView& layer, const std::string& id) { linkTool_.linkLayerDidClickLink(layer, id); }

    // --- Sections (sections/SectionToolInteraction, SectionCommands; CanvasHost+Sections.cpp forwards) ---
    // Points are canvas points (the layers' coordinates).
    void createSectionFromSelection();
    bool sectionDrawArmed() const { return sectionTool_.isDrawArmed(); }
    void setSectionDrawArmed(bool armed);
    // Ends a section drawing: the marquee's world rectangle (nothing for a click) and the press.
    void finishSectionDraw(const std::optional<Rect>& worldRect, Point pressWorld);
    void createSection(const Rect& rect);
    void beginSectionGesture(const std::string& id, std::optional<SectionEdge> edge, Point canvasPoint);
    void updateSectionGesture(Point canvasPoint);
    const std::optional<SectionGesture>& sectionGesture() const { return sectionTool_.gesture(); }
    // The section layer's context menu and its commands (SectionCommands is the layer's delegate).
    std::optional<SectionMenu> sectionLayerMenuForSection(SectionLayerView& layer, const std::string& id);
    void sectionLayerDidChooseMenuItem(SectionLayerView& layer, const SectionMenuItem& item);
    void renameSectionFromMenu(const std::string& id);
    void selectSectionFromMenu(const std::string& id);
    void setSectionReferenceFromMenu(const std::vector<std::string>& represented);
    void editSectionTaskFromMenu(const std::string& id);
    void deleteSectionFromMenu(const std::string& id);

    // --- Adding frames (frames/AddFrameInteraction; CanvasHost+AddFrame.cpp forwards) ---------
    // The add-frame dialog: made on first use and kept; presented over the canvas (cards
    // hidden) until confirmed or cancelled.
    AddFrameModal* addFrameModal() const;
    bool isAddFrameModalPresented() const;
    LocalServerDiscovery& serverDiscovery();
    // Makes the dialog's Project tab panel (set by the project window; optional).
    AddFrameModal::ProjectImportFactory makeProjectImportView;
    // Hands PDF files (and the other files of the same paste or drop) to the PDF page import,
    // with the point to centre the pages on; answers whether an import started. Without it PDF
    // files are not taken.
    std::function<bool(std::vector<std::string> paths, std::optional<Point> center)> onImportPDFFiles;
    // Paste: into the dialog's Image / PDF tab while the dialog is shown, else new image frames.
    void paste();
    bool pasteIntoAddFrameModal();
    // Reads the clipboard (asynchronously) into new image frames at the view's centre: copied
    // picture or PDF files, SVG data or text, any picture. False when it offers none of these.
    bool pasteImageFrames(const Glib::RefPtr<Gdk::Clipboard>& clipboard);
    // A drop on the canvas: picture or PDF files, or a picture, centred on the drop point.
    bool handleDrop(const Glib::ValueBase& value, double x, double y);
    // Reads, decodes and optimises the files on workers, then places their frames as one batch.
    void importImageFiles(std::vector<std::string> paths, std::optional<Point> center);
    // Places image items as new frames around `center` (else the view's centre) in one undo
    // group ("Add Image", "Import Images" or "Import PDF Pages"), selects them and, for several,
    // fits the view to them. False without a document, items or frames.
    bool spawnImageFrames(const std::vector<JSONObject>& items, std::optional<Point> center,
                          std::optional<std::string> label);
    // Image batches still being read on workers.
    int imageBatchesInFlight() const;
    Point visibleCenterWorldPoint() const;
    Point dropWorldPoint(double x, double y) const;

    // --- Arrangement (CanvasHost+Arrangement.cpp) -------------------------------------------
    // The floating bar over the canvas, built on first use; placed by the canvas.
    ArrangementBar& arrangementBar() { return arrangementBar_; }
    // Builds the bar once, then shows the bar and its buttons where they can act.
    void updateArrangementBar();
    // The frames an arrangement acts on: the selected frames in the store's order; for Tidy Up
    // with fewer than two selected, every frame. None without a document.
    std::vector<FrameModel> arrangementTargets(FrameArrangement arrangement) const;
    // How many frames arrangementTargets would give, without copying them.
    std::size_t arrangementTargetCount(FrameArrangement arrangement) const;
    bool canArrange(FrameArrangement arrangement) const;
    // Moves the targets as one undo group named by the arrangement's title.
    void arrangeSelection(FrameArrangement arrangement);
    // A bar button's tag 0–8 picks the arrangement; other tags do nothing.
    void arrangeFromToolbar(int tag);
    void createSectionFromToolbar();
    // Whether the stacking move would change the store's frame order.
    bool canRestack(FrameStacking stacking) const;
    // Stores the new order; the undo step is named by the move ("Bring to Front" …).
    void restackSelection(FrameStacking stacking);

    // --- Frame commands (frames/FrameCommandsInteraction; CanvasHost+Commands.cpp forwards) ---
    // Deletes the selected frames as one undo group "Delete Frames"; false when nothing was
    // selected or there is no document.
    bool deleteSelectedFrame();
    void closeFrame(const std::string& id);
    // Turns a live page into a picture of itself (asynchronous; once per frame at a time).
    void freezeFrameAsSnapshot(const std::string& id);
    void restoreSnapshotToLive(const std::string& id);
    // Loads a typed address in the card (the stored address stays).
    void navigateFrame(const std::string& id, const std::string& url);
    void goBackFrame(const std::string& id);
    void applyFrameSizePreset(const std::string& id, const std::string& preset);
    void commitFrameSize(const std::string& id, double w, double h);
    void commitFrameTitle(const std::string& id, const std::string& label);
    // Runs a card's frame command; false for intents that are not frame commands.
    bool performFrameCommand(const std::string& id, const FrameCardIntent& intent);
    const std::unordered_set<std::string>& snapshotCapturesInProgress() const;

    // --- Device commands and development server --------------------------------------------
    // The live preview and the device captures (devices/DeviceCommands; a card's device buttons
    // reach it through performFrameCommand).
    DeviceCommands& deviceCommands() { return devices_; }
    void toggleSimulatorLive(const std::string& id) { devices_.toggleSimulatorLive(id); }
    void stopSimulatorLive() { devices_.stopSimulatorLive(); }
    std::vector<FrameModel> simulatorBatchFrames(bool all) const { return devices_.simulatorBatchFrames(all); }
    bool selectionHasCaptureRecipe() const { return devices_.selectionHasCaptureRecipe(); }
    void refreshSimulatorCaptures(bool all) { devices_.refreshSimulatorCaptures(all); }
    // The project's dev server and the web-source monitor (devserver/WebSourcePart; the
    // server process is a shared GSubprocess). The sidebar's source row menu goes there too.
    using Process = ManagedDevServer::Process;
    static Process adoptProcess(GSubprocess* process) { return ManagedDevServer::adoptProcess(process); }
    void adoptManagedServerProcess(Process process, std::string sourceID) {
        webSource_.adoptServerProcess(std::move(process), std::move(sourceID));
    }
    const Process& managedServerProcess() const { return webSource_.server().process(); }
    bool stoppingManagedServer() const { return webSource_.server().stopping(); }
    WebSourceController& webSources() { return webSource_.controller(); }
    void framesSidebarDidRequest(FramesSidebar& sidebar, FramesSidebarSourceAction action,
                                 const std::string& sourceID) override;

    // --- Delegates --------------------------------------------------------------------------
    bool isFrameSelected(std::string_view id) const override;
    std::optional<std::string> linkDragTargetId() const override;
    void frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) override;
    void framesSidebarDidSetSectionCollapsed(FramesSidebar& sidebar, const std::string& id, bool collapsed) {
        sidebarRequests_.framesSidebarDidSetSectionCollapsed(sidebar, id, collapsed);
    }

    // --- Comments (CanvasHost+Comments.cpp) ----------------------------------------------------
    // Drafts, the pin editor and the comments panel's requests (comments/CommentEditing): comments
    // placed but not stored yet (by draft id), the editor once made, a pin's editor, an editor
    // closed without saving, a row's Copy.
    const std::unordered_map<std::string, CommentEditing::PinDraft>& pinDrafts() const;
    PinEditorModal* pinEditorModal() const;
    bool isPinEditorShown() const;
    void openPinEditor(const std::string& annotationId);
    void pinEditorDidCancel(const std::string& id, bool isNew);
    void annotationPanelDidRequestCopy(AnnotationPanel& panel, const std::string& id);
    const std::optional<AnnotationPlacement::Press>& annotationPress() const { return commentPress_.press(); }
    const std::optional<std::string>& annotationHighlightFrameId() const { return commentPress_.highlightFrameID(); }
    // The comment press, installed as the pointer routing's comment hooks (window points);
    // true: consumed.
    bool beginCommentPress(Point windowPoint);
    bool dragCommentPress(Point windowPoint);
    bool endCommentPress(Point windowPoint);
    void cancelAnnotationPress();
    void updateAnnotationHighlight(Point windowPoint);
    void clearAnnotationHighlight();
    // World and window points (top-down canvas coordinates through the store's viewport).
    Point worldPoint(Point windowPoint) const override;

protected:
    void unroot_vfunc() override;

private:
    void installEmptyState();
    void installWorkspaceObserver();
    void installCommentPlacing();
    void startPinDraft(const FrameModel& frame, const AnnotationPlacement::Placement& placement) override;
    void showAreaSelection(const std::optional<Rect>& worldRect) override;
    // The projection's parts, called in their fixed order after every store change.
    struct ProjectionPart {
        std::string name;
        bool onViewportChange = false;  // also runs when only the viewport changed
        std::function<void(const WorkspaceStore& store, bool viewportOnly)> project;
    };
    std::vector<ProjectionPart> projectionParts_;
    void registerProjectionParts();
    void updatePanShield();
    // Whether a running gesture previews frames (frameWithLivePreview changes something).
    bool hasLivePreview() const override { return frameDrag_.isActive(); }
    void clearLinkSelectionAndHover() override { selection_.clearLinks(); }
    bool selectLink(const std::string& id) override { return selection_.selectLink(id); }
    bool hoverLink(const std::optional<std::string>& id) override { return selection_.hoverLink(id); }
    // Gesture preview, paced by the frame clock (CanvasHost+Gestures.cpp).
    void scheduleGesturePreview() override;
    void refreshGesturePreview();
    void endGesturePreview() override;
    void showSnapGuides(const std::vector<FrameSnapping::Guide>& guides) override;
    void showClosedHandCursor() override { panCursorShield_.setCursorName(PanCursorShield::closedHand); }
    std::optional<std::uint64_t> currentPressNumber() const override;
    // The modifiers held now: those of the window's latest pointer event, else the keyboard's.
    PointerModifiers currentModifiers() const override;
    // Those of the press being handled, when one is (else currentModifiers()).
    PointerModifiers pressModifiers() const override;

    std::weak_ptr<VantoraDocument> document_;
    Defaults& preferences_;

    // The layers, bottom to top (owned; the overlay shows them).
    CanvasBackdropView canvasBackdrop_;
    SectionLayerView sectionLayer_;
    FrameLayerView frameLayer_;
    LinkLayerView linkLayer_;
    FrameSnapGuideView frameSnapGuideView_;
    AnnotationCursorShield annotationCursorShield_;
    PanCursorShield panCursorShield_;
    Gtk::Box emptyState_;
    Gtk::Label emptyTitle_;
    Gtk::Label emptyMessage_;
    Gtk::Box emptyButtons_;
    Gtk::Button emptyStateButton_;
    Glib::RefPtr<Gtk::DropTarget> dropTarget_;
    std::unique_ptr<DockView> dock_;
    std::unique_ptr<AnnotationPanel> annotationPanel_;
    NativeBridge bridge_;

    FramesSidebar* sidebar_ = nullptr;  // borrowed
    std::optional<WorkspaceStore::Subscription> workspaceSubscription_;
    bool annPanelOpen_ = false;

    CanvasSelection selection_;

    bool annotationMode_ = false;
    bool panLocked_ = false;
    bool spaceHeld_ = false;

    // Gestures (CanvasHost+Gestures.cpp, +Zoom.cpp).
    CanvasGestureHooks gestureHooks_;
    CanvasGesturesMarqueeView marqueeView_;
    MarqueeInteraction marquee_{*this, marqueeView_, gestureHooks_};
    FrameDragInteraction frameDrag_{*this};
    PanInteraction pan_{*this};
    LinkToolInteraction linkTool_{*this, linkLayer_, bridge_, links_};
    SectionToolInteraction sectionTool_{*this, sectionLayer_, annotationCursorShield_, frameDrag_, sections_};
    CommentPressInteraction commentPress_{*this, bridge_};
    CommentPinsPart commentPins_{bridge_, *annotationPanel_};
    // Drafts, the pin editor and the comments panel's requests; what they ask of the canvas
    // (CommentEditingHost, CanvasHost+Comments.cpp).
    CommentEditing commentEditing_{*this, *this, bridge_, *annotationPanel_, annotationCursorShield_, commentPins_};
    Gtk::Overlay& canvasOverlay() override;
    Gtk::Window* canvasWindow() override;
    void closeComments() override;
    void fixCommentsWithAgent() override;
    // The frame commands (Delete among them), registered in the routing.
    FrameCommandsInteraction frameCommands_{*this, *this, bridge_};
    // FrameCommandsHost and WebSourcePartHost (CanvasHost+Commands.cpp).
    void showToast(const std::string& message, double seconds) override;
    SectionsPart sections_{*this, sectionLayer_, sectionTool_};
    SectionCommands sectionCommands_{*this, sectionLayer_, sectionTool_};  // the section layer's delegate
    SidebarRequests sidebarRequests_{*this, *this, sectionCommands_};     // the sidebar's delegate
    LinksPart links_{*this, linkLayer_};
    CommentRowsPart commentRows_{*annotationPanel_};
    // The card set, placement and chrome parts; what they ask of the canvas (FrameCardsHost).
    FrameCardsPart cards_{*this, *this, bridge_, frameLayer_};
    bool isProjecting() const override { return workspaceSubscription_.has_value(); }
    void waitingCardsMade(const WorkspaceStore& store) override { commentPins_.project(store); }
    // The project's web source: its dev server and monitor; what they ask of the canvas
    // (WebSourcePartHost, CanvasHost+DevServer.cpp).
    WebSourcePart webSource_{*this, *this};
    // The live preview and the device captures; what they ask of the canvas (DeviceCommandsHost:
    // its window, canvasWindow() above, which answers the comments and the web source too).
    DeviceCommands devices_{*this, *this, bridge_};
    // The dock's delegate; what it asks of the canvas beyond the above (DockCommandsHost).
    DockCommands dockCommands_{*this, *this, *dock_, bridge_};
    void toggleCommentsPanel() override {
        if (onToggleComments) onToggleComments();
    }
    // Registers the interactions in gestureHooks_, in the routing order.
    void registerGestureHooks();
    GesturePreviewPacer gesturePacer_;
    guint gesturePreviewTick_ = 0;
    int gesturePreviewRefreshes_ = 0;
    double gesturePreviewSeconds_ = 0;
    ViewportCoalescer viewportCoalescer_;
    guint viewportTick_ = 0;
    int coalescedViewportWrites_ = 0;
    struct CurrentPointerEvent {
        std::uint64_t number = 0;
        bool press = false;
        PointerModifiers modifiers;
    };
    std::optional<CurrentPointerEvent> currentPointerEvent_;
    std::optional<PointerModifiers> liveModifiers_;
    std::optional<std::uint64_t> lastSelectionEvent_;

    // Adding frames (the dialog, paste, drop, image batches), registered in the routing.
    void installAddFrameSources();
    AddFrameInteraction addFrames_{*this, *this};
    // AddFrameHost (CanvasHost+AddFrame.cpp).
    void showOverCanvas(Gtk::Widget& dialog) override;
    void removeFromCanvas(Gtk::Widget& dialog) override;
    bool isShownOverCanvas(const Gtk::Widget& dialog) const override;
    void setAllCardsVisible(bool visible) override;
    void focusCanvas() override;
    bool isInWindow() const override;
    Size canvasSize() const override;
    Glib::RefPtr<Gdk::Clipboard> canvasClipboard() const override;
    void zoomToFit(const std::optional<std::vector<FrameModel>>& frames) override;
    void beforeAddFrame() override;
    void openSettings() override;
    AddFrameModal::ProjectImportFactory projectImportFactory() const override;
    bool importPDFPages(std::vector<std::string> paths, std::optional<Point> center) override;

    RefreshCounts refreshCounts_;
    ArrangementBar arrangementBar_;
    ArrangementInteraction arrangement_{*this, arrangementBar_};  // registered in the routing
    Lifetime lifetime_;  // last: callbacks and timers check it before touching the canvas
};

// Hosts the canvas in the project window's split view.
class CanvasHostViewController {
public:
    CanvasHostViewController(std::weak_ptr<VantoraDocument> document, Defaults& preferences);
    ~CanvasHostViewController();
    CanvasHostViewController(const CanvasHostViewController&) = delete;
    CanvasHostViewController& operator=(const CanvasHostViewController&) = delete;

    CanvasHost& canvasHost() { return *canvasHost_; }
    CanvasHost& view() { return *canvasHost_; }

private:
    std::unique_ptr<CanvasHost> canvasHost_;  // placed in the split view, which takes it out before it goes
};

} // namespace vantora
