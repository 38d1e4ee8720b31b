/*
 * Shows a short message over an overlay and takes it away again. show() clears older toasts from
 * the host, adds the new one fully transparent and calls start(), which creates the shared
 * Timeline and a chain of clock timers. The timers alone move the phase forward and finally remove
 * the toast; onTick() only turns the current phase and its age into an opacity at each frame.
 * Timers hold the Timeline weakly, and the toast's destructor empties it, so either side may end
 * first.
 */
#include "look/ToastView.hpp"

#include "platform/Task.hpp"

#include <gtk/gtk.h>
#include <gtkmm/overlay.h>
#include <gtkmm/snapshot.h>
#include <pango/pango.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantora {

namespace {

constexpr long long kFadeInMs = 140;
constexpr long long kFadeOutMs = 220;

// Pango takes colour channels as 16-bit integers, so the fraction is clamped before scaling to
// keep the cast in range: 0.92 becomes 60292, and 1.2 becomes 65535.
guint16 channel(double fraction) {
    return static_cast<guint16>(std::lround(std::clamp(fraction, 0.0, 1.0) * 65535.0));
}

GdkRGBA gdkColor(const VTColor& color) {
    return {static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
            static_cast<float>(color.alpha)};
}

} // namespace

// The toast's place in its life, shared with the timers so that a timer firing after the
// toast went away (replaced, or its host destroyed) finds `toast` empty and does nothing.
struct ToastView::Timeline {
    // Borrowed; the toast's destructor resets it to null.
    ToastView* toast = nullptr;
    Clock* clock = nullptr;
    Phase phase = Phase::fadingIn;
    // When the current phase began, read from `clock`. It has to be set together with `phase`,
    // because onTick() measures the fade from it.
    Clock::Duration phaseStart{0};
};

// NaN is tested by name because it would fail the `<= 0` comparison. The cap comes before the
// rounding, so infinity never reaches llround: it gives 86400000, while 1.5 gives 1500.
long long ToastView::durationMilliseconds(double seconds) {
    if (std::isnan(seconds) || seconds <= 0) return 0;
    constexpr double dayMs = 24.0 * 60 * 60 * 1000;
    const double ms = std::min(seconds * 1000.0, dayMs);
    return std::llround(ms);
}

ToastView::ToastView(const std::string& message) : message_(message) {
    set_name("toast");
    set_can_target(false);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::START);
    set_margin_top(topOffset);

    label_ = Gtk::make_managed<Gtk::Label>();
    label_->set_name("toastLabel");
    label_->set_use_markup(false);
    label_->set_text(message);  // plain text: a message never goes through markup
    label_->set_single_line_mode(true);
    label_->set_wrap(false);
    label_->set_ellipsize(Pango::EllipsizeMode::NONE);
    label_->set_selectable(false);
    label_->set_margin_start(horizontalPadding);
    label_->set_margin_end(horizontalPadding);
    label_->set_margin_top(verticalPadding);
    label_->set_margin_bottom(verticalPadding);

    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_size_new_absolute(12 * PANGO_SCALE));
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_MEDIUM));
    pango_attr_list_insert(attributes, pango_attr_foreground_new(channel(textColor.red), channel(textColor.green),
                                                                 channel(textColor.blue)));
    pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(channel(textColor.alpha)));
    gtk_label_set_attributes(label_->gobj(), attributes);
    pango_attr_list_unref(attributes);

    setPinnedChild(label_);
}

// A timer callback can hold the timeline locked while the toast is destroyed, as the last one does
// when it removes the toast, so the timeline may briefly outlive this object.
ToastView::~ToastView() {
    if (timeline_) {
        timeline_->toast = nullptr;
        timeline_->phase = Phase::removed;
    }
}

// A toast that was constructed but not started has no timeline yet and reports fadingIn.
ToastView::Phase ToastView::phase() const { return timeline_ ? timeline_->phase : Phase::fadingIn; }

ToastView* ToastView::show(const std::string& message, Gtk::Overlay& in, double duration) {
    // Any toast already on the host goes at once, without a fade.
    std::vector<ToastView*> old;
    // Collected first and removed afterwards, because removing a child during the walk would break
    // its link to the next sibling.
    for (Gtk::Widget* child = in.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* toast = dynamic_cast<ToastView*>(child)) old.push_back(toast);
    }
    for (ToastView* toast : old) in.remove_overlay(*toast);

    auto* toast = Gtk::make_managed<ToastView>(message);
    // Set before the toast joins the host, so that no frame shows it opaque ahead of the fade-in.
    toast->set_opacity(0);
    in.add_overlay(*toast);  // topmost
    toast->start(duration);
    return toast;
}

