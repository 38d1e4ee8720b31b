/*
 * Builds a Gtk::Overlay from widgets that are plain members of one struct, and takes it apart
 * again. The constructor sets the backdrop as the overlay's main child and lays the other layers
 * over it in drawing order. installEmptyState runs later, so its box lands above whatever has been
 * added by then. removeLayers undoes both steps and also runs from the destructor, which is why it
 * checks each widget's parent first.
 */
#include "canvas/CanvasLayerStack.hpp"

#include <initializer_list>
#include <utility>

namespace vantora {

namespace {

// The layer fills the canvas.
void fill(Gtk::Widget& widget) {
    widget.set_halign(Gtk::Align::FILL);
    widget.set_valign(Gtk::Align::FILL);
}

} // namespace

CanvasLayerStack::CanvasLayerStack(Defaults& preferences)
    : dock_(std::make_unique<DockView>()),
      annotationPanel_(std::make_unique<AnnotationPanel>(preferences)) {
    // Bottom to top: backdrop, section areas, cards (with their chrome), links, section titles
    // (no card's toolbar covers one), snap guides, the marquee, then the two shields.
    set_child(layers_.canvasBackdrop);
    // Each add_overlay puts its widget above the earlier ones, so this order is the drawing order.
    // The section titles come from sectionLayer but go in as a layer of their own, which lets the
    // areas lie under the cards and the titles over them.
    for (Gtk::Widget* layer : std::initializer_list<Gtk::Widget*>{
             &layers_.sectionLayer, &layers_.frameLayer, &layers_.linkLayer, &layers_.sectionLayer.titleLayer(),
             &layers_.frameSnapGuideView, &layers_.marqueeView, &layers_.annotationCursorShield,
             &layers_.panCursorShield}) {
        fill(*layer);
        add_overlay(*layer);
    }
    // The grid is left out beneath the cards (both layers fill the canvas: one coordinate space).
    layers_.frameLayer.onCoverChanged = [this](const std::vector<Rect>& covered) { layers_.canvasBackdrop.setCovered(covered); };
}

// The body runs before the members are destroyed, so the layers are unparented while they and the
// overlay still exist.
CanvasLayerStack::~CanvasLayerStack() { removeLayers(); }

void CanvasLayerStack::installEmptyState(std::function<void()> onAddFrame) {
    Layers& l = layers_;
    l.emptyState.set_orientation(Gtk::Orientation::VERTICAL);
    l.emptyState.set_name("canvas.empty");
    l.emptyState.set_spacing(12);
    l.emptyState.set_halign(Gtk::Align::CENTER);
    l.emptyState.set_valign(Gtk::Align::CENTER);
    l.emptyState.set_margin_bottom(80);  // its centre 40 points above the canvas's
    l.emptyTitle.set_text("Start with a frame");
    l.emptyTitle.add_css_class("vt-canvas-empty-title");
    l.emptyState.append(l.emptyTitle);
    l.emptyMessage.set_text("Add a live localhost page, a GitHub page or a screenshot.");
    l.emptyMessage.add_css_class("vt-canvas-empty-message");
    l.emptyMessage.set_wrap(true);
    l.emptyMessage.set_justify(Gtk::Justification::CENTER);
    l.emptyMessage.set_max_width_chars(48);
    l.emptyMessage.set_size_request(-1, -1);
    // The box already puts its spacing of 12 between children, so 8 more makes a gap of 20 above
    // the buttons.
    l.emptyMessage.set_margin_bottom(20 - 12);
    l.emptyState.append(l.emptyMessage);
    l.emptyButtons.set_orientation(Gtk::Orientation::HORIZONTAL);
    l.emptyButtons.set_spacing(10);
    l.emptyButtons.set_halign(Gtk::Align::CENTER);
    l.emptyStateButton.set_label("Add Frame…");
    l.emptyStateButton.set_name("canvas.empty.addFrame");
    l.emptyStateButton.signal_clicked().connect(std::move(onAddFrame));
    l.emptyButtons.append(l.emptyStateButton);
    l.emptyState.append(l.emptyButtons);
    // Hidden until a caller shows it through emptyState().
    l.emptyState.set_visible(false);
    add_overlay(l.emptyState);
}

void CanvasLayerStack::removeLayers() {
    for (Gtk::Widget* layer : std::initializer_list<Gtk::Widget*>{
             &layers_.sectionLayer, &layers_.frameLayer, &layers_.linkLayer, &layers_.sectionLayer.titleLayer(),
             &layers_.frameSnapGuideView, &layers_.marqueeView, &layers_.annotationCursorShield,
             &layers_.panCursorShield, &layers_.emptyState}) {
        // The parent check passes over an empty state that was never installed and layers that an
        // earlier call took out.
        if (layer->get_parent() == this) remove_overlay(*layer);
    }
    unset_child();
    auto removeFrom = [](Gtk::Box& box, Gtk::Widget& child) {
        if (child.get_parent() == &box) box.remove(child);
    };
    removeFrom(layers_.emptyButtons, layers_.emptyStateButton);
    removeFrom(layers_.emptyState, layers_.emptyTitle);
    removeFrom(layers_.emptyState, layers_.emptyMessage);
    removeFrom(layers_.emptyState, layers_.emptyButtons);
}

} // namespace vantora
