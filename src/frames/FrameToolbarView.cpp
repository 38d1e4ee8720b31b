/*
 * Builds a row of three pills with icon buttons, two size fields and a delete button, and turns
 * presses and typed numbers into the toolbar's callbacks. State comes in through apply, which
 * fills the fields, picks the visible controls and keeps the last size; user actions go out
 * through the callbacks and do not alter that size themselves. The kept size supplies the ratio
 * when the aspect lock is on. The child widgets are parented by hand, so the destructors have to
 * detach them.
 */
#include "frames/FrameToolbarView.hpp"

#include "look/VTDesign.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Symbols.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantora {

namespace {

void installToolbarStyle() {
    // The static runs the installation once, for whichever control is built first, so a default
    // display must be open by then.
    static const bool installed = [] {
        if (!gdk_display_get_default()) return false;
        // The card views' palette: text, text2, blue (the accent) and red.
        const std::string css =
            ".vt-tb-icon { color: " + VTDesign::text2.css() + "; border-radius: 5px; }\n"
            ".vt-tb-icon.vt-hovering { color: " + VTDesign::text.css() + "; }\n"
            ".vt-tb-icon.vt-on { color: " + VTDesign::accent.css() + "; }\n"
            ".vt-tb-delete { color: " + VTDesign::text2.css() + "; border-radius: 8px; transition: color 120ms ease-out; }\n"
            ".vt-tb-delete.vt-hovering { color: rgba(239, 68, 68, 0.85); }\n"
            ".vt-tb-field { font-family: monospace; font-size: 11px; color: " + VTDesign::text.css() +
            "; background: none; border: none; box-shadow: none; outline: none; min-height: 0; padding: 0; }\n"
            ".vt-tb-field.vt-editing { color: " + VTDesign::accent.css() + "; }\n";
        return StyleSheet::addToDefaultDisplay(css);
    }();
    (void)installed;
}

// Hover and mouse-down wiring shared by the small controls.
void wireControl(Gtk::Widget& widget, std::function<void(bool)> hover, std::function<void()> press) {
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([hover](double, double) { hover(true); });
    motion->signal_leave().connect([hover] { hover(false); });
    widget.add_controller(motion);
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([click, press](int, double, double) {
        // Claiming the sequence takes it from the gestures of parent widgets, so a press on a
        // control does not also act on what lies beneath. The action runs on the press, not on the
        // release.
        click->set_state(Gtk::EventSequenceState::CLAIMED);
        press();
    });
    widget.add_controller(click);
}

void measureFixed(int size, int& minimum, int& natural, int& minimumBaseline, int& naturalBaseline) {
    minimum = natural = size;
    minimumBaseline = naturalBaseline = -1;
}

// Gives the child a square of `side` in the middle: a side of 12 in a 20 × 20 control lands at (4,
// 4). The measured values are dropped; the calls are there because GTK expects a widget to be
// measured before it is allocated.
void centreChild(Gtk::Widget& child, int width, int height, int side) {
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    child.measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
    child.measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
    Gtk::Allocation allocation((width - side) / 2, (height - side) / 2, side, side);
    child.size_allocate(allocation, -1);
}

} // namespace

// --- IconButtonBase --------------------------------------------------------------------------

IconButtonBase::IconButtonBase() {
    installToolbarStyle();
    add_css_class("vt-tb-icon");
    set_overflow(Gtk::Overflow::HIDDEN);
    image_.set_can_target(false);
    image_.set_parent(*this);
    // The image is a member attached with set_parent, so it has to be detached before this widget
    // goes. The checks make a repeated run harmless: once the image has no parent, nothing
    // happens.
    releaseImage_.connect(*this, [this] {
        if (gobj() && image_.gobj() && image_.get_parent()) image_.unparent();
    });
    wireControl(*this, [this](bool on) { hovering_ = on; restyle(); }, [this] { click(); });
}

IconButtonBase::~IconButtonBase() { releaseImage_.run(); }

void IconButtonBase::restyle() {
    if (hovering_) add_css_class("vt-hovering");
    else remove_css_class("vt-hovering");
}

void IconButtonBase::measure_vfunc(Gtk::Orientation, int, int& a, int& b, int& c, int& d) const {
    measureFixed(FrameToolbarView::iconSize, a, b, c, d);
}

void IconButtonBase::size_allocate_vfunc(int width, int height, int) { centreChild(image_, width, height, 12); }

// --- IconActionButton ------------------------------------------------------------------------

