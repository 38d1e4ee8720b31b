#pragma once
// The canvas's layer stack: GTK overlay children filling the canvas, bottom to top (backdrop,
// sections, cards, links, section titles, snap guides, marquee, the two cursor shields; the
// canvas adds the arrangement bar, then the empty state on top). GTK picks the topmost child
// under the pointer, so layers that draw nothing let clicks through. The dock and the comments
// panel belong to the canvas too; the project window places them. Main thread only.

#include "canvas/AnnotationCursorShield.hpp"
#include "canvas/CanvasBackdropView.hpp"
#include "canvas/CanvasGesturesMarqueeView.hpp"
#include "canvas/FrameLayerView.hpp"
#include "comments/AnnotationPanel.hpp"
#include "frames/FrameSnapGuideView.hpp"
#include "layers/DockView.hpp"
#include "layers/LinkLayerView.hpp"
#include "layers/SectionLayerView.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>

namespace vantora {

class Defaults;

class CanvasLayerStack : public Gtk::Overlay {
public:
    // `preferences` (borrowed) is handed to the comments panel.
    explicit CanvasLayerStack(Defaults& preferences);
    ~CanvasLayerStack() override;
    CanvasLayerStack(const CanvasLayerStack&) = delete;
    CanvasLayerStack& operator=(const CanvasLayerStack&) = delete;

    CanvasBackdropView& canvasBackdrop() { return layers_.canvasBackdrop; }
    SectionLayerView& sectionLayer() { return layers_.sectionLayer; }
    FrameLayerView& frameLayer() { return layers_.frameLayer; }
    LinkLayerView& linkLayer() { return layers_.linkLayer; }
    FrameSnapGuideView& frameSnapGuideView() { return layers_.frameSnapGuideView; }
    CanvasGesturesMarqueeView& marqueeView() { return layers_.marqueeView; }
    AnnotationCursorShield& annotationCursorShield() { return layers_.annotationCursorShield; }
    PanCursorShield& panCursorShield() { return layers_.panCursorShield; }
    Gtk::Box& emptyState() { return layers_.emptyState; }
    Gtk::Button& emptyStateButton() { return layers_.emptyStateButton; }
    DockView& dock() { return *dock_; }                               // above all panes
    AnnotationPanel& annotationPanel() { return *annotationPanel_; }  // in the inspector

protected:
    // Adds the empty state on top of what was added so far; its button calls `onAddFrame`.
    void installEmptyState(std::function<void()> onAddFrame);
    // Takes the layers and the empty state out of the overlay. Safe to repeat.
    void removeLayers();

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
    std::unique_ptr<DockView> dock_;
    std::unique_ptr<AnnotationPanel> annotationPanel_;
};

} // namespace vantora
