// The project window's canvas input routing: eight local event monitors that see every event of
// the window before any widget does (a capture-phase controller on the window dispatches to
// them in installation order), decide whether it belongs to the canvas, and either handle and
// consume it or pass it on. The key rules are here; the pointer rules are
// CanvasGesturesRouting's, asked with the window's shared tests (WindowState) and the canvas as
// their target. Links, sections, comments and paste are the canvas's interactions, which the routing walks.

#include "window/DocumentWindowController.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/links/LinkToolInteraction.hpp"
#include "canvas/selection/MarqueeInteraction.hpp"
#include "frames/FrameCardView.hpp"
#include "platform/ui/Sheets.hpp"
#include "project/ProjectMapController.hpp"
#include "review/OrvexReviewWindow.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantora {

namespace {

enum MonitorKind : unsigned {
    keyDown = 1u << 0,
    keyUp = 1u << 1,
    leftMouseDown = 1u << 2,
    leftMouseUp = 1u << 3,
    leftMouseDragged = 1u << 4,
    scrollWheel = 1u << 5,
    magnify = 1u << 6,
};

// A wheel notch (and a touchpad's scroll in the same unit) in points.
constexpr double wheelStepPoints = 50;

CanvasKeyboard::Modifiers keyModifiers(GdkModifierType state) {
    CanvasKeyboard::Modifiers m;
    m.shift = state & GDK_SHIFT_MASK;
    m.control = state & GDK_CONTROL_MASK;
    m.alt = state & GDK_ALT_MASK;
    m.super = state & GDK_SUPER_MASK;
    return m;
}

PointerModifiers pointerModifiers(GdkModifierType state) {
    PointerModifiers m;
    m.shift = state & GDK_SHIFT_MASK;
    m.control = state & GDK_CONTROL_MASK;
    m.alt = state & GDK_ALT_MASK;
    m.super = state & GDK_SUPER_MASK;
    return m;
}

bool isWebView(GtkWidget* widget) {
    static const GType type = g_type_from_name("WebKitWebView");
    return type && g_type_is_a(G_OBJECT_TYPE(widget), type);
}

// The card that holds `widget` (its page, its header, the card itself), if any.
const FrameCardView* cardHolding(GtkWidget* widget) {
    for (; widget; widget = gtk_widget_get_parent(widget)) {
        auto* wrapper = Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget));
        if (auto* card = dynamic_cast<const FrameCardView*>(wrapper)) return card;
    }
    return nullptr;
}

} // namespace

struct DocumentWindowController::MonitorEvent {
    unsigned kind = 0;
    bool sameWindow = true;
    CanvasKeyboard::KeyEvent key;
    PointerEvent pointer;
    mutable std::optional<WindowState> state;  // the shared tests, once asked
};

// --- Installing and removing ----------------------------------------------------------------

void DocumentWindowController::installMonitor(MonitorField& field, unsigned kinds, MonitorHandler handler) {
    if (field) return;
    const std::uint64_t id = nextMonitorID_++;
    localMonitors_.push_back({id, kinds, std::move(handler)});
    field = id;
}

void DocumentWindowController::removeMonitor(MonitorField& field) {
    if (!field) return;
    std::erase_if(localMonitors_, [&](const LocalMonitor& monitor) { return monitor.id == *field; });
    field.reset();
}

