/*
 * Builds the dock: four pills of round icon buttons with a zoom readout, all driven by one table
 * of button specs. A press on a DockButton runs its onClick, which DockView routes through perform
 * to the delegate. Nothing in that path changes the dock's own state; the active tool and the zoom
 * text change when setPanMode, setAnnotationMode or setZoomPercent is called. Both classes hold
 * child widgets as members, so both take their widget tree apart before those members are
 * destroyed.
 */
#include "layers/DockView.hpp"

#include "look/Pressable.hpp"
#include "look/VTDesign.hpp"
#include "platform/Shortcuts.hpp"
#include "platform/ui/Symbols.hpp"
#include "platform/ui/StyleSheet.hpp"
#include "platform/ui/Tooltips.hpp"

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>
#include <gdkmm/frameclock.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vantora {

namespace {

constexpr double pressDuration = 0.08;  // seconds each way
// The symbol's scale at the deepest point of a press.
constexpr double pressScaleDown = 0.88;

void installDockStyle() {
    // The initialiser runs once, on the first call, and its result is kept; a display must
    // therefore be open before the first button or dock is made.
    static const bool installed = [] {
        if (!gdk_display_get_default()) return false;
        const std::string css = ".vt-dock-tint-white { color: #FFFFFF; }\n"
                                ".vt-dock-tint-accent { color: " + VTDesign::accent.css() + "; }\n"
                                ".vt-dock-tint-text2 { color: " + VTDesign::text2.css() + "; }\n"
                                ".vt-dock-zoom { font-family: monospace; font-size: 11px; color: " +
                                VTDesign::text2.css() + "; }\n";
        return StyleSheet::addToDefaultDisplay(css);
    }();
    (void)installed;
}

GskRoundedRect roundedRect(float x, float y, float w, float h, float radius) {
    GskRoundedRect rect;
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(x, y, w, h);
    const graphene_size_t corner = GRAPHENE_SIZE_INIT(radius, radius);
    gsk_rounded_rect_init(&rect, &bounds, &corner, &corner, &corner, &corner);
    return rect;
}

GdkRGBA rgba(const VTColor& color) {
    return {static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
            static_cast<float>(color.alpha)};
}

// The dock's buttons in display order, with their tooltip names and default keys.
// `command` names the key table's row whose label the tooltip shows; the zoom buttons' single
// keys (−, +, 0) have no row of their own (the table's zoom rows are the Ctrl+ menu keys).
struct ButtonSpec {
    DockView::Action action;
    std::string_view symbol;
    std::string_view name;
    std::string_view key;
    // Empty when the key table has no row for the button; keyLabel then shows `key`.
    std::string_view command;
    DockButton::Style style;
    // Index into the dock's pills, 0 to 3 from left to right.
    int pill;
};
// Row order matters: buttons are appended in this order within their pill, and the zoom readout
// goes in right after zoomOut, which puts it between minus and plus.
constexpr ButtonSpec buttonSpecs[] = {
    {DockView::Action::add, "plus", "Add frame", "F", "addFrame", DockButton::Style::primary, 0},
    {DockView::Action::cursor, "cursorarrow", "Select", "V", "selectCursorTool", DockButton::Style::standard, 1},
    {DockView::Action::pan, "hand.raised", "Pan canvas", "H", "selectHandTool", DockButton::Style::standard, 1},
    {DockView::Action::zoomOut, "minus.magnifyingglass", "Zoom out", "\u2212", {}, DockButton::Style::standard, 2},
    {DockView::Action::zoomIn, "plus.magnifyingglass", "Zoom in", "+", {}, DockButton::Style::standard, 2},
    {DockView::Action::zoomFit, "arrow.up.left.and.arrow.down.right", "Fit all", "0", {}, DockButton::Style::standard, 2},
    {DockView::Action::annotation, "plus.bubble", "Add comment", "C", "toggleCommentMode", DockButton::Style::standard, 3},
};

// The key shown for a button: the key table's label, or the button's own single key.
std::string keyLabel(const ButtonSpec& spec) {
    std::string label = spec.command.empty() ? std::string() : shortcutLabel(spec.command);
    // Also covers a command for which the table gives an empty label.
    if (label.empty()) label = spec.key;
    if (spec.action == DockView::Action::pan) label += " \u00B7 hold Space temporarily";
    return label;
}

const ButtonSpec* specOf(DockView::Action action) {
    for (const auto& spec : buttonSpecs) {
        if (spec.action == action) return &spec;
    }
    return nullptr;
}

} // namespace

