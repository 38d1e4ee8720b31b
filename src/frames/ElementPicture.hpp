#pragma once
// The element picture of a comment: the part of the page's element that the viewport shows, cut
// from the web view's own snapshot, so the picture holds exactly what the page draws there (its
// inherited colours and fonts, the rows a scrolled box shows, a rotated or scaled parent).
//
// The picture is a PNG data address of at most 480 pixels on its longer side and at most
// 2,097,152 bytes: the element's visible part is capped to its top-left 800 × 600 CSS pixels and
// scaled by min(2, 480 / its longer side). The page's snapshot must come within 1.5 seconds of
// the request, or there is no picture; a snapshot that came in time always gives its picture,
// however long the main loop then takes to come back for it (cutting, scaling and encoding one
// picture is bounded work, run on a worker; the rest runs on the main thread).

#include "platform/Geometry.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vantora::ElementPicture {

inline constexpr std::chrono::milliseconds timeLimit{1500};
inline constexpr double largestWidth = 800;   // CSS pixels of the element pictured
inline constexpr double largestHeight = 600;
inline constexpr double longerSide = 480;     // pixels of the picture
inline constexpr double largestScale = 2;
inline constexpr std::size_t byteLimit = 2097152;

// Where a picture comes from and how large it is.
struct Plan {
    Rect source;      // in the snapshot's pixels
    int width = 0;    // the picture's pixels
    int height = 0;
    friend bool operator==(const Plan&, const Plan&) = default;
};

// The plan for `area` (CSS pixels inside a viewport of `viewport` CSS pixels) cut from a snapshot
// of `snapshotWidth` × `snapshotHeight` pixels of that viewport. Nothing when the area, clipped to
// the viewport, is under 1 × 1 CSS pixel, or the sizes are not positive.
std::optional<Plan> plan(const Rect& area, Size viewport, int snapshotWidth, int snapshotHeight);

// The PNG data address of the plan's picture cut from premultiplied BGRA pixels (cairo's
// ARGB32 layout) of the snapshot, made smaller until it fits the byte limit; nothing when it
// cannot be encoded. Any thread.
std::optional<std::string> encode(const unsigned char* pixels, int width, int height, std::size_t stride,
                                  const Plan& plan);

// Takes the web view's snapshot of its visible area and calls `done` once on the main thread
// with the picture of `area`, or with nothing on failure or when the time limit passed before the
// snapshot came (the limit runs on the current platform clock). Main thread only.
void capture(WebKitWebView* view, const Rect& area, Size viewport, std::function<void(std::optional<std::string>)> done);

} // namespace vantora::ElementPicture