void DocumentWindowController::installCanvasEventMonitors() {
    monitorsInstalled_ = true;
    if (!window_) return;
    auto alive = lifetime_.weak();
    auto bind = [this, alive](bool (DocumentWindowController::*handler)(const MonitorEvent&)) {
        return [this, alive, handler](const MonitorEvent& event) { return alive && (this->*handler)(event); };
    };
    installMonitor(keyMonitor_, keyDown, bind(&DocumentWindowController::handleUndoKeyDown));
    installMonitor(canvasGestureMonitor_, scrollWheel | magnify, bind(&DocumentWindowController::handleCanvasGesture));
    installMonitor(canvasDeselectMonitor_, leftMouseDown, bind(&DocumentWindowController::handleCanvasDeselect));
    installMonitor(canvasDeleteKeyMonitor_, keyDown, bind(&DocumentWindowController::handleCanvasDeleteKeyDown));
    installMonitor(canvasPanKeyMonitor_, keyDown | keyUp, bind(&DocumentWindowController::handleCanvasPanKey));
    installMonitor(canvasPanDragMonitor_, leftMouseDown | leftMouseUp | leftMouseDragged,
                   bind(&DocumentWindowController::handleCanvasPanDrag));
    installMonitor(canvasAnnotationClickMonitor_, leftMouseDown | leftMouseUp | leftMouseDragged,
                   bind(&DocumentWindowController::handleCanvasAnnotationClick));
    installMonitor(canvasShortcutKeyMonitor_, keyDown, bind(&DocumentWindowController::handleCanvasShortcutKeyDown));

    if (!monitorController_) {
        monitorController_ = Gtk::EventControllerLegacy::create();
        monitorController_->set_name("vantora.canvasEventMonitors");
        monitorController_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        monitorController_->signal_event().connect(
            [this, alive](const Glib::RefPtr<const Gdk::Event>& event) {
                return alive && handleMonitorEvent(const_cast<GdkEvent*>(event->gobj()));
            },
            false);
        window_->add_controller(monitorController_);
    }
    if (!magnifyGesture_) {
        // A touchpad pinch is the canvas's magnify: each step hands on the change since the last.
        magnifyGesture_ = Gtk::GestureZoom::create();
        magnifyGesture_->set_name("vantora.canvasMagnify");
        magnifyGesture_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        magnifyGesture_->signal_begin().connect([this, alive](Gdk::EventSequence*) {
            if (alive) lastPinchScale_ = 1;
        });
        magnifyGesture_->signal_scale_changed().connect([this, alive](double scale) {
            if (!alive || !(scale > 0) || !(lastPinchScale_ > 0)) return;
            const double magnification = scale / lastPinchScale_ - 1;
            lastPinchScale_ = scale;
            double x = 0, y = 0;
            Point at = lastPointerWindowPoint_;
            if (magnifyGesture_->get_bounding_box_center(x, y)) at = {x, y};
            if (handleCanvasMagnify(magnification, at)) {
                magnifyGesture_->set_state(Gtk::EventSequenceState::CLAIMED);
            }
        });
        window_->add_controller(magnifyGesture_);
    }
}

void DocumentWindowController::removeCanvasEventMonitors() {
    removeMonitor(keyMonitor_);
    removeMonitor(canvasGestureMonitor_);
    removeMonitor(canvasDeselectMonitor_);
    removeMonitor(canvasDeleteKeyMonitor_);
    removeMonitor(canvasPanKeyMonitor_);
    removeMonitor(canvasPanDragMonitor_);
    removeMonitor(canvasAnnotationClickMonitor_);
    removeMonitor(canvasShortcutKeyMonitor_);
    if (window_ && monitorController_) window_->remove_controller(monitorController_);
    if (window_ && magnifyGesture_) window_->remove_controller(magnifyGesture_);
    monitorController_.reset();
    magnifyGesture_.reset();
}

bool DocumentWindowController::dispatchMonitors(const MonitorEvent& event) {
    // A handler may install or remove monitors: walk a copy of the ids.
    std::vector<std::uint64_t> ids;
    ids.reserve(localMonitors_.size());
    for (const auto& monitor : localMonitors_) {
        if (monitor.kinds & event.kind) ids.push_back(monitor.id);
    }
    for (std::uint64_t id : ids) {
        auto it = std::find_if(localMonitors_.begin(), localMonitors_.end(), [&](const LocalMonitor& m) { return m.id == id; });
        if (it == localMonitors_.end()) continue;
        MonitorHandler handler = it->handler;
        if (handler(event)) return true;
    }
    return false;
}

// --- Reading events -------------------------------------------------------------------------

Point DocumentWindowController::canvasPointFromWindow(Point windowPoint) const {
    // The canvas is not transformed: subtract its origin in doubles (no rounding to floats).
    graphene_point_t in = GRAPHENE_POINT_INIT(0, 0), origin;
    if (!window_ || !gtk_widget_compute_point(GTK_WIDGET(canvasHost_->gobj()), GTK_WIDGET(window_->gobj()), &in, &origin)) {
        return windowPoint;
    }
    return {windowPoint.x - origin.x, windowPoint.y - origin.y};
}

