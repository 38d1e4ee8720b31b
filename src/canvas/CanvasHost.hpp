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
//   the modes), the coordinate spaces (CanvasCoordinates), the preview pacing
//   (GesturePreviewClock) and where the cards stand mid-drag (LiveFramePositions), each an
//   object of its own.
// - Events: what the canvas tells its features (CanvasEvents: the modes switching, the preview's
//   ticks, a card's intent, the lifecycle); the selection reports its own changes.
//
// Everything else belongs to an object of its feature in canvas/<feature>/, held in
// CanvasFeatures and reached through the accessors below; each feature is handed the shared
// objects, views and features it uses when CanvasFeatures makes it, and there listens to the
// selection and the events it cares about and adds its projection parts: the canvas names no
// feature beyond those accessors. The project window reaches
// the features' commands through one route, the canvas's actions (CanvasActions:
// "canvas.zoomInCanvas", "canvas.arrangeFrames-3"), which each feature fills when it is made;
// what the window answers for the canvas it sets as CanvasWindowRequests. Other libraries see a
// narrower face where they can (the review window sees ReviewCanvas).
// docs/design/canvas.md says where each feature's code goes.

#include "canvas/CanvasActions.hpp"
#include "canvas/frames/CardGrips.hpp"
#include "canvas/CanvasCoordinates.hpp"
#include "canvas/CanvasEvents.hpp"
#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasLayerStack.hpp"
#include "canvas/CanvasModeSwitch.hpp"
#include "canvas/CanvasPicker.hpp"
#include "canvas/CanvasProjectionParts.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasWindowRequests.hpp"
#include "canvas/GesturePreviewClock.hpp"
#include "canvas/ReviewCanvas.hpp"
#include "canvas/frames/LiveFramePositions.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "frames/FrameSnapping.hpp"
#include "platform/Task.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Gtk {
class DropTarget;
}

namespace vantora {

class AddFrameCommands;
class AddFrameTabPanel;
class ArrangementBar;
class ArrangementCommands;
class CommentEditing;
class CommentPressInteraction;
class Defaults;
class DeviceCommands;
class FrameCardsPart;
class FrameCommands;
class FrameDragInteraction;
class FramesSidebar;
class FrameWebView;
class LinksPart;
class LinkToolInteraction;
class MarqueeInteraction;
class PanInteraction;
class SectionCommands;
class SectionToolInteraction;
class VantoraDocument;
class WebSourcePart;
struct CanvasFeatures;

class CanvasHost : public CanvasLayerStack,
                   public NativeBridgeCanvas,
                   public CanvasRoutingTarget,
                   public ReviewCanvas,
                   public CanvasWindowRequests,
                   public CanvasModeSwitch,
                   public CardGrips {
public:
    // `preferences` (borrowed) is handed to the comments panel. The document is held weakly:
    // once it is gone every store-driven operation does nothing.
    CanvasHost(std::weak_ptr<VantoraDocument> document, Defaults& preferences);
    ~CanvasHost() override;
    CanvasHost(const CanvasHost&) = delete;
    CanvasHost& operator=(const CanvasHost&) = delete;

    // --- Views beyond the layer stack's ----------------------------------------------------
    ArrangementBar& arrangementBar();
    // The page bridge through which the cards are made; the cards' delegate is the canvas.
    NativeBridge& bridge() { return bridge_; }
    const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const;

    // --- The canvas's commands ---------------------------------------------------------------
    // What the window, its menu and its keys run: named actions filled by the features (see
    // CanvasActions for the names), read for their enabled state and activated by name.
    CanvasActions& actions() { return actions_; }

    // --- The sidebar and what the project window sets ---------------------------------------
    FramesSidebar* sidebar() const { return sidebar_; }
    // Borrowed: the sidebar's owner detaches it (nullptr) before it goes. Attaching makes the
    // canvas the sidebar's delegate and pushes the selection and the web-source status into it.
    // The window's answers to the canvas's requests are the CanvasWindowRequests it sets.
    void setSidebar(FramesSidebar* sidebar);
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
    // Adds a part after those registered so far (the canvas's own and the features' are added
    // when it is made).
    void addProjectionPart(std::string name, bool onViewportChange, CanvasProjectionParts::Project project) {
        projection_.add(std::move(name), onViewportChange, std::move(project));
    }
    std::vector<std::string> projectionPartNames() const { return projection_.names(); }
    const FrameCardsPart& frameCards() const;
    using RefreshCounts = CanvasRefreshCounts;
    RefreshCounts refreshCounts() const;

    // --- Pointer routing (CanvasRoutingTarget; CanvasHost+Gestures.cpp) ---------------------
    // The window's monitors report each button press and release before anything else sees it
    // (a click selects once per press, with its modifiers), and the latest event's modifiers.
    CanvasInputState& input() { return input_; }
    // What lies under a canvas point; the window holds a PressScope while it routes a press, so
    // the press looks its widget up once.
    CanvasPicker& picker() { return picker_; }
    bool isModalPresented() const;  // the add-frame dialog or the pin editor
    void selectFrame(const std::string& id) override;  // a card's or a click's press
    // Drops the running gestures (frame drag or resize, link drag, section move or resize, comment
    // press; not a sweep or a pan) without writing; cards and sections go back. The window losing
    // the focus calls it.
    void cancelCardGestures();

    // --- The feature objects (CanvasFeatures), for what is not a command: the running gestures'
    // state, the features' own state and their tests. Commands go through actions(). Defined
    // beside the list of features (CanvasFeatures.cpp).
    FrameDragInteraction& frameDrag();
    MarqueeInteraction& marquee();
    PanInteraction& pan();
    LinksPart& links();
    LinkToolInteraction& linkTool();
    SectionToolInteraction& sectionTool();
    SectionCommands& sectionCommands();  // the section layer's delegate
    CommentPressInteraction& commentPress();
    CommentEditing& commentEditing();  // the comments panel's delegate
    AddFrameCommands& addFrames();
    ArrangementCommands& arrangement();
    FrameCommands& frameCommands();
    DeviceCommands& deviceCommands();
    WebSourcePart& webSource();

    // --- Shared state: selection, modes, gesture preview, viewport pacing --------------------
    const CanvasSelection& selection() const override { return selection_; }
    // The selected frame the user works with: the one last clicked while it stays selected,
    // else the one selected last (what a card's keys act on wherever the focus went).
    std::optional<std::string> keyFrameID() const { return selection_.keyFrameID(); }
    void setFrameSelection(const std::vector<std::string>& ids) override { selection_.selectFrames(ids); }
    void selectFrame(const std::string& id, bool additive) { selection_.click(id, additive); }  // Shift or Ctrl add
    // A change re-pushes sections.
    void setSelectedSectionID(std::optional<std::string> id) { selection_.selectSection(std::move(id)); }
    bool annotationMode() const { return input_.annotationMode; }
    void setAnnotationMode(bool on) override;
    bool panLocked() const { return input_.panLocked; }
    void setPanLocked(bool locked) override;
    bool spaceHeld() const { return input_.spaceHeld; }
    void setSpaceHeld(bool held);
    // The pacing of the live preview and of scroll and pinch viewports, and what it cost.
    const GesturePreviewClock& previewClock() const { return previewClock_; }
    // Where a running drag or resize shows the frames.
    const LiveFramePositions& livePositions() const { return livePositions_; }
    // Writes the viewport a running scroll, pinch or pan shows (before a press or a key acts on
    // the view as the user sees it).
    void settleViewport() { previewClock_.settleViewport(); }
    // Zooms to the selected frame.
    void zoomToSelectedFrame();

    // --- The cards' delegate (NativeBridgeCanvas) ---------------------------------------------
    bool isFrameSelected(std::string_view id) const override { return selection_.isFrameSelected(id); }
    std::optional<std::string> linkDragTargetId() const override;
    void frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) override;

protected:
    void unroot_vfunc() override;

private:
    std::shared_ptr<VantoraDocument> document() const { return document_.lock(); }
    // What the routing (CanvasRoutingTarget) and the review window (ReviewCanvas) ask through
    // the canvas's bases. The interactions in the routing order, which the routing walks.
    std::span<CanvasInteraction* const> interactions() const override;
    Modes routingModes() const override;
    bool hasRegion(CanvasRegion region, Point canvas) const override;
    std::optional<std::string> cardAt(Point canvas) const override;
    void clearLinkSelection() override;
    ViewportModel gestureBaseViewport() const override;
    void queueViewport(const ViewportModel& viewport) override;
    Gtk::Overlay& reviewOverlay() override { return *this; }
    void reloadProjectVantora() override;
    WebKitWebView* frameWebView(const std::string& frameID) override { return bridge_.orvexWebView(frameID); }

