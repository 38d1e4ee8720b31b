#pragma once
// The canvas of one project window: the layer stack (CanvasLayerStack), the pointer routing,
// the projection parts and the state the features share. Main thread only.
//
// - Routing: the window's monitors route pointer events to the canvas as a CanvasRoutingTarget;
//   each gesture belongs to an interaction, and the routing walks the list of interactions in a
//   fixed order.
// - Parts: after every store change the canvas runs its projection parts in their fixed order
//   (CanvasProjectionParts).
// - Shared state: the selection, the input (CanvasInputState: the pointer event being handled,
//   the modes), the coordinate spaces (CanvasCoordinates) and the preview pacing
//   (GesturePreviewClock), each an object of its own.
//
// Everything else belongs to an object of its feature in canvas/<feature>/, held in
// CanvasFeatures and reached through the accessors below; it asks the canvas what it needs
// through CanvasServices, which implements each feature's small host interface. Other
// libraries see a narrower face where they can (the review window sees ReviewCanvas).
// docs/design/canvas.md says where each feature's code goes.

#include "canvas/CanvasCoordinates.hpp"
#include "canvas/CanvasFeatures.hpp"
#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasLayerStack.hpp"
#include "canvas/CanvasProjectionParts.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/GesturePreviewClock.hpp"
#include "canvas/ReviewCanvas.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Task.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

class Defaults;
class FrameWebView;

class CanvasHost : public CanvasLayerStack,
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

    // --- Views beyond the layer stack's ----------------------------------------------------
    ArrangementBar& arrangementBar() { return features_->arrangement.bar(); }
    // The page bridge through which the cards are made; the cards' delegate is the canvas.
    NativeBridge& bridge() { return bridge_; }
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const { return features_->addFrames.dropTarget(); }

    // --- The sidebar and what the project window sets ---------------------------------------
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
    bool isObservingWorkspace() const { return projection_.subscription.has_value(); }
    // Tests and benchmarks: how the cards of canvases made from now on get their page. A factory
    // that returns nothing gives cards without a page (loads are recorded, nothing is fetched).
    using WebViewFactory = std::function<std::unique_ptr<FrameWebView>()>;
    static void setWebViewFactoryForTesting(std::optional<WebViewFactory> factory);

    // --- The projection's parts (CanvasHost+Projection.cpp) ---------------------------------
    // Runs every part in order. While the store reports a viewport change only the parts marked
    // for it run (layers' viewport, zoom label, placement of the cards on screen).
    void refreshNativeViewsFromWorkspace();
    // Adds a part after those registered so far (the canvas registers its own when it is made).
    void addProjectionPart(std::string name, bool onViewportChange, CanvasProjectionParts::Project project) {
        projection_.add(std::move(name), onViewportChange, std::move(project));
    }
    std::vector<std::string> projectionPartNames() const { return projection_.names(); }
    const FrameCardsPart& frameCards() const { return features_->cards; }
    using RefreshCounts = CanvasRefreshCounts;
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

    // --- The feature objects (CanvasFeatures) -------------------------------------------------
    FrameDragInteraction& frameDrag() { return features_->frameDrag; }
    MarqueeInteraction& marquee() { return features_->marquee; }
    PanInteraction& pan() { return features_->pan; }
    LinksPart& links() { return features_->links; }
    LinkToolInteraction& linkTool() { return features_->linkTool; }
    SectionToolInteraction& sectionTool() { return features_->sectionTool; }
    SectionCommands& sectionCommands() { return features_->sectionCommands; }  // the section layer's delegate
    CommentPressInteraction& commentPress() { return features_->commentPress; }
    CommentEditing& commentEditing() { return features_->commentEditing; }  // the comments panel's delegate
    AddFrameCommands& addFrames() { return features_->addFrames; }
    ArrangementCommands& arrangement() { return features_->arrangement; }
    FrameCommands& frameCommands() { return features_->frameCommands; }
    DeviceCommands& deviceCommands() { return features_->devices; }
    WebSourcePart& webSource() { return features_->webSource; }
    DockCommands& dockCommands() { return features_->dockCommands; }           // the dock's delegate
    SidebarRequests& sidebarRequests() { return features_->sidebarRequests; }  // the sidebar's delegate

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
    void performDockZoomFit(const std::optional<std::vector<FrameModel>>& frames = std::nullopt);
    void zoomToSelectedFrame();

    // --- The cards' delegate (NativeBridgeCanvas) ---------------------------------------------
    bool isFrameSelected(std::string_view id) const override { return selection_.isFrameSelected(id); }
    std::optional<std::string> linkDragTargetId() const override { return features_->linkTool.targetID(); }
    void frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) override;

    // --- Commands the project window and the cards name that stay the canvas's own -------------
    void presentAddFrameModal() { features_->addFrames.presentModal(); }
    void reloadFrame(const std::string& id) { features_->frameCommands.reload(id); }

