#pragma once
// The input the canvas's interactions share: the pointer event the window's monitors are
// handling (its number, whether it is a press, its modifiers), the latest event's modifiers, and
// the canvas's modes (comment mode, the latched hand tool, the held Space bar). Plain state: the
// canvas applies what a mode change does to its views. Main thread only.

#include "canvas/CanvasGesturesRouting.hpp"

#include <cstdint>
#include <optional>

namespace vantora {

class CanvasInputState {
public:
    // The window's monitors report each button press and release before anything else sees it.
    void noteEvent(std::uint64_t number, bool press, PointerModifiers modifiers) {
        event_ = Event{number, press, modifiers};
    }
    void noteModifiers(PointerModifiers modifiers) { liveModifiers_ = modifiers; }

    // The modifiers held now: the latest event's, else the keyboard's.
    PointerModifiers currentModifiers() const;
    // The press being handled's modifiers, else the current ones.
    PointerModifiers pressModifiers() const;
    // The number of the pointer event being handled, when there is one.
    std::optional<std::uint64_t> eventNumber() const;
    // False when the press being handled already selected: one press selects once, however many
    // views forward it. Outside a press always true.
    bool takeSelectionPress();

    bool annotationMode = false;
    bool panLocked = false;
    bool spaceHeld = false;

private:
    struct Event {
        std::uint64_t number = 0;
        bool press = false;
        PointerModifiers modifiers;
    };
    std::optional<Event> event_;
    std::optional<PointerModifiers> liveModifiers_;
    std::optional<std::uint64_t> lastSelectionPress_;
};

} // namespace vantora