    // What the canvas shows of a change of the selected frames (`previous`: the list before it).
    void selectionDidChange(const std::vector<std::string>& previous);
    // CardGrips: the card's grip under a canvas point, and a press on it handed to its card
    // (+Gestures.cpp).
    std::optional<CardGrip> gripAt(Point canvas) const override;
    std::optional<CardGrip> pressGrip(Point canvas, std::uint32_t eventTime) override;
    void installWorkspaceObserver();
    void registerProjectionParts();  // the canvas's own parts, which run before the features'
    void registerActions();  // the canvas's own commands
    bool refreshGesturePreview();  // false: nothing previewed
    bool writeViewport(const ViewportModel& viewport);  // false: the document is gone
    // Shows `viewport` by moving what is drawn (+Zoom.cpp); false: it must be written instead.
    bool previewViewport(const ViewportModel& viewport);
    // The viewport the layers show: the one previewed, else the store's.
    ViewportModel shownViewport(const ViewportModel& stored) const {
        return previewClock_.previewedViewport().value_or(stored);
    }
    bool writingViewport_ = false;

    std::weak_ptr<VantoraDocument> document_;
    NativeBridge bridge_;
    FramesSidebar* sidebar_ = nullptr;  // borrowed
    bool annPanelOpen_ = false;

    // The shared state.
    CanvasSelection selection_{document_};
    CanvasInputState input_;
    CanvasCoordinates coordinates_{*this, document_};
    CanvasPicker picker_{*this};
    LiveFramePositions livePositions_;
    // Outlives the features that listen to it.
    CanvasEvents events_;
    // The end of a preview also ends what only the preview showed (the links re-routed live).
    GesturePreviewClock previewClock_{*this, [this] { return refreshGesturePreview(); },
                                      [this](const ViewportModel& viewport) { return writeViewport(viewport); },
                                      [this] { events_.previewEnded(); },
                                      [this](const ViewportModel& viewport) { return previewViewport(viewport); }};
    CanvasProjectionParts projection_;

    CanvasActions actions_;  // filled by the features as they are made, and by the canvas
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
