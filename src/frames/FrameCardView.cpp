#include "frames/FrameCardView.hpp"

#include "look/VTDesign.hpp"
#include "frames/CardGeometry.hpp"

#include <gdkmm/rgba.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/settings.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

using namespace FrameCardLogic;

namespace {

// A length in whole pixels for an allocation: finite, at least 0, at most 2^20.
int pixelLength(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    return static_cast<int>(std::min(std::round(value), 1048576.0));
}

float coordinate(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<float>(std::clamp(value, -1.0e7, 1.0e7));
}

void place(Gtk::Widget& child, const Rect& rect) {
    graphene_point_t origin = GRAPHENE_POINT_INIT(coordinate(rect.x), coordinate(rect.y));
    gtk_widget_allocate(child.gobj(), pixelLength(rect.width), pixelLength(rect.height), -1,
                        gsk_transform_translate(nullptr, &origin));
}

graphene_rect_t grect(const Rect& r) {
    return GRAPHENE_RECT_INIT(coordinate(r.x), coordinate(r.y), coordinate(std::max(0.0, r.width)),
                              coordinate(std::max(0.0, r.height)));
}

GdkRGBA rgba(const VTColor& c) {
    return GdkRGBA{static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                   static_cast<float>(c.alpha)};
}

// A rounded rectangle with its own radius per corner (top-left, top-right, bottom-right,
// bottom-left), each limited to half the shorter side.
GskRoundedRect rounded(const Rect& r, double tl, double tr, double br, double bl) {
    const double limit = std::max(0.0, std::min(r.width, r.height) / 2);
    auto corner = [&](double v) {
        const float k = static_cast<float>(std::min(v, limit));
        return graphene_size_t{k, k};
    };
    GskRoundedRect out;
    graphene_rect_t bounds = grect(r);
    graphene_size_t a = corner(tl), b = corner(tr), c = corner(br), d = corner(bl);
    gsk_rounded_rect_init(&out, &bounds, &a, &b, &c, &d);
    return out;
}

void fillRounded(GtkSnapshot* s, const Rect& r, double radius, const VTColor& color) {
    GskRoundedRect shape = rounded(r, radius, radius, radius, radius);
    gtk_snapshot_push_rounded_clip(s, &shape);
    const GdkRGBA c = rgba(color);
    graphene_rect_t bounds = grect(r);
    gtk_snapshot_append_color(s, &c, &bounds);
    gtk_snapshot_pop(s);
}

void setCursorName(Gtk::Widget& widget, const char* name) { gtk_widget_set_cursor_from_name(widget.gobj(), name); }

bool primaryButtonHeld(Gtk::Widget& widget) {
    GdkDisplay* display = gtk_widget_get_display(widget.gobj());
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!pointer || !surface) return false;
    // Asks the window system (the device's cached state lags behind presses elsewhere).
    double x = 0, y = 0;
    GdkModifierType mask{};
    gdk_surface_get_device_position(surface, pointer, &x, &y, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

// The card's opacity as the chrome rule reads it. GTK keeps opacity in steps of 1/255, so a
// card set to 0.5 reads back as 128/255; that still counts as "0.5 or less".
double chromeOpacity(const Gtk::Widget& widget) {
    const double opacity = widget.get_opacity();
    return opacity <= 128.0 / 255.0 + 1e-9 ? std::min(opacity, 0.5) : opacity;
}

// A drag gesture on `widget` turning press, motion and release into intents with client points.
struct PointerIntents {
    std::function<void(Point)> begin;
    std::function<void(Point)> move;
    std::function<void(Point)> end;
};
void addPointerIntents(Gtk::Widget& widget, PointerIntents intents) {
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    auto start = std::make_shared<Point>();
    Gtk::GestureDrag* raw = drag.get();
    drag->signal_drag_begin().connect([&widget, raw, start, intents](double x, double y) {
        raw->set_state(Gtk::EventSequenceState::CLAIMED);
        *start = {x, y};
        if (intents.begin) intents.begin(FrameCardView::clientPoint(widget, x, y));
    });
    drag->signal_drag_update().connect([&widget, start, intents](double dx, double dy) {
        if (intents.move) intents.move(FrameCardView::clientPoint(widget, start->x + dx, start->y + dy));
    });
    drag->signal_drag_end().connect([&widget, start, intents](double dx, double dy) {
        if (intents.end) intents.end(FrameCardView::clientPoint(widget, start->x + dx, start->y + dy));
    });
    widget.add_controller(drag);
}

} // namespace

// --- CardAnimation ---------------------------------------------------------------------------

void CardAnimation::start(Gtk::Widget& widget, double seconds, std::function<void(double)> step,
                          std::function<void()> done) {
    cancel();
    step_ = std::move(step);
    done_ = std::move(done);
    seconds_ = seconds;
    widget_ = widget.gobj();
    if (seconds <= 0 || !gtk_widget_get_mapped(widget_)) {
        auto finish = std::move(done_);
        if (step_) step_(1);
        if (finish) finish();
        return;
    }
    startTime_ = -1;
    tickId_ = gtk_widget_add_tick_callback(widget_, &CardAnimation::tick, this, nullptr);
}

void CardAnimation::cancel() {
    if (tickId_ && widget_) gtk_widget_remove_tick_callback(widget_, tickId_);
    tickId_ = 0;
}

gboolean CardAnimation::tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<CardAnimation*>(data);
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (self->startTime_ < 0) self->startTime_ = now;
    const double progress = std::min(1.0, static_cast<double>(now - self->startTime_) / 1e6 / self->seconds_);
    if (self->step_) self->step_(progress);
    if (progress < 1) return G_SOURCE_CONTINUE;
    self->tickId_ = 0;
    auto finish = std::move(self->done_);
    if (finish) finish();
    return G_SOURCE_REMOVE;
}

