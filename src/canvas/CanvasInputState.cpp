/*
 * Answers modifier and press queries from what noteEvent and noteModifiers stored, asking GDK's
 * default seat only until the first noteModifiers call.
 */
#include "canvas/CanvasInputState.hpp"

#include <gdk/gdk.h>

namespace vantora {

PointerModifiers CanvasInputState::currentModifiers() const {
    if (liveModifiers_) return *liveModifiers_;
    PointerModifiers modifiers;
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
    // Without a display, seat or keyboard the result is a default PointerModifiers.
    if (!keyboard) return modifiers;
    const GdkModifierType state = gdk_device_get_modifier_state(keyboard);
    modifiers.shift = state & GDK_SHIFT_MASK;
    modifiers.control = state & GDK_CONTROL_MASK;
    modifiers.alt = state & GDK_ALT_MASK;
    modifiers.super = state & GDK_SUPER_MASK;
    return modifiers;
}

PointerModifiers CanvasInputState::pressModifiers() const {
    // A noted release falls through to the current modifiers.
    if (event_ && event_->press) return event_->modifiers;
    return currentModifiers();
}

std::optional<std::uint64_t> CanvasInputState::eventNumber() const {
    if (!event_) return std::nullopt;
    return event_->number;
}

bool CanvasInputState::takeSelectionPress() {
    if (!event_ || !event_->press) return true;
    // After press 7 has selected, a second call during it returns false; press 8 returns true and
    // replaces the 7, so successive presses need different numbers.
    if (lastSelectionPress_ == event_->number) return false;
    lastSelectionPress_ = event_->number;
    return true;
}

} // namespace vantora