protected:
    void unroot_vfunc() override;

private:
    friend class CanvasServices;

    std::shared_ptr<VantoraDocument> document() const { return document_.lock(); }
    // What the routing (CanvasRoutingTarget) and the review window (ReviewCanvas) ask through
    // the canvas's bases. The interactions in the routing order, which the routing walks.
    std::span<CanvasInteraction* const> interactions() const override { return features_->interactions; }
    Modes routingModes() const override;
    bool hasRegion(CanvasRegion region, Point canvas) const override;
    std::optional<std::string> cardAt(Point canvas) const override;
    void clearLinkSelection() override;
    ViewportModel gestureBaseViewport() const override;
    void queueViewport(const ViewportModel& viewport) override;
    Gtk::Overlay& reviewOverlay() override { return *this; }
    void reloadProjectVantora() override { features_->frameCommands.reloadAll(); }
    WebKitWebView* frameWebView(const std::string& frameID) override { return bridge_.orvexWebView(frameID); }

    // What the feature objects ask through CanvasServices beyond the functions above; the
    // one-line answers are CanvasServices' own.
    void cursorNeedsUpdate();
    // Writes new positions as one undo group named `action`.
    void moveSelection(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action);
    // The frame as a running drag or resize shows it.
    FrameModel frameWithLivePreview(const FrameModel& frame) const;
    bool isRegionOf(const Gtk::Widget& widget, Point canvas) const;
    void endGesturePreview();
    void showSnapGuides(const std::vector<FrameSnapping::Guide>& guides);
    void showAreaSelection(const std::optional<Rect>& worldRect);
    void showOverCanvas(Gtk::Widget& dialog);  // CanvasHost+AddFrame.cpp
    void removeFromCanvas(Gtk::Widget& dialog);
    bool isShownOverCanvas(const Gtk::Widget& dialog) const;
    void focusCanvas();
    Size canvasSize() const;
    Glib::RefPtr<Gdk::Clipboard> canvasClipboard() const;
    void beforeAddFrame();
    void openSettings();
    bool importPDFPages(std::vector<std::string> paths, std::optional<Point> center);
    void showToast(const std::string& message, double seconds);  // CanvasHost+Comments.cpp
    Gtk::Window* canvasWindow();
    void closeComments();
    void fixCommentsWithAgent();
    void toggleCommentsPanel();

    // The deepest widget of the window under a canvas point (the canvas's own pick outside one).
    Gtk::Widget* hitView(Point canvas) const;
    void installWorkspaceObserver();
    void installCommentPlacing();
    void registerProjectionParts();  // the canvas's own parts, in their fixed order
    bool refreshGesturePreview();  // false: nothing previewed
    bool writeViewport(const ViewportModel& viewport);  // false: the document is gone

    std::weak_ptr<VantoraDocument> document_;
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
    CanvasProjectionParts projection_;

    std::unique_ptr<CanvasFeatures> features_;  // made in the constructor, after the views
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

private:
    std::unique_ptr<CanvasHost> canvasHost_;  // placed in the split view, which takes it out before it goes
};

} // namespace vantora