// --- DockButton ------------------------------------------------------------------------------

DockButton::DockButton(std::string_view symbol, const std::string& tooltip, Style style)
    : symbolName_(symbol), style_(style) {
    // Done here as well as in the dock, so a button made on its own also finds its tint classes.
    installDockStyle();
    Tooltips::setText(*this, tooltip);
    set_overflow(Gtk::Overflow::HIDDEN);
    set_focusable(true);
    set_focus_on_click(false);
    set_cursor("pointer");
    Symbols::setImage(image_, symbol, 18);
    image_.set_size_request(20, 20);
    image_.set_can_target(false);
    // Parented by hand, not through a container, so this class must also measure, allocate, draw
    // and unparent the image itself.
    image_.set_parent(*this);
    // A button disposed by its parent goes before its C++ object: the image leaves first.
    release_.connect(*this, [this] {
        // May run more than once, from the release hook and from the destructor: the cleared tick
        // id and the parent check make a repeat do nothing.
        if (!gobj()) return;
        if (pressTick_) remove_tick_callback(pressTick_);
        pressTick_ = 0;
        if (image_.gobj() && image_.get_parent()) image_.unparent();
    });
    updateTint();

    Pressable::addHover(*this, [this](bool inside) { setHovering(inside); });
    // The action happens on mouse down: no wait for the release, no tracking of the drag.
    Pressable::addPressOnDown(*this, [this] { press(); });
    // Keys run onClick directly, without the shrink effect that a mouse press starts.
    Pressable::addKeyActivation(*this, [this] {
        if (onClick) onClick();
    });
    // The focus ring is painted in snapshot_vfunc, so a focus change has to ask for a redraw.
    property_has_focus().signal_changed().connect([this] { queue_draw(); });
}

DockButton::~DockButton() { release_.run(); }

void DockButton::setActive(bool active) {
    if (isActive_ == active) return;
    isActive_ = active;
    queue_draw();
    updateTint();
}

// A primary button stays white whether active or not, since it sits on the accent fill.
std::string_view DockButton::tintClass() const {
    if (style_ == Style::primary) return "vt-dock-tint-white";
    return isActive_ ? "vt-dock-tint-accent" : "vt-dock-tint-text2";
}

void DockButton::updateTint() {
    // All three go first, so exactly one tint class is left after any change of state.
    for (const char* name : {"vt-dock-tint-white", "vt-dock-tint-accent", "vt-dock-tint-text2"})
        image_.remove_css_class(name);
    image_.add_css_class(std::string(tintClass()));
}

void DockButton::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    queue_draw();
}

void DockButton::press() {
    // The effect starts before the callback, so it is already set up whatever onClick does.
    startPressEffect();
    if (onClick) onClick();
}

void DockButton::startPressEffect() {
    // A new press replaces a running one.
    if (pressTick_) remove_tick_callback(pressTick_);
    pressTick_ = 0;
    pressScale_ = 1;
    // An unmapped button gets no frames to animate; its scale has just been put back to 1, so it
    // is not left shrunken.
    if (!get_mapped()) return;
    // Zero means "no frame yet": the first tick stores its own frame time, so a delay before that
    // frame does not eat into the effect.
    pressStart_ = 0;
    pressTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        const gint64 now = clock->get_frame_time();
        if (!pressStart_) pressStart_ = now;
        // Frame times are in microseconds.
        const double t = static_cast<double>(now - pressStart_) / 1e6;
        // Ease-out down to 0.88, then the same way back.
        auto easeOut = [](double x) { return 1 - (1 - x) * (1 - x) * (1 - x); };
        if (t >= 2 * pressDuration) {
            pressScale_ = 1;
            queue_draw();
            // Returning false removes the callback, so the id is cleared with it; otherwise the
            // next press would try to remove a callback that is gone.
            pressTick_ = 0;
            return false;
        }
        // Rises from 0 to 1 over the first 0.08 s and falls back over the second. At 0.04 s and at
        // 0.12 s it is 0.5, eased to 0.875, which gives a scale of 1 − 0.12 × 0.875 = 0.895.
        const double phase = t < pressDuration ? t / pressDuration : 2 - t / pressDuration;
        pressScale_ = 1 - (1 - pressScaleDown) * easeOut(std::clamp(phase, 0.0, 1.0));
        queue_draw();
        return true;
    });
}