// --- DragCapableView -------------------------------------------------------------------------

DragCapableView::DragCapableView() {
    setCursorName(*this, "grab");
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    Gtk::GestureDrag* raw = drag.get();
    drag->signal_drag_begin().connect([this, raw](double x, double y) {
        const gint64 now = g_get_monotonic_time();
        int doubleTime = 400, doubleDistance = 5;
        if (GtkSettings* settings = gtk_widget_get_settings(gobj())) {
            g_object_get(settings, "gtk-double-click-time", &doubleTime, "gtk-double-click-distance", &doubleDistance,
                         nullptr);
        }
        const bool isDouble = lastPressTime_ != 0 && now - lastPressTime_ <= static_cast<gint64>(doubleTime) * 1000 &&
                              std::abs(x - lastPressX_) <= doubleDistance && std::abs(y - lastPressY_) <= doubleDistance;
        lastPressTime_ = isDouble ? 0 : now;  // a third press starts a new count
        lastPressX_ = x;
        lastPressY_ = y;
        dragging_ = false;
        if (isDouble && onDoublePress && onDoublePress(x, y)) {
            raw->set_state(Gtk::EventSequenceState::CLAIMED);
            return;
        }
        if (!dragEnabled_) {
            raw->set_state(Gtk::EventSequenceState::DENIED);  // goes on to the card, which selects
            return;
        }
        raw->set_state(Gtk::EventSequenceState::CLAIMED);
        dragging_ = true;
        startX_ = x;
        startY_ = y;
        const Point p = FrameCardView::clientPoint(*this, x, y);
        if (onSelect) onSelect(FrameCardIntent::of(FrameCardIntent::Kind::select));
        if (onIntent) onIntent(FrameCardIntent::dragStart(p.x, p.y));
    });
    drag->signal_drag_update().connect([this](double dx, double dy) {
        if (!dragging_) return;
        const Point p = FrameCardView::clientPoint(*this, startX_ + dx, startY_ + dy);
        if (onIntent) onIntent(FrameCardIntent::dragMove(p.x, p.y));
    });
    drag->signal_drag_end().connect([this](double, double) {
        if (!dragging_) return;
        dragging_ = false;
        if (onIntent) onIntent(FrameCardIntent::of(FrameCardIntent::Kind::dragEnd));
    });
    add_controller(drag);
}

