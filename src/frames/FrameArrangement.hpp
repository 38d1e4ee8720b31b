#pragma once
// The arrangement commands on selected frames (align, distribute, tidy up) and the stacking
// commands (bring forward, send backward, to front, to back), with the data the menu and the
// arrangement bar show for them. Pure functions: the canvas picks the frames, calls them and
// writes the result to the store as one undo step named by the command's title. No GTK here.

#include "model/FrameModel.hpp"
#include "platform/Geometry.hpp"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

// Modifier keys of a command as the design names them (Command, Option, Control). The window
// layer maps them to the keys of this platform.
struct KeyModifiers {
    bool command = false;
    bool option = false;
    bool control = false;
    friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

// ---- Arrangement ---------------------------------------------------------------------------

enum class FrameArrangement {
    left,
    horizontalCenter,
    right,
    top,
    verticalCenter,
    bottom,
    horizontalSpacing,
    verticalSpacing,
    tidyUp,
};

// In menu and bar order.
inline constexpr std::array<FrameArrangement, 9> allFrameArrangements = {
    FrameArrangement::left,   FrameArrangement::horizontalCenter,  FrameArrangement::right,
    FrameArrangement::top,    FrameArrangement::verticalCenter,    FrameArrangement::bottom,
    FrameArrangement::horizontalSpacing, FrameArrangement::verticalSpacing, FrameArrangement::tidyUp,
};

// Indices of allFrameArrangements before which a list of the commands puts a separator.
inline constexpr std::array<int, 3> frameArrangementGroupStarts = {3, 6, 8};

// The title: menu item title and undo action name ("Align Left" …).
std::string_view rawValue(FrameArrangement arrangement);
// Exactly the nine titles; nothing for any other string.
std::optional<FrameArrangement> frameArrangementFromRaw(std::string_view raw);
std::string_view keyEquivalent(FrameArrangement arrangement);
KeyModifiers keyModifiers(FrameArrangement arrangement);
// The key as this platform shows it ("Alt+A", "Alt+Shift+H"), from the application's key table
// (platform/Shortcuts.hpp): Option is Alt, Control with Option is Alt+Shift.
std::string shortcutLabel(FrameArrangement arrangement);
// The symbol image of the command's button.
std::string_view symbolName(FrameArrangement arrangement);
// The number of target frames the command needs before it is offered.
int minimumSelection(FrameArrangement arrangement);

// New origins for the target frames (in the caller's order), keyed by frame id. When the
// command acts, every input frame has an entry, also frames that do not move; too few frames
// (fewer than 2, or exactly 2 for a distribution) give an empty map. Works on the record
// rectangles (x, y, w, h). Frames sharing an id get one entry (the last one computed).
std::map<std::string, Point> positions(FrameArrangement arrangement, std::span<const FrameModel> frames);

// The grid of tidy up, for n ≥ 2 frames (fewer give an empty map).
std::map<std::string, Point> tidyPositions(std::span<const FrameModel> frames);

// ---- Stacking ------------------------------------------------------------------------------

enum class FrameStacking { bringForward, sendBackward, bringToFront, sendToBack };

inline constexpr std::array<FrameStacking, 4> allFrameStackings = {
    FrameStacking::bringForward, FrameStacking::sendBackward, FrameStacking::bringToFront, FrameStacking::sendToBack};

std::string_view rawValue(FrameStacking stacking);
std::optional<FrameStacking> frameStackingFromRaw(std::string_view raw);
std::string_view keyEquivalent(FrameStacking stacking);
KeyModifiers keyModifiers(FrameStacking stacking);
// The key as this platform shows it ("Ctrl+]", "Ctrl+Alt+["), from the key table.
std::string shortcutLabel(FrameStacking stacking);

// The frame order (front-most first) after the move; selected ids that are not in the order are
// ignored, and an order without selected ids comes back unchanged. Selected frames keep their
// relative order and a run of them moves as a block.
std::vector<std::string> reordered(FrameStacking stacking, std::span<const std::string> order,
                                   const std::set<std::string>& selected);

} // namespace vantora