bool DocumentWindowController::handleMonitorEvent(GdkEvent* event) {
    if (!window_ || !canvasHost_) return false;
    GtkNative* native = GTK_NATIVE(window_->gobj());
    MonitorEvent m;
    m.sameWindow = gdk_event_get_surface(event) == gtk_native_get_surface(native);
    const GdkEventType type = gdk_event_get_event_type(event);
    const GdkModifierType state = gdk_event_get_modifier_state(event);

    if (type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE) {
        const unsigned code = gdk_key_event_get_keycode(event);
        m.kind = type == GDK_KEY_PRESS ? keyDown : keyUp;
        m.key.key = CanvasKeyboard::keyForSymbol(gdk_key_event_get_keyval(event));
        if (m.key.key == CanvasKeyboard::Key::none) {
            guint keyval = 0;
            if (gdk_display_translate_key(gdk_event_get_display(event), code, GdkModifierType(0), 0, &keyval, nullptr,
                                          nullptr, nullptr)) {
                m.key.key = CanvasKeyboard::keyForSymbol(keyval);
            }
        }
        m.key.modifiers = keyModifiers(state);
        if (type == GDK_KEY_PRESS) m.key.repeat = !heldKeys_.insert(code).second;
        else heldKeys_.erase(code);
        // A key acts on the view as shown: a scroll or pinch still being shown is written first
        // (not for a held key's repeats or a modifier alone, which a Ctrl-wheel zoom holds).
        if (type == GDK_KEY_PRESS && !m.key.repeat && !gdk_key_event_is_modifier(event)) canvasHost_->settleViewport();
        return dispatchMonitors(m);
    }

    double sx = 0, sy = 0, ex = 0, ey = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    PointerEvent& p = m.pointer;
    // Some scroll events carry no position: they happen where the pointer was last seen.
    if (gdk_event_get_position(event, &ex, &ey)) p.window = {ex - sx, ey - sy};
    else if (type == GDK_SCROLL) p.window = lastPointerWindowPoint_;
    else return false;
    p.canvas = canvasPointFromWindow(p.window);
    p.modifiers = pointerModifiers(state);
    p.time = gdk_event_get_time(event);
    if (m.sameWindow) {
        lastPointerWindowPoint_ = p.window;
        canvasHost_->input().noteModifiers(p.modifiers);
    }

    switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
        // A press or release acts on the view as shown: a scroll, pinch or hand-tool pan still
        // being shown is written first.
        canvasHost_->settleViewport();
        if (gdk_button_event_get_button(event) != GDK_BUTTON_PRIMARY) return false;
        const bool press = type == GDK_BUTTON_PRESS;
        m.kind = press ? leftMouseDown : leftMouseUp;
        p.kind = press ? PointerEvent::Kind::press : PointerEvent::Kind::release;
        if (m.sameWindow) canvasHost_->input().noteEvent(++pointerEventNumber_, press, p.modifiers);
        // The monitors ask what lies under a press several times (its regions, its card, the
        // card's grip): one lookup answers them all.
        std::optional<CanvasPicker::PressScope> lookups;
        if (press) lookups.emplace(canvasHost_->picker());
        return dispatchMonitors(m);
    }
    case GDK_MOTION_NOTIFY:
        if (!(state & GDK_BUTTON1_MASK)) return false;
        m.kind = leftMouseDragged;
        p.kind = PointerEvent::Kind::drag;
        return dispatchMonitors(m);
    case GDK_SCROLL: {
        m.kind = scrollWheel;
        p.kind = PointerEvent::Kind::scroll;
        GdkDevice* device = gdk_event_get_device(event);
        const bool touchpad = device && gdk_device_get_source(device) == GDK_SOURCE_TOUCHPAD;
        const bool surfaceUnits = gdk_scroll_event_get_unit(event) == GDK_SCROLL_UNIT_SURFACE;
        p.precise = touchpad || surfaceUnits;
        switch (gdk_scroll_event_get_direction(event)) {
        case GDK_SCROLL_UP: p.dy = -1; break;
        case GDK_SCROLL_DOWN: p.dy = 1; break;
        case GDK_SCROLL_LEFT: p.dx = -1; break;
        case GDK_SCROLL_RIGHT: p.dx = 1; break;
        case GDK_SCROLL_SMOOTH: gdk_scroll_event_get_deltas(event, &p.dx, &p.dy); break;
        }
        if (!surfaceUnits) {
            p.dx *= wheelStepPoints;
            p.dy *= wheelStepPoints;
        }
        return dispatchMonitors(m);
    }
    default: return false;
    }
}