DragCapableView::~DragCapableView() {
    if (!gobj()) return;
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

void DragCapableView::setDragEnabled(bool enabled) {
    if (enabled == dragEnabled_) return;
    dragEnabled_ = enabled;
    // Without drag: the plain arrow, never the page's or the card's cursor.
    setCursorName(*this, enabled ? "grab" : "default");
}

void DragCapableView::setContent(Gtk::Widget* child, const Rect& rect) {  // several children share the rect
    if (child && child->get_parent() != this) child->set_parent(*this);
    contentRect_ = rect;
    queue_allocate();
}

void DragCapableView::setContentRect(const Rect& rect) {
    if (rect == contentRect_) return;
    contentRect_ = rect;
    queue_allocate();
}

void DragCapableView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                    int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void DragCapableView::size_allocate_vfunc(int, int, int) {
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        if (!child->get_visible()) continue;
        int min = 0, nat = 0, b1 = 0, b2 = 0;
        child->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        child->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*child, contentRect_);
    }
}

void DragCapableView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const Rect bounds{0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())};
    if (headerLook_ && bounds.width > 0 && bounds.height > 0) {
        GskRoundedRect shape = rounded(bounds, cornerRadius, cornerRadius, 0, 0);
        gtk_snapshot_push_rounded_clip(s, &shape);
        const GdkRGBA bg = rgba(VTDesign::bg3);
        graphene_rect_t r = grect(bounds);
        gtk_snapshot_append_color(s, &bg, &r);
        gtk_snapshot_pop(s);
        const GdkRGBA hair = rgba(VTDesign::border2);
        graphene_rect_t line = grect({0, bounds.height - 1, bounds.width, 1});
        gtk_snapshot_append_color(s, &hair, &line);
    }
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) snapshot_child(*child, snapshot);
}

// --- LinkHandleView and ResizeGripView -------------------------------------------------------

LinkHandleView::LinkHandleView(std::string side) : side_(std::move(side)) {
    setCursorName(*this, "crosshair");
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { hovering_ = true; queue_draw(); });
    motion->signal_leave().connect([this] { hovering_ = false; queue_draw(); });
    add_controller(motion);
    addPointerIntents(*this, {[this](Point p) { if (onIntent) onIntent(FrameCardIntent::linkDragStart(side_, p.x, p.y)); },
                              [this](Point p) { if (onIntent) onIntent(FrameCardIntent::linkDragMove(p.x, p.y)); },
                              [this](Point p) { if (onIntent) onIntent(FrameCardIntent::linkDragEnd(p.x, p.y)); }});
}

void LinkHandleView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double w = get_width(), h = get_height();
    if (w <= 0 || h <= 0) return;
    if (hovering_) fillRounded(s, {-3, -3, w + 6, h + 6}, (w + 6) / 2, VTDesign::accentBg);
    // The dot: a circle inset by 0.5, filled and stroked in one colour.
    fillRounded(s, {0.5, 0.5, w - 1, h - 1}, (w - 1) / 2, hovering_ ? VTDesign::accent : VTColor::white(1));
}

ResizeGripView::ResizeGripView(std::string mode) : mode_(std::move(mode)) {
    setCursorName(*this, mode_ == "corner" ? "crosshair" : "ns-resize");
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { hovering_ = true; queue_draw(); });
    motion->signal_leave().connect([this] { hovering_ = false; queue_draw(); });
    add_controller(motion);
    addPointerIntents(*this, {[this](Point p) { if (onIntent) onIntent(FrameCardIntent::resizeStart(mode_, p.x, p.y)); },
                              [this](Point p) { if (onIntent) onIntent(FrameCardIntent::resizeMove(p.x, p.y)); },
                              [this](Point) { if (onIntent) onIntent(FrameCardIntent::of(FrameCardIntent::Kind::resizeEnd)); }});
}

void ResizeGripView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double w = get_width(), h = get_height();
    if (w <= 0 || h <= 0) return;
    const VTColor color = hovering_ ? VTDesign::text2 : VTDesign::text3;
    if (mode_ == "corner") {
        // An L-shaped stroke 1.5 wide from (maxX − 4, maxY − 12) down to (maxX − 4, maxY − 4) and
        // left to (maxX − 12, maxY − 4).
        const GdkRGBA c = rgba(color);
        graphene_rect_t vertical = grect({w - 4.75, h - 12, 1.5, 8.75});
        graphene_rect_t horizontal = grect({w - 12, h - 4.75, 8, 1.5});
        gtk_snapshot_append_color(s, &c, &vertical);
        gtk_snapshot_append_color(s, &c, &horizontal);
        return;
    }
    const double pw = hovering_ ? 32 : 24, ph = hovering_ ? 4 : 3;
    fillRounded(s, {(w - pw) / 2, (h - ph) / 2, pw, ph}, ph / 2, color);
}

