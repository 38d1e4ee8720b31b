#pragma once
// The arithmetic of where a new project window opens and the name its frame is remembered
// under. Pure functions, no GTK.
//
// GTK 4 cannot place a toplevel on X11 (nor on Wayland): the window manager does. The window
// therefore applies the size these functions give and leaves the position to the window
// manager; the arithmetic is kept whole so that a platform that allows placing can use it.

#include "platform/Geometry.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantora::WindowPlacement {

inline constexpr double screenInset = 16;
inline constexpr double cascadeStep = 28;
inline constexpr int maximumCascadeSteps = 8;
inline constexpr Size initialContentSize{1440, 900};
inline constexpr Size minimumSize{800, 600};

// The frame of a new project window in bottom-left-origin screen coordinates: the screen's
// visible frame inset by 16 on every side, moved 28 right per other project window (at most 8
// steps) and shrunk by the same amount in width and height, its bottom edge kept.
Rect defaultFrame(const Rect& visibleFrame, int otherProjectWindows);

// The same frame in top-left-origin coordinates (GTK's), for a visible frame given that way:
// each further window starts 28 further right and its top edge 28 lower.
Rect defaultFrameTopLeft(const Rect& visibleFrame, int otherProjectWindows);

// "VantoraWindow." + the base-36 digits of the magnitude of a 64-bit hash of the path (the same
// in every launch), or "VantoraWindow.Untitled" without a file.
std::string autosaveName(const std::optional<std::filesystem::path>& fileURL);

// The launch-stable 64-bit hash of a path's bytes (FNV-1a).
std::uint64_t pathHash(const std::string& path);
// Lower-case base-36 digits of a number, no sign ("0" for zero).
std::string base36(std::uint64_t value);

// A rectangle in the platform's text form: "{{x, y}, {w, h}}".
std::string describe(const Rect& rect);

} // namespace vantora::WindowPlacement
