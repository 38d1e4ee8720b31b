#pragma once
// The pure rules of the frame commands a card sends to the canvas: the address a typed text
// loads, the size a typed size commits, the title a typed title commits. No GTK.

#include "model/PagePresets.hpp"  // the size a preset names: PagePresets::named
#include "platform/Geometry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantora::FrameCommandRules {

// The address a card loads for a typed text: nothing for blank text; the text unchanged when it
// begins with "http://" or "https://" in any letter case; "http://" in front when its host is
// exactly "localhost" or "127.0.0.1" (any letter case, with or without a port); "https://" in
// front of anything else. The host is the part before the first "/", "?" or "#", after the
// last "@", without the port: "localhost.example.com" and "localhost@example.com" are not
// local, and neither are they loaded over plain http.
std::optional<std::string> navigationAddress(std::string_view typed);
// Why a typed address is not loaded (another scheme than http or https, a user name or password
// before the host, control characters, too long); nothing when it is, or when nothing was typed.
std::optional<std::string> navigationRefusal(std::string_view typed);

// Whether the host of an address without a scheme is exactly a loopback name we load over http.
bool isLocalHost(std::string_view schemeless);

// The size a typed size commits: the width is 200 when below 200 or not a number, else rounded
// (halves away from zero); the height is the larger of h and 200, rounded the same way (200 when
// not a number or infinite).
Size committedSize(double w, double h);

// The title a typed title commits: trimmed; nothing when that leaves nothing.
std::optional<std::string> committedTitle(std::string_view typed);

} // namespace vantora::FrameCommandRules

namespace vantora::FrameCommandRules {

// What a page capture reports beside its PNG bytes.
struct SnapshotContext {
    std::optional<std::string> url;
    std::optional<double> pixelWidth;
    std::optional<double> pixelHeight;
    double width = 0;   // the capture's size
    double height = 0;
};

// The natural pixel size of a frozen frame: the reported pixel size where there is one, else the
// capture's size in whole numbers, at least 1 on each side.
Size snapshotPixelSize(const SnapshotContext& context);

} // namespace vantora::FrameCommandRules