IconActionButton::IconActionButton(std::string_view symbol, std::optional<std::string> tooltip) {
    set_cursor("pointer");
    if (tooltip) {
        set_tooltip_text(*tooltip);
        // The accessible label is the tooltip without a trailing ellipsis, so "Settings…" is read
        // as "Settings". The ellipsis takes several bytes in UTF-8, hence the cut by its encoded
        // length.
        std::string label = *tooltip;
        if (label.ends_with("\u2026")) label.resize(label.size() - std::string_view("\u2026").size());
        // Matches the label that setSimulatorLive gives the button when the preview is off.
        if (label == "Start live preview (selected frame only)") label = "Start live preview";
        Accessibility::setLabel(*this, label);
    }
    // Comes after the tooltip is set, because setSymbol copies the tooltip into the image's
    // description.
    setSymbol(symbol);
}

void IconActionButton::setSymbol(std::string_view symbol) {
    // An unchanged symbol is not loaded again, but the description is still refreshed since the
    // tooltip may have changed. An image that is still empty is loaded even if the name matches.
    if (symbolName_ == symbol && image_.get_storage_type() != Gtk::Image::Type::EMPTY) {
        Accessibility::setDescription(image_, get_tooltip_text());
        return;
    }
    symbolName_ = symbol;
    Symbols::setImage(image_, symbol, 11);
    Accessibility::setDescription(image_, get_tooltip_text());
}

// --- IconToggleButton ------------------------------------------------------------------------

IconToggleButton::IconToggleButton(std::string_view symbol) { setSymbol(symbol); }

void IconToggleButton::setOn(bool on) {
    isOn_ = on;
    restyle();
}

void IconToggleButton::setSymbol(std::string_view symbol) {
    symbolName_ = symbol;
    Symbols::setImage(image_, symbol, 12);
}

void IconToggleButton::restyle() {
    // The style sheet lists the "on" colour after the hover colour with equal specificity, so a
    // button that is both on and hovered keeps the accent colour.
    if (isOn_) add_css_class("vt-on");
    else remove_css_class("vt-on");
    IconButtonBase::restyle();
}

// --- DeleteFrameButton -----------------------------------------------------------------------

DeleteFrameButton::DeleteFrameButton() {
    // Sets up the same hover, press and image handling as IconButtonBase, but with its own style
    // class, whose hover colour is red and fades in.
    installToolbarStyle();
    add_css_class("vt-tb-delete");
    set_overflow(Gtk::Overflow::HIDDEN);
    set_tooltip_text("Delete frame");
    Accessibility::setLabel(*this, "Delete frame");
    Symbols::setImage(image_, "trash", 12);
    Accessibility::setDescription(image_, "Delete frame");
    image_.set_can_target(false);
    image_.set_parent(*this);
    releaseImage_.connect(*this, [this] {
        if (gobj() && image_.gobj() && image_.get_parent()) image_.unparent();
    });
    wireControl(
        *this,
        [this](bool on) {
            hovering_ = on;
            if (on) add_css_class("vt-hovering");
            else remove_css_class("vt-hovering");
        },
        [this] { click(); });
}

DeleteFrameButton::~DeleteFrameButton() { releaseImage_.run(); }

void DeleteFrameButton::measure_vfunc(Gtk::Orientation, int, int& a, int& b, int& c, int& d) const {
    measureFixed(FrameToolbarView::iconSize, a, b, c, d);
}

// The square is 16 wide although the symbol is requested at 12, which leaves room around it.
void DeleteFrameButton::size_allocate_vfunc(int width, int height, int) { centreChild(image_, width, height, 16); }

// --- NumericField ----------------------------------------------------------------------------

NumericField::NumericField() {
    installToolbarStyle();
    add_css_class("vt-tb-field");
    set_alignment(0.5);
    set_width_chars(1);
    set_max_width_chars(5);
    set_size_request(FrameToolbarView::fieldW, FrameToolbarView::fieldH);
    set_input_purpose(Gtk::InputPurpose::DIGITS);

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            // commit stores the text as shown before it gives up the focus, so the focus handler
            // below finds no difference and does not commit a second time.
            if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
                commit();
                return true;
            }
            if (keyval == GDK_KEY_Escape) {
                // The text has to be restored before the focus moves; otherwise the focus handler
                // would see a changed number and commit the edit being cancelled.
                set_text(shown_);  // nothing typed is kept
                leave();
                return true;
            }
            return false;
        },
        false);
    add_controller(keys);

    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this] { add_css_class("vt-editing"); });
    focus->signal_leave().connect([this] {
        remove_css_class("vt-editing");
        // Leaving the field ends the edit: a changed number commits, anything else is undone.
        if (get_text().raw() == shown_) return;
        if (auto value = number()) {
            // Updated before the callback, since the callback may lead to show(), whose value must
            // not be overwritten afterwards by the typed one.
            shown_ = get_text().raw();
            if (onCommit) onCommit(*value);
        } else {
            set_text(shown_);
        }
    });
    add_controller(focus);
}