bool DocumentWindowController::handleCanvasMagnify(double magnification, Point windowPoint) {
    if (!window_ || !canvasHost_ || !std::isfinite(magnification)) return false;
    MonitorEvent m;
    m.kind = magnify;
    m.pointer.kind = PointerEvent::Kind::magnify;
    m.pointer.window = windowPoint;
    m.pointer.canvas = canvasPointFromWindow(windowPoint);
    m.pointer.magnification = magnification;
    return dispatchMonitors(m);
}

// --- Shared tests ---------------------------------------------------------------------------

bool DocumentWindowController::hasSheet() const {
    if (!window_) return false;
    // An alert or sheet of the shared sheets (scripted ones in tests included), or any other
    // modal window over this one.
    if (Sheets::shared().hasAttachedSheet(*window_)) return true;
    for (Gtk::Window* other : Gtk::Window::list_toplevels()) {
        if (other != window_.get() && other->get_visible() && other->get_modal() &&
            other->get_transient_for() == window_.get()) {
            return true;
        }
    }
    return false;
}

bool DocumentWindowController::keyboardFocusIsEditor() const {
    if (!window_) return false;
    // A text object holds the focus (a text field, editable or read-only, whose text the keys
    // select and copy; a text view), or the focus lies in a web page.
    for (GtkWidget* widget = gtk_window_get_focus(GTK_WINDOW(window_->gobj())); widget;
         widget = gtk_widget_get_parent(widget)) {
        if (GTK_IS_EDITABLE(widget) || GTK_IS_TEXT_VIEW(widget) || isWebView(widget)) return true;
    }
    return false;
}

bool DocumentWindowController::isFirstResponderControl() const {
    if (!window_) return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_->gobj()));
    if (!focus || focus == GTK_WIDGET(canvasHost_->gobj())) return false;
    return GTK_IS_BUTTON(focus) || GTK_IS_EDITABLE(focus) || GTK_IS_SWITCH(focus) || GTK_IS_RANGE(focus) ||
           GTK_IS_DROP_DOWN(focus) || GTK_IS_CHECK_BUTTON(focus);
}

WindowState DocumentWindowController::windowState(Point windowPoint, bool sameWindow) const {
    WindowState state;
    state.sameWindow = sameWindow;
    state.sheet = hasSheet();
    state.mapShown = projectMapController_ && projectMapController_->isPresented();
    state.libraryShown = isLibraryShown();
    state.documentExists = !boundDocument_.expired();
    // The title bar: above the content.
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), top;
    if (window_ && gtk_widget_compute_point(GTK_WIDGET(const_cast<Gtk::Overlay&>(contentView_).gobj()),
                                            GTK_WIDGET(window_->gobj()), &origin, &top)) {
        state.inChrome = windowPoint.y < top.y;
    }
    state.sidePane = splitViewController_ && splitViewController_->isHitInSidePanel(windowPoint);
    state.reviewBar = orvexReviewWindow_ && orvexReviewWindow_->containsControl(windowPoint);
    return state;
}

const WindowState& DocumentWindowController::windowState(const MonitorEvent& event) const {
    if (!event.state) event.state = windowState(event.pointer.window, event.sameWindow);
    return *event.state;
}

// --- Pointer monitors -----------------------------------------------------------------------

bool DocumentWindowController::handleCanvasGesture(const MonitorEvent& event) {
    return CanvasGesturesRouting::handleCanvasGesture(*canvasHost_, windowState(event), event.pointer);
}

bool DocumentWindowController::handleCanvasDeselect(const MonitorEvent& event) {
    CanvasGesturesRouting::handleCanvasDeselect(*canvasHost_, windowState(event), event.pointer);
    return false;
}

bool DocumentWindowController::handleCanvasPanDrag(const MonitorEvent& event) {
    const bool consumed = CanvasGesturesRouting::handleCanvasPanDrag(*canvasHost_, windowState(event), event.pointer);
    if (consumed && event.pointer.kind == PointerEvent::Kind::press && canvasHost_->marquee().isActive()) {
        canvasHost_->grab_focus();
    }
    return consumed;
}

bool DocumentWindowController::handleCanvasAnnotationClick(const MonitorEvent& event) {
    return CanvasGesturesRouting::handleCanvasAnnotationClick(*canvasHost_, windowState(event), event.pointer);
}

