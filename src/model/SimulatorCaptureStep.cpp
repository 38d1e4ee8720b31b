/*
 * Turns platforms and screen actions into their stored words and back, reads and writes lists of
 * steps, and trims text by Unicode rules. Reading is strict: an unknown word or a wrongly typed
 * member gives nothing, and one such step fails its whole list. Whether a step's text suits its
 * action is not checked while reading; isBlank is there for callers that need to know.
 */
#include "model/SimulatorCaptureStep.hpp"
#include "model/JSONValue.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vantora {

namespace {

bool isSpaceOrNewline(UChar32 c) {
    // Tab to carriage return and U+0085 are control characters in Unicode, so the category test
    // below would miss them. The ordinary space is a space separator and is caught there.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

} // namespace

std::string_view rawValue(SimulatorCapturePlatform platform) {
    return platform == SimulatorCapturePlatform::android ? "android" : "ios";
}

std::optional<SimulatorCapturePlatform> simulatorCapturePlatform(std::string_view raw) {
    if (raw == "ios") return SimulatorCapturePlatform::iOS;
    if (raw == "android") return SimulatorCapturePlatform::android;
    return std::nullopt;
}

std::string_view SimulatorCaptureStep::title(Action action) {
    switch (action) {
    case Action::tap: return "Tap";
    case Action::wait: return "Wait for";
    case Action::type: return "Type text";
    case Action::swipeUp: return "Swipe up";
    case Action::swipeDown: return "Swipe down";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new action is not handled.
    return "";
}

// These words are what stored steps contain. Changing one makes steps saved with the old word
// unreadable.
std::string_view SimulatorCaptureStep::rawValue(Action action) {
    switch (action) {
    case Action::tap: return "tap";
    case Action::wait: return "wait";
    case Action::type: return "type";
    case Action::swipeUp: return "swipeUp";
    case Action::swipeDown: return "swipeDown";
    }
    return "";
}

std::optional<SimulatorCaptureStep::Action> SimulatorCaptureStep::actionFrom(std::string_view raw) {
    // A new action must be added to this list too; otherwise jsonValue would write it but it could
    // not be read back. Case counts, so "swipeup" matches nothing.
    for (Action a : {Action::tap, Action::wait, Action::type, Action::swipeUp, Action::swipeDown}) {
        if (rawValue(a) == raw) return a;
    }
    return std::nullopt;
}

std::optional<SimulatorCaptureStep> SimulatorCaptureStep::fromJSON(const JSONValue& value) {
    const JSONValue* action = value.find("action");
    const JSONValue* text = value.find("value");
    // Swipes need the "value" key as well, though its text may be empty.
    if (!action || !text || !action->isString() || !text->isString()) return std::nullopt;
    auto kind = actionFrom(*action->asString());
    if (!kind) return std::nullopt;
    return SimulatorCaptureStep{*kind, *text->asString()};
}

JSONValue SimulatorCaptureStep::jsonValue() const {
    return JSONValue::object({{"action", JSONValue(rawValue(action))}, {"value", JSONValue(value)}});
}

std::optional<std::vector<SimulatorCaptureStep>> simulatorCaptureSteps(const JSONValue& value) {
    const JSONArray* array = value.asArray();
    if (!array) return std::nullopt;
    std::vector<SimulatorCaptureStep> steps;
    steps.reserve(array->size());
    for (const JSONValue& element : *array) {
        auto step = SimulatorCaptureStep::fromJSON(element);
        // Skipping an unreadable step would change what the flow does, so the whole list is
        // refused. An empty array is fine and gives an empty list.
        if (!step) return std::nullopt;
        steps.push_back(std::move(*step));
    }
    return steps;
}

JSONValue jsonValue(const std::vector<SimulatorCaptureStep>& steps) {
    JSONArray array;
    array.reserve(steps.size());
    for (const auto& step : steps) array.push_back(step.jsonValue());
    return JSONValue(std::move(array));
}

// Moves start forward and end back over whole characters, then cuts once. For a tab, a space,
// "Save", a space and a line break, start stops at 2 and end goes from 8 to 6, which leaves the
// four bytes of "Save".
std::string trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // Malformed UTF-8 counts as text: trimming stops there and the bytes are kept. start moves
        // only once the character is known to be a space.
        if (c < 0 || !isSpaceOrNewline(c)) break;
        start = next;
    }
    int32_t end = length;
    // Stopping at start matters for text that is all white space: start has already reached the
    // end, so this loop does not run and the result is empty.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !isSpaceOrNewline(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

} // namespace vantora