// --- CardChromeHostView ----------------------------------------------------------------------

CardChromeHostView::CardChromeHostView(FrameCardView* card) : card_(card) {
    set_name("cardChromeHost");
    for (Gtk::Widget* control : {static_cast<Gtk::Widget*>(&left_), static_cast<Gtk::Widget*>(&right_),
                                 static_cast<Gtk::Widget*>(&top_), static_cast<Gtk::Widget*>(&bottom_),
                                 static_cast<Gtk::Widget*>(&corner_), static_cast<Gtk::Widget*>(&bar_)}) {
        control->set_parent(*this);
    }
    set_visible(false);
    set_opacity(0);
    set_can_target(false);
}

CardChromeHostView::~CardChromeHostView() {
    if (!gobj()) return;
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

Rect CardChromeHostView::layerRect() const { return card_ ? chromeHostRect(card_->visualRect()) : Rect{}; }

LinkHandleView& CardChromeHostView::handle(std::string_view side) {
    if (side == "left") return left_;
    if (side == "top") return top_;
    if (side == "bottom") return bottom_;
    return right_;
}

void CardChromeHostView::placeControls(const CardLayout& layout) {
    layout_ = layout;
    queue_allocate();
}

void CardChromeHostView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                       int& minimumBaseline, int& naturalBaseline) const {
    const Rect r = layerRect();
    minimum = 0;
    natural = pixelLength(orientation == Gtk::Orientation::HORIZONTAL ? r.width : r.height);
    minimumBaseline = naturalBaseline = -1;
}

void CardChromeHostView::size_allocate_vfunc(int, int, int) {
    auto shifted = [](Rect r) {
        r.x += chromeMargin;
        r.y += chromeMargin;
        return r;
    };
    const std::pair<Gtk::Widget*, Rect> controls[] = {
        {&left_, layout_.leftHandle},   {&right_, layout_.rightHandle}, {&top_, layout_.topHandle},
        {&bottom_, layout_.bottomHandle}, {&corner_, layout_.cornerGrip}, {&bar_, layout_.bottomBar}};
    for (const auto& [control, rect] : controls) {
        int min = 0, nat = 0, b1 = 0, b2 = 0;
        control->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        control->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*control, shifted(rect));
    }
}

bool CardChromeHostView::contains_vfunc(double, double) const { return false; }

// --- FrameContainer --------------------------------------------------------------------------

FrameContainer::FrameContainer(std::unique_ptr<FrameWebView> webView) : webView_(std::move(webView)) {
    set_overflow(Gtk::Overflow::HIDDEN);
    host_.set_parent(*this);
    if (webView_) host_.setChild(webView_->widget());
}

FrameContainer::~FrameContainer() {
    if (!gobj()) return;
    if (host_.gobj()) host_.setChild(static_cast<GtkWidget*>(nullptr));
    if (bodyDrag_ && bodyDrag_->gobj() && bodyDrag_->get_parent()) bodyDrag_->unparent();
    if (host_.gobj() && host_.get_parent()) host_.unparent();
}

void FrameContainer::updateLayout(Size area, Size logicalSize, const std::vector<FrameCardHole>& holes) {
    holes_ = holes;  // always empty: the mask is the plain clip with rounded bottom corners
    area_ = area;
    if (logicalSize != logicalSize_) {
        logicalSize_ = logicalSize;
        const int w = logicalPixels(logicalSize.width).value_or(1);
        const int h = logicalPixels(logicalSize.height).value_or(1);
        host_.setLogicalSize(w, h);
    }
    const Size factors = CardGeometry::pageScale({0, 0, area.width, area.height}, logicalSize_.width,
                                                 logicalSize_.height);
    if (factors.width > 0 && factors.height > 0) host_.setScale(factors.width, factors.height);
    queue_allocate();
}

void FrameContainer::updateAnnotationCursor(bool on) {
    annotationMode_ = on;
    // In comment mode the page takes no pointer events; the card lets them through to the
    // canvas, whose comment mode shows the crosshair.
    set_can_target(!on);
    setCursorName(*this, on ? "crosshair" : nullptr);
}

