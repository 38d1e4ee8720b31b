#pragma once
// The canvas of one project window: the layer stack, the pointer routing and the list of
// projection parts. Main thread only.
//
// - Layers: GTK overlay children filling the canvas, bottom to top (backdrop, sections, cards,
//   links, section titles, snap guides, marquee, the two cursor shields, the arrangement bar, the
//   empty state). GTK picks the topmost child under the pointer, so layers that draw nothing let
//   clicks through. The dock and the comments panel are the canvas's too; the project window
//   places them.
// - Routing: the window's monitors route pointer events to the canvas as a CanvasRoutingTarget;
//   each gesture belongs to an interaction, and the routing walks the list of interactions in a
//   fixed order.
// - Parts: after every store change the canvas runs its projection parts in their fixed order.
//
// - Shared state: the selection, the input (CanvasInputState: the pointer event being handled,
//   the modes), the coordinate spaces (CanvasCoordinates) and the preview pacing
//   (GesturePreviewClock), each an object of its own.
//
// Everything else belongs to an object of its feature in canvas/<feature>/ (reached through the
// accessors below), which asks the canvas what it needs through a small host interface the
// canvas implements privately; features that need each other are handed each other when the
// canvas makes them. Other libraries see a narrower face where they can (the review window sees
// ReviewCanvas). docs/design/canvas.md says where each feature's code goes.

#include "canvas/AnnotationCursorShield.hpp"
#include "canvas/CanvasBackdropView.hpp"
#include "canvas/CanvasCoordinates.hpp"
#include "canvas/CanvasGesturesMarqueeView.hpp"
#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasInteraction.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasServices.hpp"
#include "canvas/FrameLayerView.hpp"
#include "canvas/GesturePreviewClock.hpp"
#include "canvas/ReviewCanvas.hpp"
#include "canvas/arrangement/ArrangementCommands.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "canvas/comments/CommentPinsPart.hpp"
#include "canvas/comments/CommentPressInteraction.hpp"
#include "canvas/comments/CommentRowsPart.hpp"
#include "canvas/devices/DeviceCommands.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "canvas/dock/DockCommands.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "canvas/frames/FrameCommands.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/links/LinkToolInteraction.hpp"
#include "canvas/links/LinksPart.hpp"
#include "canvas/sections/SectionCommands.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"
#include "canvas/sections/SectionsPart.hpp"
#include "canvas/selection/MarqueeInteraction.hpp"
#include "canvas/selection/SidebarRequests.hpp"
#include "canvas/viewport/PanInteraction.hpp"
#include "comments/AnnotationPanel.hpp"
#include "frames/FrameSnapGuideView.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "layers/DockView.hpp"
#include "layers/LinkLayerView.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vantora {

class Defaults;
class FrameWebView;

