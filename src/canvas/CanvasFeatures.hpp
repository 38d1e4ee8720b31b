#pragma once
// The canvas's feature objects in one place: the interactions (listed in the routing order),
// the projection parts with state of their own and the command objects. Features that need
// each other are handed each other here; what they ask of the canvas goes through `services`.
// Only CanvasHost makes one, after its layers, and it goes before them.

#include "canvas/CanvasInteraction.hpp"
#include "canvas/CanvasServices.hpp"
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

#include <vector>

namespace vantora {

class AnnotationCursorShield;
class AnnotationPanel;
class CanvasGesturesMarqueeView;
class CanvasHost;
class DockView;
class FrameLayerView;
class LinkLayerView;
class NativeBridge;
class SectionLayerView;

struct CanvasFeatures {
    // The views are the canvas's, borrowed for the features' lifetime.
    struct Views {
        NativeBridge& bridge;
        SectionLayerView& sectionLayer;
        FrameLayerView& frameLayer;
        LinkLayerView& linkLayer;
        CanvasGesturesMarqueeView& marqueeView;
        AnnotationCursorShield& annotationCursorShield;
        AnnotationPanel& annotationPanel;
        DockView& dock;
    };
    CanvasFeatures(CanvasHost& canvas, const Views& views);
    CanvasFeatures(const CanvasFeatures&) = delete;
    CanvasFeatures& operator=(const CanvasFeatures&) = delete;

    CanvasServices services;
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
};

} // namespace vantora