void FrameContainer::setBodyDragView(DragCapableView* view) {
    if (view == bodyDrag_) return;
    if (bodyDrag_) bodyDrag_->unparent();
    bodyDrag_ = view;
    if (bodyDrag_) bodyDrag_->insert_after(*this, host_);
    queue_allocate();
}

void FrameContainer::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                   int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void FrameContainer::size_allocate_vfunc(int width, int height, int) {
    const Rect all{0, 0, static_cast<double>(width), static_cast<double>(height)};
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    host_.measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
    host_.measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
    place(host_, all);
    if (bodyDrag_) {
        bodyDrag_->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        bodyDrag_->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*bodyDrag_, all);
    }
}

void FrameContainer::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const Rect bounds{0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())};
    GskRoundedRect clip = rounded(bounds, 0, 0, cornerRadius, cornerRadius);
    gtk_snapshot_push_rounded_clip(s, &clip);
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) snapshot_child(*child, snapshot);
    gtk_snapshot_pop(s);
}

// --- FrameCardView ---------------------------------------------------------------------------

Point FrameCardView::clientPoint(Gtk::Widget& widget, double x, double y) {
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (!native) return {x, y};
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t out;
    if (!gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native), &in, &out)) return {x, y};
    return FrameCardLogic::clientPoint({out.x, out.y}, gtk_widget_get_height(GTK_WIDGET(native)));
}

FrameCardView::FrameCardView(std::string id, std::unique_ptr<FrameWebView> webView)
    : id_(std::move(id)), emptyState_(FrameCardState::empty(id_)), container_(std::move(webView)),
      chromeHost_(this) {
    set_name("frameCard");
    set_focusable(true);
    set_overflow(Gtk::Overflow::VISIBLE);
    shown_ = target_ = restingAppearance();

    container_.set_parent(*this);
    header_.set_parent(*this);
    header_.setHeaderLook(true);

    title_.set_xalign(0);
    title_.set_ellipsize(Pango::EllipsizeMode::END);
    title_.set_single_line_mode(true);
    title_.set_can_target(false);  // a click or drag on the title is the header's
    title_.add_css_class("vt-frame-title");
    editor_.add_css_class("vt-frame-title");
    editor_.set_visible(false);
    header_.setContent(&title_, {});
    header_.setContent(&editor_, {});
    static const bool styled = [] {
        if (!gdk_display_get_default()) return false;
        auto provider = gtk_css_provider_new();
        const std::string css = ".vt-frame-title { font-family: monospace; font-size: 12px; color: " +
                                VTDesign::text.css() + "; background: none; }";
        gtk_css_provider_load_from_data(provider, css.c_str(), -1);
        gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
        return true;
    }();
    (void)styled;

    auto forward = [this](const FrameCardIntent& intent) { emit(intent); };
    header_.onIntent = forward;
    header_.onSelect = forward;
    header_.onDoublePress = [this](double x, double y) {
        if (!layout_.title.contains({x, y}) || editing_) return false;
        beginTitleEditing();
        return true;
    };
    bodyDrag_.onIntent = forward;
    bodyDrag_.onSelect = forward;
    for (std::string_view side : {"left", "right", "top", "bottom"}) chromeHost_.handle(side).onIntent = forward;
    chromeHost_.cornerGrip().onIntent = forward;
    chromeHost_.bottomBar().onIntent = forward;

    // Title editing ends (and commits) on Return and when the focus leaves the field.
    g_signal_connect(editor_.gobj(), "activate", G_CALLBACK(+[](GtkText*, gpointer data) {
                         auto* self = static_cast<FrameCardView*>(data);
                         self->grab_focus();
                         self->endTitleEditing();
                     }),
                     this);
    auto editorFocus = Gtk::EventControllerFocus::create();
    editorFocus->signal_leave().connect([this] { endTitleEditing(); });
    editor_.add_controller(editorFocus);

    // A click that nothing inside takes: focus and select, then on to the canvas.
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([this](int, double x, double y) {
        if (chrome().annotationMode && layout_.pageArea.contains({x, y})) return;
        grab_focus();
        emit(FrameCardIntent::of(FrameCardIntent::Kind::select));
    });
    add_controller(click);

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) { return handleKey(keyval, state); }, false);
    add_controller(keys);

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double x, double y) { setHovering(layout_.tracking.contains({x, y})); });
    motion->signal_motion().connect([this](double x, double y) { setHovering(layout_.tracking.contains({x, y})); });
    motion->signal_leave().connect([this] { setHovering(false); });
    add_controller(motion);
    // The chrome host's controls count as the card while they lie in its tracking area.
    auto hostMotion = Gtk::EventControllerMotion::create();
    auto hostPoint = [this](double x, double y) {
        setHovering(layout_.tracking.contains({x - chromeMargin, y - chromeMargin}));
    };
    hostMotion->signal_enter().connect(hostPoint);
    hostMotion->signal_motion().connect(hostPoint);
    hostMotion->signal_leave().connect([this] { setHovering(false); });
    chromeHost_.add_controller(hostMotion);

    parentConnection_ = property_parent().signal_changed().connect(sigc::mem_fun(*this, &FrameCardView::parentChanged));
    opacityConnection_ = property_opacity().signal_changed().connect(sigc::mem_fun(*this, &FrameCardView::syncChrome));
    visibleConnection_ = property_visible().signal_changed().connect(sigc::mem_fun(*this, &FrameCardView::syncChrome));
    signal_destroy().connect(sigc::mem_fun(*this, &FrameCardView::teardown));

    // A card with a page fades in when its owner says so; a page-less card shows at once.
    set_opacity(container_.webView() ? 0 : 1);
}