class CanvasHost : public Gtk::Overlay,
                   public NativeBridgeCanvas,
                   public CanvasRoutingTarget,
                   public ReviewCanvas {
public:
    // `preferences` (borrowed) is handed to the comments panel. The document is held weakly:
    // once it is gone every store-driven operation does nothing.
    CanvasHost(std::weak_ptr<VantoraDocument> document, Defaults& preferences);
    ~CanvasHost() override;
    CanvasHost(const CanvasHost&) = delete;
    CanvasHost& operator=(const CanvasHost&) = delete;

    // --- The layers, bottom to top, and the views the project window places -----------------
    CanvasBackdropView& canvasBackdrop() { return layers_.canvasBackdrop; }
    SectionLayerView& sectionLayer() { return layers_.sectionLayer; }
    FrameLayerView& frameLayer() { return layers_.frameLayer; }
    LinkLayerView& linkLayer() { return layers_.linkLayer; }
    FrameSnapGuideView& frameSnapGuideView() { return layers_.frameSnapGuideView; }
    CanvasGesturesMarqueeView& marqueeView() { return layers_.marqueeView; }
    AnnotationCursorShield& annotationCursorShield() { return layers_.annotationCursorShield; }
    PanCursorShield& panCursorShield() { return layers_.panCursorShield; }
    ArrangementBar& arrangementBar() { return arrangement_.bar(); }
    Gtk::Box& emptyState() { return layers_.emptyState; }
    Gtk::Button& emptyStateButton() { return layers_.emptyStateButton; }
    DockView& dock() { return *dock_; }                           // above all panes
    AnnotationPanel& annotationPanel() { return *annotationPanel_; }  // in the inspector
    // The page bridge through which the cards are made; the cards' delegate is the canvas.
    NativeBridge& bridge() { return bridge_; }
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return addFrames_.dropTarget(); }

    // --- The document, the sidebar and what the project window sets ------------------------
    std::shared_ptr<VantoraDocument> document() const { return document_.lock(); }
    FramesSidebar* sidebar() const { return sidebar_; }
    // Borrowed: the sidebar's owner detaches it (nullptr) before it goes. Attaching pushes the
    // selection and the web-source status into it.
    void setSidebar(FramesSidebar* sidebar);
    std::function<void()> onFrameSelectionChanged;
    std::function<void()> onToggleComments;
    std::function<void()> onCloseComments;
    std::function<void()> onFixCommentsWithCodex;
    std::function<void()> onBeforeAddFrame;
    std::function<void()> onOpenSettings;
    // The add-frame dialog's Project tab panel, and the PDF page import (true: an import
    // started); without the import PDF files are not taken.
    AddFrameModal::ProjectImportFactory makeProjectImportView;
    std::function<bool(std::vector<std::string> paths, std::optional<Point> center)> onImportPDFFiles;
    bool annPanelOpen() const { return annPanelOpen_; }
    void setCommentsInspectorOpen(bool open) { annPanelOpen_ = open; }  // the split view reports it

    // --- Lifecycle ----------------------------------------------------------------------------
    // Stops the live preview, ends the store subscription, stops the web-source monitor and
    // the managed development server, destroys every frame view. Safe to repeat.
    void tearDown();
    // Ends the edits open on the canvas with what was typed: a section title, a card's size
    // field, the comment editor's note.
    void commitEditing();
    bool isObservingWorkspace() const { return workspaceSubscription_.has_value(); }
    // Tests and benchmarks: how the cards of canvases made from now on get their page. A factory
    // that returns nothing gives cards without a page (loads are recorded, nothing is fetched).
    using WebViewFactory = std::function<std::unique_ptr<FrameWebView>()>;
    static void setWebViewFactoryForTesting(std::optional<WebViewFactory> factory);
    // The application's logo (resources Renderer/logo.svg, else logo.svg); nothing when absent.
    static std::optional<std::filesystem::path> loadRendererLogo();

    // --- The projection's parts (CanvasHost+Projection.cpp) ---------------------------------
    // Runs every part in order. While the store reports a viewport change only the parts marked
    // for it run (layers' viewport, zoom label, placement of the cards on screen).
    void refreshNativeViewsFromWorkspace();
    // Adds a part after those registered so far (the canvas registers its own when it is made).
    void addProjectionPart(std::string name, bool onViewportChange,
                           std::function<void(const WorkspaceStore& store, bool viewportOnly)> project);
    std::vector<std::string> projectionPartNames() const;
    const FrameCardsPart& frameCards() const { return cards_; }
    struct RefreshCounts {
        int full = 0;
        int viewportOnly = 0;
        int annotationRowsBuilt = 0;  // rows made afresh (screenshots decoded) rather than reused
        int cardsPlaced = 0;          // cards given a rectangle by the last placement (on screen, or all)
    };
    RefreshCounts refreshCounts() const;

    // --- Pointer routing (CanvasRoutingTarget; CanvasHost+Gestures.cpp) ---------------------
    // The window's monitors report each button press and release before anything else sees it
    // (a click selects once per press, with its modifiers), and the latest event's modifiers.
    CanvasInputState& input() { return input_; }
    bool isModalPresented() const;  // the add-frame dialog or the pin editor
    void selectFrame(const std::string& id) override;  // a card's or a click's press
    // Drops the running gestures (frame drag or resize, link drag, section move or resize, comment
    // press; not a sweep or a pan) without writing; cards and sections go back. The window losing
    // the focus calls it.
    void cancelCardGestures();
    Point clientPoint(Point canvas) const { return coordinates_.clientPoint(canvas); }

    // --- The feature objects -----------------------------------------------------------------
    FrameDragInteraction& frameDrag() { return frameDrag_; }
    MarqueeInteraction& marquee() { return marquee_; }
    PanInteraction& pan() { return pan_; }
    LinksPart& links() { return links_; }
    LinkToolInteraction& linkTool() { return linkTool_; }
    SectionToolInteraction& sectionTool() { return sectionTool_; }
    SectionCommands& sectionCommands() { return sectionCommands_; }  // the section layer's delegate
    CommentPressInteraction& commentPress() { return commentPress_; }
    CommentEditing& commentEditing() { return commentEditing_; }  // the comments panel's delegate
    AddFrameCommands& addFrames() { return addFrames_; }
    ArrangementCommands& arrangement() { return arrangement_; }
    FrameCommands& frameCommands() { return frameCommands_; }
    DeviceCommands& deviceCommands() { return devices_; }
    WebSourcePart& webSource() { return webSource_; }
    DockCommands& dockCommands() { return dockCommands_; }           // the dock's delegate
    SidebarRequests& sidebarRequests() { return sidebarRequests_; }  // the sidebar's delegate

    // --- Shared state: selection, modes, gesture preview, viewport pacing --------------------
    const CanvasSelection& selection() const override { return selection_; }
    // The selected frame the user works with: the one last clicked while it stays selected,
    // else the one selected last (what a card's keys act on wherever the focus went).
    std::optional<std::string> keyFrameID() const;
    void setFrameSelection(const std::vector<std::string>& ids) override;
    void selectFrame(const std::string& id, bool additive);  // Shift or Ctrl add
    void setSelectedSectionID(std::optional<std::string> id);  // a change re-pushes sections
    bool annotationMode() const { return input_.annotationMode; }
    void setAnnotationMode(bool on);
    bool panLocked() const { return input_.panLocked; }
    void setPanLocked(bool locked);
    bool spaceHeld() const { return input_.spaceHeld; }
    void setSpaceHeld(bool held);
    // The pacing of the live preview and of scroll and pinch viewports, and what it cost.
    const GesturePreviewClock& previewClock() const { return previewClock_; }
    // Fits the view to `frames` (none: every frame); zooms to the selected frame (+Zoom.cpp).
    void performDockZoomFit(const std::optional<std::vector<FrameModel>>& frames);
    void performDockZoomFit() { performDockZoomFit(std::nullopt); }
    void zoomToSelectedFrame();

    // --- The cards' delegate (NativeBridgeCanvas) ---------------------------------------------
    bool isFrameSelected(std::string_view id) const override { return selection_.isFrameSelected(id); }
    std::optional<std::string> linkDragTargetId() const override { return linkTool_.targetID(); }
    void frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) override;

    // --- Commands the project window and the cards name that stay the canvas's own -------------
    void presentAddFrameModal() { addFrames_.presentModal(); }
    void reloadFrame(const std::string& id) { frameCommands_.reload(id); }
    void reloadProjectVantora() override { frameCommands_.reloadAll(); }
    WebKitWebView* frameWebView(const std::string& frameID) override { return bridge_.orvexWebView(frameID); }