// Accepts plain digits with optional spaces around them, at most nine digits and a value of at
// least 200. " 640 " gives 640, while "199", "12.5", "-300" and an empty text give nothing. The
// length limit is checked before the digits are added up, so leading zeros count towards it.
std::optional<double> NumericField::parse(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && text[start] == ' ') ++start;
    while (end > start && text[end - 1] == ' ') --end;
    if (start == end || end - start > 9) return std::nullopt;
    double value = 0;
    for (std::size_t i = start; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (value < 200) return std::nullopt;
    return value;
}

std::optional<double> NumericField::number() const { return parse(get_text().raw()); }

// Makes the given value the new reference that edits are compared with, rounded to a whole number:
// 640.6 is shown as "641". A value that is not finite empties the field. Text being typed is
// replaced too, but equal text is left alone so that the cursor is not disturbed.
void NumericField::show(double value) {
    if (!std::isfinite(value)) {
        shown_.clear();
    } else {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        shown_ = buffer;
    }
    if (get_text().raw() != shown_) set_text(shown_);
}

// Sends the number even if it is the one already shown, unlike the focus handler, which skips
// unchanged text. An invalid entry falls back to the last shown text, and the focus leaves the
// field in both cases.
void NumericField::commit() {
    if (auto value = number()) {
        shown_ = get_text().raw();
        if (onCommit) onCommit(*value);
    } else {
        set_text(shown_);
    }
    leave();
}

// Commits a changed number without moving the focus. Text that is no valid number stays as typed
// here; it is undone when the focus leaves. Since the shown text is updated, the later focus
// change does not commit the same edit again.
void NumericField::commitPending() {
    if (get_text().raw() == shown_) return;
    if (auto value = number()) {
        shown_ = get_text().raw();
        if (onCommit) onCommit(*value);
    }
}

void NumericField::leave() {
    if (Gtk::Widget* parent = get_parent()) {
        // The field's parent takes the focus: the edit ends.
        Gtk::Widget* holder = parent;
        while (holder && !holder->get_focusable()) holder = holder->get_parent();
        if (holder) holder->grab_focus();
        else if (auto* root = dynamic_cast<Gtk::Window*>(get_root())) root->unset_focus();
    }
}

// --- FrameToolbarView ------------------------------------------------------------------------