FrameCardView::~FrameCardView() { teardown(); }

void FrameCardView::teardown() {
    cancelChromeHide();
    appearanceAnimation_.cancel();
    fadeAnimation_.cancel();
    chromeAnimation_.cancel();
    delegate_ = nullptr;
    onIntent = {};
    parentConnection_.disconnect();
    opacityConnection_.disconnect();
    visibleConnection_.disconnect();
    if (FrameWebView* view = container_.webView()) view->destroy();
    if (!gobj()) return;
    if (chromeHost_.gobj() && chromeHost_.get_parent()) chromeHost_.unparent();
    hostParent_ = nullptr;
    container_.setBodyDragView(nullptr);
    if (title_.get_parent()) title_.unparent();
    if (editor_.get_parent()) editor_.unparent();
    if (header_.get_parent()) header_.unparent();
    if (container_.get_parent()) container_.unparent();
}

void FrameCardView::emit(const FrameCardIntent& intent) {
    if (delegate_) delegate_->frameCard(*this, intent);
    if (onIntent) onIntent(*this, intent);
}

void FrameCardView::setChrome(const FrameCardState& state) {
    std::optional<FrameCardState> previous = std::move(chrome_);
    chrome_ = state;

    const CardAppearance next = FrameCardLogic::appearance(state);
    if (next != target_) {
        const CardAppearance from = shown_;
        target_ = next;
        appearanceAnimation_.start(*this, appearanceDuration, [this, from, next](double t) {
            shown_ = interpolate(from, next, t);
            queue_draw();
        });
    }

    const std::string title = titleText(state);
    if (title_.get_text().raw() != title) title_.set_text(title);

    if (changesToolbar(previous ? &*previous : nullptr, state)) {
        cachedToolbarSize_.reset();
        lastHolesEmpty_ = false;
    }
    header_.setDragEnabled(!state.annotationMode);
    updateBodyDrag(state.isImage, state.annotationMode);
    container_.updateAnnotationCursor(state.annotationMode);
    syncChrome();
    if (!previous || previous->w != state.w) queue_allocate();
}

void FrameCardView::updateBodyDrag(bool isImage, bool annotationMode) {
    container_.setBodyDragView(isImage && !annotationMode ? &bodyDrag_ : nullptr);
}

void FrameCardView::updateVisualRect(const Rect& rect, Size logicalSize, const std::vector<FrameCardHole>& holes) {
    const VisualUpdate update =
        classifyVisualUpdate(visualRect_, rect, lastLogicalSize_, logicalSize, lastHolesEmpty_, holes.empty());
    if (update == VisualUpdate::nothing) return;
    visualRect_ = rect;
    if (update == VisualUpdate::full) {
        lastLogicalSize_ = logicalSize;
        lastHolesEmpty_ = holes.empty();
        holes_ = holes;
        relayoutInterior();
        queue_resize();
        chromeHost_.queue_resize();
    }
    // The parent places the card and its chrome host at their rectangles.
    if (Gtk::Widget* parent = get_parent()) parent->queue_allocate();
}

