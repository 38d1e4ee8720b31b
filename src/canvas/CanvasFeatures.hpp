#pragma once
// The canvas's feature objects in one place: the interactions (listed in the routing order),
// the projection parts with state of their own and the command objects. Each is handed here the
// objects it uses: the document, the canvas's shared state, the undo-grouped store writes, the
// views it draws into, and the features it works with. Here each listens to the selection and
// the canvas's events it cares about (CanvasEvents), adds its commands and its projection parts,
// and takes the views' delegates and callbacks it answers, so the canvas names none of them.
// Adding a feature touches its own files and this list. Only CanvasHost makes one, after its
// layers and its own projection parts, and it goes before them. Only CanvasHost.cpp and
// CanvasFeatures.cpp include this header (and the tests that reach a feature through the canvas
// include that feature's header).

#include "canvas/CanvasInteraction.hpp"
#include "canvas/FrameWrites.hpp"
#include "canvas/HandCursor.hpp"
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
#include "canvas/viewport/ZoomCommands.hpp"
#include "platform/Task.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace Gtk {
class Overlay;
}

namespace vantora {

class AnnotationCursorShield;
class AnnotationPanel;
class CanvasActions;
class CanvasCoordinates;
class CanvasGesturesMarqueeView;
class CanvasInputState;
class CanvasModeSwitch;
class CanvasPicker;
class CanvasProjectionParts;
class CanvasSelection;
class DockView;
class FrameLayerView;
class FrameSnapGuideView;
class GesturePreviewClock;
class LinkLayerView;
class LiveFramePositions;
class NativeBridge;
class PanCursorShield;
class SectionLayerView;
class VantoraDocument;
struct CanvasEvents;
struct CanvasWindowRequests;

struct CanvasFeatures {
    // What the canvas lends its features for their lifetime: the document (held weakly), the
    // canvas view, its shared state, what it tells them (events) and runs for them (its
    // projection's parts), and the two requests that stay the canvas's own: switching its modes
    // and bringing every view back into line with the store.
    struct Canvas {
        const std::weak_ptr<VantoraDocument>& document;
        Gtk::Overlay& view;
        CanvasSelection& selection;
        const CanvasCoordinates& coordinates;
        const CanvasInputState& input;
        GesturePreviewClock& previewClock;
        // Where the cards stand mid-drag: the frame drag writes it, the others read it.
        LiveFramePositions& positions;
        CanvasEvents& events;
        CanvasProjectionParts& parts;
        const CanvasPicker& picker;
        CardGrips& grips;
        // The canvas's action group, which each feature fills with its commands.
        CanvasActions& actions;
        const CanvasWindowRequests& window;
        CanvasModeSwitch& modes;
        std::function<void()> showStore;
    };
    // The views are the canvas's, borrowed for the features' lifetime.
    struct Views {
        NativeBridge& bridge;
        SectionLayerView& sectionLayer;
        FrameLayerView& frameLayer;
        LinkLayerView& linkLayer;
        FrameSnapGuideView& snapGuides;
        CanvasGesturesMarqueeView& marqueeView;
        AnnotationCursorShield& annotationCursorShield;
        PanCursorShield& panCursorShield;
        AnnotationPanel& annotationPanel;
        DockView& dock;
    };
    CanvasFeatures(const Canvas& canvas, const Views& views);
    ~CanvasFeatures();
    CanvasFeatures(const CanvasFeatures&) = delete;
    CanvasFeatures& operator=(const CanvasFeatures&) = delete;

    // What several features share.
    FrameWrites writes;
    HandCursor handCursor;
    ZoomCommands zoom;

    MarqueeInteraction marquee;
    FrameDragInteraction frameDrag;
    PanInteraction pan;
    LinksPart links;
    LinkToolInteraction linkTool;
    SectionToolInteraction sectionTool;
    SectionsPart sections;
    SectionCommands sectionCommands;
    CommentPressInteraction commentPress;
    CommentPinsPart commentPins;
    CommentRowsPart commentRows;
    CommentEditing commentEditing;
    FrameCardsPart cards;
    FrameCommands frameCommands;
    AddFrameCommands addFrames;
    ArrangementCommands arrangement;
    WebSourcePart webSource;
    SidebarRequests sidebarRequests;
    DeviceCommands devices;
    DockCommands dockCommands;
    // The routing order: running gestures get drags and releases in this order (a section move
    // runs a frame drag under it); presses go down it; regions and keys are asked in turn (the
    // selected link is deleted before the selected frames).
    std::vector<CanvasInteraction*> interactions;

private:
    // What the constructor sets up once every feature is made (CanvasFeatures.cpp).
    void listen(const Canvas& canvas, const Views& views);
    void addProjectionParts(const Canvas& canvas, const Views& views);
    void takeViews(const Canvas& canvas, const Views& views);
    // A tick of a frame drag's or resize's live preview: the cards it moves, the links re-routed
    // around them and the sections; false when it shows no frame.
    bool previewFrames(const std::weak_ptr<VantoraDocument>& document, const LiveFramePositions& positions);

    Lifetime lifetime_;  // last: the views' callbacks set here check it
};

} // namespace vantora