void DockButton::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                               int& naturalBaseline) const {
    // The same fixed size in both orientations, so the button asks for a square; −1 says it has no
    // baseline.
    minimum = natural = size;
    minimumBaseline = naturalBaseline = -1;
}

void DockButton::size_allocate_vfunc(int width, int height, int) {
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    // The results are not used: GTK expects a widget to be measured before it is allocated, and
    // the image always gets 20 × 20.
    image_.measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
    image_.measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
    // Centres the image; in a 50-pixel square it starts at 15, 15.
    Gtk::Allocation allocation((width - 20) / 2, (height - 20) / 2, 20, 20);
    image_.size_allocate(allocation, -1);
}

// Paints from back to front: background, symbol, focus ring. The primary style has no hover disc,
// and each pushed clip or saved state must be popped in its own branch.
void DockButton::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const float w = static_cast<float>(get_width());
    const float h = static_cast<float>(get_height());
    const float radius = static_cast<float>(cornerRadius);
    const GskRoundedRect circle = roundedRect(0, 0, w, h, radius);
    if (style_ == Style::primary) {
        gtk_snapshot_push_rounded_clip(s, &circle);
        const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, w, h);
        const GdkRGBA accent = rgba(VTDesign::accent);
        gtk_snapshot_append_color(s, &accent, &all);
        // A light rim: a 1-point band along the top, cut to the circle.
        const graphene_rect_t band = GRAPHENE_RECT_INIT(0, 0, w, 1);
        const GdkRGBA rim = {1, 1, 1, 0.22f};
        gtk_snapshot_append_color(s, &rim, &band);
        gtk_snapshot_pop(s);
    } else if (hovering_) {
        const GskRoundedRect disc = roundedRect(3, 3, w - 6, h - 6, 22);
        gtk_snapshot_push_rounded_clip(s, &disc);
        const graphene_rect_t inset = GRAPHENE_RECT_INIT(3, 3, w - 6, h - 6);
        const GdkRGBA fill = {1, 1, 1, 0.09f};
        gtk_snapshot_append_color(s, &fill, &inset);
        gtk_snapshot_pop(s);
    }
    // The symbol, scaled about its centre while the press effect runs.
    if (pressScale_ != 1) {
        gtk_snapshot_save(s);
        const graphene_point_t centre = GRAPHENE_POINT_INIT(w / 2, h / 2);
        // Read the transforms backwards: the centre is moved to the origin, scaled there and moved
        // back, so the symbol shrinks in place.
        gtk_snapshot_translate(s, &centre);
        gtk_snapshot_scale(s, static_cast<float>(pressScale_), static_cast<float>(pressScale_));
        const graphene_point_t back = GRAPHENE_POINT_INIT(-w / 2, -h / 2);
        gtk_snapshot_translate(s, &back);
        snapshot_child(image_, snapshot);
        gtk_snapshot_restore(s);
    } else {
        snapshot_child(image_, snapshot);
    }
    // The focus ring is the button's round shape.
    if (has_visible_focus()) {
        // Inset by 1 with the radius cut by 1, which keeps the ring parallel to the button's edge.
        const GskRoundedRect ring = roundedRect(1, 1, w - 2, h - 2, radius - 1);
        const float widths[4] = {2, 2, 2, 2};
        const GdkRGBA c = rgba(VTDesign::accent);
        const GdkRGBA colors[4] = {c, c, c, c};
        gtk_snapshot_append_border(s, &ring, widths, colors);
    }
}

// --- DockView --------------------------------------------------------------------------------

std::string DockView::tooltip(std::string_view name, std::string_view key) {
    // An em dash: the horizontal line extension U+23AF is in none of the desktop's usual fonts
    // and showed as a missing-glyph box.
    return std::string(name) + "  \u2014 " + std::string(key);
}