FrameToolbarView::FrameToolbarView()
    : row_(Gtk::Orientation::HORIZONTAL, 6), navContent_(Gtk::Orientation::HORIZONTAL, 4),
      sizeContent_(Gtk::Orientation::HORIZONTAL, 4), closeContent_(Gtk::Orientation::HORIZONTAL, 4) {
    installToolbarStyle();
    set_name("frameToolbar");
    simulatorLiveButton_.set_name("capture.live");
    desktopButton_.set_name("frameToolbar.desktop");
    mobileButton_.set_name("frameToolbar.mobile");
    widthField_.set_name("frameToolbar.width");
    heightField_.set_name("frameToolbar.height");
    aspectLock_.set_name("frameToolbar.aspectLock");
    closeButton_.set_name("frameToolbar.delete");
    backButton_.set_name("frameToolbar.back");
    snapshotButton_.set_name("frameToolbar.snapshot");

    // Controls are appended in list order, which is their order from left to right. The inset is
    // the free space at both ends of the pill.
    auto fill = [](Gtk::Box& box, std::initializer_list<Gtk::Widget*> controls, int inset) {
        box.set_valign(Gtk::Align::CENTER);
        box.set_margin_start(inset);
        box.set_margin_end(inset);
        for (Gtk::Widget* control : controls) {
            control->set_valign(Gtk::Align::CENTER);
            box.append(*control);
        }
    };
    fill(navContent_, {&backButton_, &snapshotButton_, &simulatorSettingsButton_, &simulatorRefreshButton_,
                       &simulatorLiveButton_, &screenRecipeButton_}, 4);
    fill(sizeContent_, {&desktopButton_, &mobileButton_, &widthField_, &aspectLock_, &heightField_}, 6);
    fill(closeContent_, {&closeButton_}, 4);
    for (auto [pill, content] : {std::pair{&navPill_, &navContent_}, std::pair{&sizePill_, &sizeContent_},
                                 std::pair{&closePill_, &closeContent_}}) {
        pill->setCornerRadius(15);
        pill->set_size_request(-1, static_cast<int>(pillHeight));
        pill->setContentView(content);
        row_.append(*pill);
    }
    row_.set_valign(Gtk::Align::START);
    container_.setSpacing(0);
    container_.setContentView(&row_);
    container_.set_parent(*this);
    // Detaches the container if it is still attached, for the same reason as the buttons' images.
    releaseContainer_.connect(*this, [this] {
        if (container_.gobj() && container_.get_parent()) container_.unparent();
    });

    // The handlers look up the toolbar's callbacks at the time of the click, so an owner can set
    // or replace them after construction, and an unset one is skipped.
    backButton_.onClick = [this] { if (onBack) onBack(); };
    snapshotButton_.onClick = [this] {
        // One button serves two opposite actions; the flag is set in apply together with the
        // tooltip and symbol, so that the click does what the button shows.
        if (snapshotRestoresLive_) {
            if (onRestoreLive) onRestoreLive();
        } else if (onFreezeSnapshot) {
            onFreezeSnapshot();
        }
    };
    simulatorSettingsButton_.onClick = [this] { if (onSimulatorSettings) onSimulatorSettings(); };
    simulatorRefreshButton_.onClick = [this] { if (onSimulatorRefresh) onSimulatorRefresh(); };
    simulatorLiveButton_.onClick = [this] { if (onSimulatorLive) onSimulatorLive(); };
    screenRecipeButton_.onClick = [this] { if (onScreenRecipe) onScreenRecipe(); };
    desktopButton_.onClick = [this] { if (onPreset) onPreset("desktop"); };
    mobileButton_.onClick = [this] { if (onPreset) onPreset("mobile"); };
    // Each field reports only its own side; commitSize adds the other one when the aspect lock is
    // on.
    widthField_.onCommit = [this](double value) { commitSize(value, std::nullopt); };
    heightField_.onCommit = [this](double value) { commitSize(std::nullopt, value); };
    aspectLock_.onClick = [this] { toggleAspectLock(); };
    closeButton_.onClick = [this] { if (onClose) onClose(); };

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { setHovering(true); });
    motion->signal_leave().connect([this] { setHovering(false); });
    add_controller(motion);
}

FrameToolbarView::~FrameToolbarView() {
    if (!gobj()) return;
    // Takes the tree apart from the outside in: the container lets go of the row, then each box is
    // emptied and each pill gives up its box and leaves the row. These widgets are all members, so
    // none may still be held by another when the members are destroyed.
    container_.setContentView(nullptr);
    if (container_.get_parent()) container_.unparent();
    for (auto [pill, content] : {std::pair{&navPill_, &navContent_}, std::pair{&sizePill_, &sizeContent_},
                                 std::pair{&closePill_, &closeContent_}}) {
        while (Gtk::Widget* child = content->get_first_child()) content->remove(*child);
        pill->setContentView(nullptr);
        if (pill->get_parent()) row_.remove(*pill);
    }
}