void FrameCardView::relayoutInterior() {
    ++relayoutCount_;
    // No toolbar is hosted yet: nothing to measure, so the tracking area reaches 60 points up.
    if (!cachedToolbarSize_) cachedToolbarSize_ = Size{0, 0};
    layout_ = layout(visualRect_.size(), lastLogicalSize_, *cachedToolbarSize_);
    header_.setContentRect(layout_.title);
    container_.updateLayout(layout_.pageArea.size(), lastLogicalSize_, holes_);
    chromeHost_.placeControls(layout_);
    queue_allocate();
}

void FrameCardView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                  int& minimumBaseline, int& naturalBaseline) const {
    minimum = 0;
    natural = pixelLength(orientation == Gtk::Orientation::HORIZONTAL ? visualRect_.width : visualRect_.height);
    minimumBaseline = naturalBaseline = -1;
}

void FrameCardView::size_allocate_vfunc(int, int, int) {
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    for (Gtk::Widget* child : {static_cast<Gtk::Widget*>(&container_), static_cast<Gtk::Widget*>(&header_)}) {
        child->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        child->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
    }
    place(container_, layout_.pageArea);
    place(header_, layout_.header);
}

void FrameCardView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const Rect bounds{0, 0, visualRect_.width, visualRect_.height};
    if (!(bounds.width > 0) || !(bounds.height > 0)) return;
    GskRoundedRect outline = rounded(bounds, cornerRadius, cornerRadius, cornerRadius, cornerRadius);
    const GdkRGBA shadow = {0, 0, 0, static_cast<float>(shown_.shadowOpacity)};
    gtk_snapshot_append_outset_shadow(s, &outline, &shadow, 0, 4, 0, static_cast<float>(shown_.shadowRadius));
    fillRounded(s, bounds, cornerRadius, VTDesign::bg2);
    snapshot_child(container_, snapshot);
    snapshot_child(header_, snapshot);
    // The border is drawn over the content, inside the card's bounds.
    const float width = static_cast<float>(shown_.borderWidth);
    const float widths[4] = {width, width, width, width};
    const GdkRGBA c = rgba(shown_.borderColor);
    const GdkRGBA colors[4] = {c, c, c, c};
    gtk_snapshot_append_border(s, &outline, widths, colors);
}

bool FrameCardView::contains_vfunc(double x, double y) const {
    // In comment mode the page area is not the card's: clicks there reach the canvas below.
    if (chrome().annotationMode && layout_.pageArea.contains({x, y})) return false;
    return x >= 0 && y >= 0 && x < visualRect_.width && y < visualRect_.height;
}

bool FrameCardView::handleKey(unsigned keyval, Gdk::ModifierType state) {
    if (!has_focus()) return false;  // keys typed into the page or the title field are theirs
    CardKey key = CardKey::other;
    switch (keyval) {
    case GDK_KEY_r:
    case GDK_KEY_R: key = CardKey::r; break;
    case GDK_KEY_BackSpace: key = CardKey::deleteBackward; break;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: key = CardKey::deleteForward; break;
    case GDK_KEY_Escape: key = CardKey::escape; break;
    default: break;
    }
    const bool primary = (static_cast<unsigned>(state) & GDK_CONTROL_MASK) != 0;
    const KeyResult result = intentsForKey(key, primary);
    for (const FrameCardIntent& intent : result.intents) emit(intent);
    return result.handled;
}

void FrameCardView::beginTitleEditing() {
    if (editing_) return;
    editing_ = true;
    editor_.set_text(title_.get_text());
    title_.set_visible(false);
    editor_.set_visible(true);
    editor_.grab_focus();
    editor_.select_region(0, -1);
}

void FrameCardView::endTitleEditing() {
    if (!editing_) return;
    editing_ = false;
    const std::string text = editor_.get_text();
    editor_.set_visible(false);
    title_.set_visible(true);
    emit(titleCommitIntent(chrome_ ? &*chrome_ : nullptr, text));
}

void FrameCardView::toolbarDidRequest(ToolbarAction action) { emit(toolbarIntent(action)); }

void FrameCardView::toolbarDidChoosePreset(const std::string& name) { emit(FrameCardIntent::sizePreset(name)); }

void FrameCardView::toolbarDidCommitSize(std::optional<double> width, std::optional<double> height) {
    if (auto intent = sizeCommitIntent(chrome_ ? &*chrome_ : nullptr, width, height)) emit(*intent);
}