DockView::DockView() : pillRow_(Gtk::Orientation::HORIZONTAL, 6) {
    installDockStyle();
    set_name("vantora.dock");
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::END);

    zoomLabel_.set_name("vantora.dock.zoomLabel");
    zoomLabel_.add_css_class("vt-dock-zoom");
    zoomLabel_.set_text("100%");
    zoomLabel_.set_justify(Gtk::Justification::CENTER);
    zoomLabel_.set_xalign(0.5);
    zoomLabel_.set_size_request(44, -1);
    zoomLabel_.set_valign(Gtk::Align::CENTER);

    for (std::size_t i = 0; i < pills_.size(); ++i) {
        Gtk::Box& content = pillContents_[i];
        content.set_orientation(Gtk::Orientation::HORIZONTAL);
        // The first and last pills hold a single button, so spacing matters just for the two in
        // the middle.
        content.set_spacing(i == 0 || i == 3 ? 0 : 6);
        content.set_valign(Gtk::Align::CENTER);
        pills_[i].setCornerRadius(25);
        pills_[i].setContentView(&content);
        pillRow_.append(pills_[i]);
    }
    pills_[0].set_name("vantora.dock.accentPill");
    pills_[1].set_name("vantora.dock.navPill");
    pills_[2].set_name("vantora.dock.zoomPill");
    pills_[3].set_name("vantora.dock.actionsPill");
    for (const auto& spec : buttonSpecs) {
        auto* button = Gtk::make_managed<DockButton>(spec.symbol, tooltip(spec.name, keyLabel(spec)), spec.style);
        button->set_name("vantora.dock." + std::string(spec.symbol));
        // Copied so that the handler holds the action itself, not a reference to the table row.
        const Action action = spec.action;
        button->onClick = [this, action] { perform(action); };
        // Indexed by the enum's value, so each Action used in the table needs a value inside this
        // array.
        buttons_[static_cast<std::size_t>(action)] = button;
        pillContents_[static_cast<std::size_t>(spec.pill)].append(*button);
        if (action == Action::zoomOut) pillContents_[2].append(zoomLabel_);
    }
    pillRow_.set_valign(Gtk::Align::CENTER);
    container_.setSpacing(0);
    container_.setContentView(&pillRow_);
    // Attached last, when the whole tree below it is in place.
    setPinnedChild(&container_);
    // Lights the right tool from the start, before any mode has been set.
    refreshToolButtons();
}

// The containers and the label are members, not managed widgets, so they are detached from the
// outside in before the members are destroyed. The buttons are managed and stay with their boxes.
DockView::~DockView() {
    if (!gobj()) return;
    setPinnedChild(nullptr);
    container_.setContentView(nullptr);
    for (std::size_t i = 0; i < pills_.size(); ++i) {
        // The readout sits in the zoom pill's box, index 2, the one place it was appended.
        if (i == 2 && zoomLabel_.get_parent()) pillContents_[i].remove(zoomLabel_);
        pills_[i].setContentView(nullptr);
        if (pills_[i].get_parent()) pillRow_.remove(pills_[i]);
    }
}

DockButton* DockView::button(Action action) { return buttons_[static_cast<std::size_t>(action)]; }

// Changes the tooltip alone; no key is bound here. The pan hint must match the one in keyLabel, or
// the text would change its form after the first relabelling.
void DockView::setShortcutLabel(Action action, const std::string& label) {
    const ButtonSpec* spec = specOf(action);
    DockButton* target = button(action);
    if (!spec || !target) return;
    std::string key = label;
    if (action == Action::pan) key += " \u00B7 hold Space temporarily";
    Tooltips::setText(*target, tooltip(spec->name, key));
}

// Does nothing without a delegate. The button's lit state is left alone too: whoever handles the
// action reports the new mode back through the setters.
void DockView::perform(Action action) {
    if (delegate_) delegate_->dockDidPerform(*this, action);
}

void DockView::setZoomPercent(long long percent) {
    const std::string text = std::to_string(percent) + "%";
    // The text is set only when it differs, which spares a new layout when zooming reports the
    // same whole percent again.
    if (zoomLabel_.get_text().raw() != text) zoomLabel_.set_text(text);
}

// Leaves annotation mode as it is; the two flags are independent, and a caller that wants one tool
// at a time must clear the other.
void DockView::setPanMode(bool on) {
    panMode_ = on;
    refreshToolButtons();
}

void DockView::setAnnotationMode(bool on) {
    annotationMode_ = on;
    refreshToolButtons();
}

void DockView::refreshToolButtons() {
    if (DockButton* b = button(Action::annotation)) b->setActive(annotationMode_);
    if (DockButton* b = button(Action::pan)) b->setActive(panMode_);
    // Select has no flag of its own: it is lit when both modes are off. With both on, Pan and Add
    // comment are lit together.
    if (DockButton* b = button(Action::cursor)) b->setActive(!panMode_ && !annotationMode_);
}

} // namespace vantora