// --- Key monitors ---------------------------------------------------------------------------
// The keys run the canvas's named commands (CanvasActions) through the window's one gate
// (WindowCommands::canvasTakes), as the menus and the accelerators do: a command the gate holds
// back lets its key through to the field or page that has the focus.

bool DocumentWindowController::handleUndoKeyDown(const MonitorEvent& event) {
    if (!event.sameWindow || !CanvasKeyboard::isUndo(event.key) || !canvasTakesPlainKeys()) return false;
    auto document = boundDocument_.lock();
    if (!document) return false;
    UndoManager& undo = document->undoManager();
    if (event.key.modifiers.shift) {
        if (undo.canRedo()) undo.redo();
    } else if (undo.canUndo()) {
        undo.undo();
    }
    return true;
}

bool DocumentWindowController::handleCanvasDeleteKeyDown(const MonitorEvent& event) {
    using CanvasKeyboard::Key;
    if (!event.sameWindow || (event.key.key != Key::backspace && event.key.key != Key::forwardDelete) ||
        event.key.modifiers.any()) {
        return false;
    }
    return canvasHost_->actions().activate("deleteSelection");
}

bool DocumentWindowController::handleCanvasPanKey(const MonitorEvent& event) {
    using CanvasKeyboard::Key;
    if (!event.sameWindow) return false;
    if (event.kind == keyUp && event.key.key == Key::space && canvasHost_->spaceHeld()) {
        canvasHost_->setSpaceHeld(false);
        return true;
    }
    if (!canvasTakesPlainKeys() || isFirstResponderControl()) return false;
    if (event.key.key != Key::space || event.key.modifiers.any()) return false;
    if (event.kind == keyDown && !event.key.repeat) canvasHost_->setSpaceHeld(true);
    return true;
}

bool DocumentWindowController::handleCanvasShortcutKeyDown(const MonitorEvent& event) {
    using CanvasKeyboard::Key;
    if (!event.sameWindow) return false;
    CanvasHost& canvas = *canvasHost_;
    CanvasActions& actions = canvas.actions();
    const CanvasKeyboard::KeyEvent& key = event.key;

    // Paste goes into the canvas's dialog too; text fields and pages paste by themselves. The key
    // passes the gate of the canvas's paste command, then pastes through the routing as that
    // command does, since it must go on when the clipboard makes nothing (which an action's
    // activation cannot answer).
    if (CanvasKeyboard::isPaste(key)) {
        return actions.isEnabled("pasteOnCanvas") &&
               CanvasGesturesRouting::handleCanvasKey(canvas, canvas.isModalPresented() ? CanvasKey::pasteIntoDialog
                                                                                        : CanvasKey::paste);
    }

    // Ctrl+R reloads the card the user works with: the one holding the focus (its page
    // included), else the one last clicked or selected, since a click on a card's header or
    // body is taken by its drag and leaves the focus where it was. Text fields keep the key.
    if (CanvasKeyboard::isReload(key)) {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_->gobj()));
        const bool textField = focus && ((GTK_IS_EDITABLE(focus) && gtk_editable_get_editable(GTK_EDITABLE(focus))) ||
                                         GTK_IS_TEXT_VIEW(focus));
        if (textField) return false;
        std::optional<std::string> id;
        if (const FrameCardView* card = cardHolding(focus)) id = card->id();
        else if (!keyboardFocusIsEditor()) id = canvas.keyFrameID();
        return id && actions.activate("reloadFrame", *id);
    }

    if (key.key == Key::a && key.modifiers == CanvasKeyboard::Modifiers{false, true, false, false}) {
        return actions.activate("selectAllFrames");
    }

    // Escape goes to the running gesture first (a sweep is cancelled, a card's drag or resize ends
    // where it stands), then an armed section drawing, else it clears the selection; with none of
    // them it is not the canvas's.
    if (key.key == Key::escape) return actions.activate("cancelOperation");

    if (!CanvasKeyboard::allowsCanvasShortcut(key)) return false;
    const CanvasKeyboard::KeyCommand* command = CanvasKeyboard::commandFor(key.key);
    if (!command) return false;
    const std::string name(command->command);
    // A held key's repeats are the canvas's still, but only some act again.
    if (key.repeat && !command->actsOnRepeat) return actions.isEnabled(name);
    return actions.activate(name);
}

} // namespace vantora