void FrameCardView::setToolbarHovering(bool hovering) {
    if (hovering == hoveringToolbar_) return;
    hoveringToolbar_ = hovering;
    syncChrome();
}

void FrameCardView::setHovering(bool hovering) {
    if (hovering == hoveringCard_) return;
    hoveringCard_ = hovering;
    syncChrome();
}

void FrameCardView::syncChrome() {
    cancelChromeHide();
    const ChromeInputs in = chromeInputs();
    switch (visibility_.reevaluate(chromeWanted(in))) {
    case ChromeVisibility::Action::show: setChromeShown(true); break;
    case ChromeVisibility::Action::scheduleHide:
        scheduleChromeHide();
        break;
    default: break;
    }
}

FrameCardLogic::ChromeInputs FrameCardView::chromeInputs() {
    ChromeInputs in;
    in.visible = get_visible();
    in.opacity = chromeOpacity(*this);
    in.selected = chrome().selected;
    in.dropTarget = chrome().dropTarget;
    in.hoveringCard = hoveringCard_;
    in.hoveringToolbar = hoveringToolbar_;
    return in;
}

void FrameCardView::scheduleChromeHide() {
    cancelChromeHide();
    hideClock_ = &Clock::current();
    hideTimer_ = hideClock_->schedule(std::chrono::milliseconds(static_cast<long long>(chromeHideDelay * 1000)),
                                      [this, alive = lifetime_.weak()] {
                                          if (!alive) return;
                                          hideClock_ = nullptr;
                                          hideTimer_ = 0;
                                          hideTimerFired();
                                      });
}

void FrameCardView::cancelChromeHide() {
    if (hideTimer_ && hideClock_) hideClock_->cancel(hideTimer_);
    hideClock_ = nullptr;
    hideTimer_ = 0;
}

void FrameCardView::hideTimerFired() {
    const ChromeInputs in = chromeInputs();
    switch (visibility_.hideTimerFired(chromeWanted(in), primaryButtonHeld(*this))) {
    case ChromeVisibility::Action::hide: setChromeShown(false); break;
    case ChromeVisibility::Action::scheduleHide:
        scheduleChromeHide();
        break;
    default: break;
    }
}

void FrameCardView::setChromeShown(bool shown) {
    const double from = chromeHost_.get_opacity();
    if (shown) chromeHost_.set_visible(true);
    chromeAnimation_.start(
        chromeHost_, chromeFadeDuration,
        [this, from, shown](double t) {
            const double opacity = from + ((shown ? 1.0 : 0.0) - from) * easeOut(t);
            chromeHost_.set_opacity(opacity);
            chromeHost_.set_can_target(opacity > 0.05);
        },
        [this] {
            if (!visibility_.shown()) chromeHost_.set_visible(false);
        });
}

void FrameCardView::fadeIn() {
    const double from = get_opacity();
    fadeAnimation_.start(*this, fadeInDuration, [this, from](double t) { set_opacity(from + (1 - from) * easeOut(t)); });
}

void FrameCardView::parentChanged() {
    GtkWidget* parent = gtk_widget_get_parent(gobj());
    if (parent == hostParent_) return;
    if (chromeHost_.get_parent()) chromeHost_.unparent();
    hostParent_ = parent;
    // The chrome host stands in the card's parent, above every sibling.
    if (parent) gtk_widget_insert_before(chromeHost_.gobj(), parent, nullptr);
}

void FrameCardView::loadAddress(const std::string& url) {
    loadedURL_ = url;
    loadedHTML_.clear();
    ++loadCount_;
    recordedLoading_ = true;
    if (FrameWebView* view = container_.webView()) view->loadAddress(url);
}

void FrameCardView::loadHTML(const std::string& html) {
    loadedHTML_ = html;
    loadedURL_.clear();
    ++loadCount_;
    recordedLoading_ = true;
    if (FrameWebView* view = container_.webView()) view->loadHTML(html);
}

void FrameCardView::stopLoading() {
    recordedLoading_ = false;
    if (FrameWebView* view = container_.webView()) view->stopLoading();
}

bool FrameCardView::isLoading() const {
    if (FrameWebView* view = container_.webView()) return view->isLoading();
    return recordedLoading_;
}

} // namespace vantora