protected:
    void unroot_vfunc() override;

private:
    friend class CanvasServices;

    // What the routing (CanvasRoutingTarget), the cards (NativeBridgeCanvas) and the review
    // window (ReviewCanvas) ask through the canvas's bases, and what the feature objects ask
    // through services_.
    // The interactions in the routing order (CanvasInteraction.hpp), which the routing walks.
    std::span<CanvasInteraction* const> interactions() const override { return interactions_; }
    Modes routingModes() const override;
    bool hasRegion(CanvasRegion region, Point canvas) const override;
    std::optional<std::string> cardAt(Point canvas) const override;
    void clearLinkSelection() override;
    ViewportModel gestureBaseViewport() const override;
    void queueViewport(const ViewportModel& viewport) override;
    // The four coordinate spaces are CanvasCoordinates'.
    Point canvasPoint(Point client) const { return coordinates_.canvasPoint(client); }
    Point worldPoint(double x, double y) const { return coordinates_.worldPoint({x, y}); }
    Point worldPoint(Point windowPoint) const { return coordinates_.worldPointOfWindow(windowPoint); }
    void cursorNeedsUpdate();
    // Writes new positions as one undo group named `action`.
    void moveSelection(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action);
    // The frame as a running drag or resize shows it.
    FrameModel frameWithLivePreview(const FrameModel& frame) const;
    // The review window's view of the canvas (ReviewCanvas).
    Gtk::Overlay& reviewOverlay() override { return *this; }

    // The deepest widget of the window under a canvas point (the canvas's own pick outside one).
    Gtk::Widget* hitView(Point canvas) const;
    void installEmptyState();
    void installWorkspaceObserver();
    void installCommentPlacing();
    void listInteractions();         // the interactions, in the routing order
    void registerProjectionParts();  // the canvas's own parts, in their fixed order
    bool refreshGesturePreview();  // false: nothing previewed
    bool writeViewport(const ViewportModel& viewport);  // false: the document is gone

    // CanvasInteractionHost (beyond the public functions above).
    bool isRegionOf(const Gtk::Widget& widget, Point canvas) const;
    PointerModifiers currentModifiers() const { return input_.currentModifiers(); }
    std::optional<std::uint64_t> currentPressNumber() const { return input_.eventNumber(); }
    void scheduleGesturePreview() { previewClock_.schedulePreview(); }
    void endGesturePreview();
    void showClosedHandCursor() { layers_.panCursorShield.setCursorName(PanCursorShield::closedHand); }
    void showSnapGuides(const std::vector<FrameSnapping::Guide>& guides);
    bool hasLivePreview() const { return frameDrag_.isActive(); }
    void clearLinkSelectionAndHover() { selection_.clearLinks(); }
    bool selectLink(const std::string& id) { return selection_.selectLink(id); }
    bool hoverLink(const std::optional<std::string>& id) { return selection_.hoverLink(id); }
    void showAreaSelection(const std::optional<Rect>& worldRect);
    // FrameCardsHost.
    bool isProjecting() const { return workspaceSubscription_.has_value(); }
    // AddFrameHost (CanvasHost+AddFrame.cpp).
    void showOverCanvas(Gtk::Widget& dialog);
    void removeFromCanvas(Gtk::Widget& dialog);
    bool isShownOverCanvas(const Gtk::Widget& dialog) const;
    // The cards go with their links and section outlines: none may stay as stray lines.
    void setAllCardsVisible(bool visible) {
        bridge_.setAllFramesVisible(visible);
        layers_.linkLayer.set_visible(visible);
        layers_.sectionLayer.set_visible(visible);
    }
    void focusCanvas();
    bool isInWindow() const { return get_root() != nullptr; }
    Size canvasSize() const;
    Glib::RefPtr<Gdk::Clipboard> canvasClipboard() const;
    void zoomToFit(const std::optional<std::vector<FrameModel>>& frames) { performDockZoomFit(frames); }
    void beforeAddFrame();
    void openSettings();
    AddFrameModal::ProjectImportFactory projectImportFactory() const { return makeProjectImportView; }
    bool importPDFPages(std::vector<std::string> paths, std::optional<Point> center);
    // FrameCommandsHost, CommentEditingHost, SidebarRequestsHost, DeviceCommandsHost,
    // WebSourcePartHost, DockCommandsHost (CanvasHost+Comments.cpp).
    void showToast(const std::string& message, double seconds);
    Gtk::Overlay& canvasOverlay() { return *this; }
    Gtk::Window* canvasWindow();
    void closeComments();
    void fixCommentsWithAgent();
    PointerModifiers pressModifiers() const { return input_.pressModifiers(); }
    void toggleCommentsPanel();

    std::weak_ptr<VantoraDocument> document_;

    // The layers, bottom to top (owned; the overlay shows them), and the empty state over them.
    struct Layers {
        CanvasBackdropView canvasBackdrop;
        SectionLayerView sectionLayer;
        FrameLayerView frameLayer;
        LinkLayerView linkLayer;
        FrameSnapGuideView frameSnapGuideView;
        CanvasGesturesMarqueeView marqueeView;
        AnnotationCursorShield annotationCursorShield;
        PanCursorShield panCursorShield;
        Gtk::Box emptyState;
        Gtk::Label emptyTitle;
        Gtk::Label emptyMessage;
        Gtk::Box emptyButtons;
        Gtk::Button emptyStateButton;
    };
    Layers layers_;
    // The views placed elsewhere.
    std::unique_ptr<DockView> dock_;
    std::unique_ptr<AnnotationPanel> annotationPanel_;
    NativeBridge bridge_;
    FramesSidebar* sidebar_ = nullptr;  // borrowed
    bool annPanelOpen_ = false;

    // The shared state.
    CanvasSelection selection_;
    CanvasInputState input_;
    std::optional<std::string> lastClickedFrameID_;  // until the selection changes otherwise
    CanvasCoordinates coordinates_{*this, document_};
    GesturePreviewClock previewClock_{*this, [this] { return refreshGesturePreview(); },
                                      [this](const ViewportModel& viewport) { return writeViewport(viewport); }};

    // The projection's parts, called in their fixed order after every store change.
    struct ProjectionPart {
        std::string name;
        bool onViewportChange = false;  // also runs when only the viewport changed
        std::function<void(const WorkspaceStore& store, bool viewportOnly)> project;
    };
    std::vector<ProjectionPart> projectionParts_;
    std::optional<WorkspaceStore::Subscription> workspaceSubscription_;
    RefreshCounts refreshCounts_;

    // The feature objects: interactions (listed in interactions_), parts and commands. What they
    // ask of the canvas goes through services_.
    CanvasServices services_{*this};
    MarqueeInteraction marquee_{services_, layers_.marqueeView, sectionTool_};
    FrameDragInteraction frameDrag_{services_};
    PanInteraction pan_{services_};
    LinksPart links_{services_, layers_.linkLayer};
    LinkToolInteraction linkTool_{services_, layers_.linkLayer, bridge_, links_};
    SectionToolInteraction sectionTool_{services_, layers_.sectionLayer, layers_.annotationCursorShield, frameDrag_, sections_};
    SectionsPart sections_{services_, layers_.sectionLayer, sectionTool_};
    SectionCommands sectionCommands_{services_, layers_.sectionLayer, sectionTool_};
    CommentPressInteraction commentPress_{services_, bridge_, commentEditing_};
    CommentPinsPart commentPins_{bridge_, *annotationPanel_};
    CommentRowsPart commentRows_{*annotationPanel_};
    CommentEditing commentEditing_{services_, services_, bridge_, *annotationPanel_, layers_.annotationCursorShield, commentPins_};
    FrameCardsPart cards_{services_, services_, bridge_, layers_.frameLayer, commentPins_};
    FrameCommands frameCommands_{services_, services_, bridge_};
    AddFrameCommands addFrames_{services_, services_};
    ArrangementCommands arrangement_{services_};
    WebSourcePart webSource_{services_, services_};
    SidebarRequests sidebarRequests_{services_, services_, sectionCommands_, webSource_};
    DeviceCommands devices_{services_, services_, bridge_};
    DockCommands dockCommands_{services_, services_, *dock_, bridge_};
    std::vector<CanvasInteraction*> interactions_;  // the routing order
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