// Each timer is scheduled from inside the one before it, so the phases cannot overlap or swap.
// With a duration of 2 seconds, the toast is fully shown at 140 ms, starts fading at 2140 ms and
// is removed at 2360 ms.
void ToastView::start(double duration) {
    timeline_ = std::make_shared<Timeline>();
    timeline_->toast = this;
    timeline_->clock = &Clock::current();
    timeline_->phaseStart = timeline_->clock->now();
    // Capturing `this` works because GTK drops a widget's tick callbacks along with the widget.
    add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return onTick(); });

    const long long shownMs = durationMilliseconds(duration);
    // A strong pointer here would keep the timeline alive in pending timers after the toast is
    // gone.
    std::weak_ptr<Timeline> weak = timeline_;
    Clock* clock = timeline_->clock;
    clock->schedule(Clock::Duration(kFadeInMs), [weak, clock, shownMs] {
        auto timeline = weak.lock();
        if (!timeline || !timeline->toast) return;
        timeline->phase = Phase::shown;
        timeline->phaseStart = clock->now();
        // The last frame of the fade-in may fall short of 140 ms, so the full opacity is set
        // explicitly.
        timeline->toast->set_opacity(1);
        // Counted from the end of the fade-in.
        clock->schedule(Clock::Duration(shownMs), [weak, clock] {
            auto shown = weak.lock();
            // Replaced by a newer toast or the host went away: nothing to do.
            if (!shown || !shown->toast || !shown->toast->get_parent()) return;
            shown->phase = Phase::fadingOut;
            shown->phaseStart = clock->now();
            ToastView* fading = shown->toast;
            // The fade-in's callback ends at the first tick that sees the shown phase, so the
            // fade-out registers its own.
            fading->add_tick_callback([fading](const Glib::RefPtr<Gdk::FrameClock>&) { return fading->onTick(); });
            clock->schedule(Clock::Duration(kFadeOutMs), [weak] {
                auto faded = weak.lock();
                if (!faded || !faded->toast) return;
                ToastView* gone = faded->toast;
                gone->set_opacity(0);
                // Written before the removal, since `gone` must not be used once the overlay has
                // let go of it.
                faded->phase = Phase::removed;
                if (auto* overlay = dynamic_cast<Gtk::Overlay*>(gone->get_parent())) {
                    overlay->remove_overlay(*gone);  // destroys the managed toast
                } else if (gone->get_parent()) {
                    gone->unparent();
                }
            });
        });
    });
}

// Returning true asks for another frame and false ends the callback. Opacity follows elapsed time,
// not a frame count: 70 ms into the fade-in gives 0.5, and 55 ms into the fade-out gives 0.75. The
// clamp holds the end value when a frame comes late.
bool ToastView::onTick() {
    if (!timeline_) return false;
    const auto elapsed = static_cast<double>((timeline_->clock->now() - timeline_->phaseStart).count());
    switch (timeline_->phase) {
    case Phase::fadingIn:
        set_opacity(std::clamp(elapsed / static_cast<double>(kFadeInMs), 0.0, 1.0));
        return true;
    case Phase::fadingOut:
        set_opacity(1.0 - std::clamp(elapsed / static_cast<double>(kFadeOutMs), 0.0, 1.0));
        return true;
    case Phase::shown:
    case Phase::removed:
        return false;
    }
    return false;
}

void ToastView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const float width = static_cast<float>(get_width());
    const float height = static_cast<float>(get_height());
    if (width > 0 && height > 0) {
        GskRoundedRect outline;
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, width, height);
        // Limited to half the shorter side so that opposite corners cannot overlap: a toast 20 px
        // high gets a radius of 10 instead of 12.
        const float radius = std::min(static_cast<float>(cornerRadius), std::min(width, height) / 2);
        gsk_rounded_rect_init_from_rect(&outline, &bounds, radius);
        GtkSnapshot* raw = snapshot->gobj();
        gtk_snapshot_push_rounded_clip(raw, &outline);
        const GdkRGBA fill = gdkColor(background);
        gtk_snapshot_append_color(raw, &fill, &bounds);
        // Ends the clip that rounds the fill; the border follows the same outline by itself.
        gtk_snapshot_pop(raw);
        const GdkRGBA edge = gdkColor(borderColor);
        const float widths[4] = {1, 1, 1, 1};
        const GdkRGBA colors[4] = {edge, edge, edge, edge};
        gtk_snapshot_append_border(raw, &outline, widths, colors);
    }
    // Drawn last, so the text lies over the fill.
    if (Gtk::Widget* child = pinnedChild()) snapshot_child(*child, snapshot);
}

} // namespace vantora