void FrameToolbarView::apply(const FrameCardState& state, double mobileBreakpoint) {
    // The fields always show the state's size (a typed size the canvas did not take goes).
    widthField_.show(state.w);
    heightField_.show(state.h);
    lastW_ = state.w;
    lastH_ = state.h;
    // The canvas hands every card its state on every change of the store: a state that shows
    // the same controls changes nothing else.
    const FrameToolbar toolbar = FrameKindTraits::of(state.kind).toolbar;
    const Applied applied{toolbar, state.canRestoreLive, state.w, state.h, mobileBreakpoint};
    // The fields are refreshed ahead of this return, because the user may have typed over them
    // while the state stayed the same. Whatever else affects the controls below must be part of
    // Applied, or a change to it would be skipped.
    if (lastApplied_ && *lastApplied_ == applied) return;
    lastApplied_ = applied;

    const bool image = toolbar == FrameToolbar::picture;
    backButton_.set_visible(!image);
    for (Gtk::Widget* button : {static_cast<Gtk::Widget*>(&simulatorSettingsButton_),
                                static_cast<Gtk::Widget*>(&simulatorRefreshButton_),
                                static_cast<Gtk::Widget*>(&simulatorLiveButton_),
                                static_cast<Gtk::Widget*>(&screenRecipeButton_)}) {
        button->set_visible(image);
    }
    // A picture frame offers this button only when there is a live page to go back to; other
    // frames show it in either role.
    snapshotButton_.set_visible(!image || state.canRestoreLive);
    snapshotRestoresLive_ = state.canRestoreLive;
    // The tooltip is set before the symbol, because setSymbol copies it into the image's
    // description.
    snapshotButton_.set_tooltip_text(snapshotRestoresLive_ ? "Restore live website" : "Convert website to snapshot");
    snapshotButton_.setSymbol(snapshotRestoresLive_ ? "globe" : "camera");

    // The breakpoint itself counts as mobile: with a breakpoint of 768, a width of 768 turns on
    // the mobile button and 769 the desktop one.
    const bool desktop = mobileBreakpoint < state.w;
    desktopButton_.setOn(desktop);
    mobileButton_.setOn(!desktop);
    desktopButton_.set_visible(!image);
    mobileButton_.set_visible(!image);
    queue_resize();
}

// Updates the tooltip and the accessible label together, leaving the remark in brackets out of the
// label. The symbol stays the same.
void FrameToolbarView::setSimulatorLive(bool live) {
    simulatorLiveButton_.set_tooltip_text(live ? "Stop live preview" : "Start live preview (selected frame only)");
    Accessibility::setLabel(simulatorLiveButton_, live ? "Stop live preview" : "Start live preview");
}

void FrameToolbarView::commitSize(std::optional<double> newW, std::optional<double> newH) {
    // With the lock on, the missing side follows from the last applied size. From 1200 × 800 the
    // ratio is 1.5, so a new width of 900 gives a height of 600, and a new height of 400 a width
    // of 600. The derived side is not rounded and may fall below the 200 a field accepts, but not
    // below 1. Without a usable last size, or with the lock off, only the typed side is passed on.
    if (aspectLock_.isOn() && lastW_ > 0 && lastH_ > 0 && (newW || newH)) {
        const double ratio = lastW_ / lastH_;
        if (newW) newH = std::max(*newW / ratio, 1.0);
        else newW = std::max(ratio * *newH, 1.0);
    }
    if (onSizeCommit) onSizeCommit(newW, newH);
}

// Changes only how later commits are completed; the current size is not touched.
void FrameToolbarView::toggleAspectLock() {
    aspectLock_.setOn(!aspectLock_.isOn());
    aspectLock_.setSymbol(aspectLock_.isOn() ? "lock" : "lock.open");
}

void FrameToolbarView::setHovering(bool hovering) {
    // Repeated reports of the same state are dropped, so the callback fires only on a real change.
    // The flag is set first, so the callback can already read the new value.
    if (isHovering_ == hovering) return;
    isHovering_ = hovering;
    if (onHoverChanged) onHoverChanged();
}

Size FrameToolbarView::fittingSize() const {
    int minW = 0, natW = 0, minH = 0, natH = 0, b1 = 0, b2 = 0;
    container_.measure(Gtk::Orientation::HORIZONTAL, -1, minW, natW, b1, b2);
    container_.measure(Gtk::Orientation::VERTICAL, -1, minH, natH, b1, b2);
    // The width is rounded up so that the conversion to int in measure_vfunc cuts nothing off; the
    // height is never less than one pill.
    return {std::ceil(static_cast<double>(natW)), std::max(static_cast<double>(natH), pillHeight)};
}

void FrameToolbarView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
    const Size size = fittingSize();
    minimum = natural = static_cast<int>(orientation == Gtk::Orientation::HORIZONTAL ? size.width : size.height);
    minimumBaseline = naturalBaseline = -1;
}

void FrameToolbarView::size_allocate_vfunc(int width, int, int) {
    // The pills sit at the top; the rest of the toolbar's frame is the gap above the card.
    int min = 0, nat = 0, b1 = 0, b2 = 0;
    container_.measure(Gtk::Orientation::VERTICAL, width, min, nat, b1, b2);
    // The container gets the fixed pill height whatever height was allocated. Its measured values
    // are unused; measuring first is what GTK expects before an allocation.
    Gtk::Allocation allocation(0, 0, width, static_cast<int>(pillHeight));
    container_.size_allocate(allocation, -1);
}

} // namespace vantora
