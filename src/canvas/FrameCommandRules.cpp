/*
 * Turns what is typed for a frame into the address, size or title to apply, and works out a
 * captured frame's pixel size. The functions keep no state. navigationAddress and
 * navigationRefusal trim alike and ask the same WebAddress::refusal, so a text gets an address or
 * a reason, and blank text gets neither.
 */
#include "canvas/FrameCommandRules.hpp"

#include "model/WebAddress.hpp"
#include "platform/AsciiText.hpp"

#include <algorithm>
#include <cmath>

namespace vantora::FrameCommandRules {

namespace {

double roundedHalfAway(double value) { return std::round(value); }
} // namespace

bool isLocalHost(std::string_view schemeless) {
    // The path is cut off before the "@" search, so "example.com/@localhost" keeps the host
    // "example.com". With no delimiter, npos is clamped to the full length.
    std::string_view authority = schemeless.substr(0, std::min(schemeless.find_first_of("/?#"), schemeless.size()));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const std::string_view host = authority.substr(0, std::min(authority.find(':'), authority.size()));
    const std::string lower = AsciiText::lowercased(host);
    return lower == "localhost" || lower == "127.0.0.1";
}

std::optional<std::string> navigationRefusal(std::string_view typed) {
    const std::string text = AsciiText::trimmed(typed);
    if (text.empty()) return std::nullopt;
    return WebAddress::refusal(text);
}

std::optional<std::string> navigationAddress(std::string_view typed) {
    std::string text = AsciiText::trimmed(typed);
    if (text.empty() || WebAddress::refusal(text)) return std::nullopt;
    const std::string lower = AsciiText::lowercased(text);
    if (lower.starts_with("http://") || lower.starts_with("https://")) return text;
    return (isLocalHost(text) ? "http://" : "https://") + text;
}

Size committedSize(double w, double h) {
    // An infinite length counts as not a number: no frame is made endless from a typed size.
    const double width = !std::isfinite(w) || w < 200 ? 200 : roundedHalfAway(w);
    // The finite test comes first because std::max(NaN, 200.0) would return NaN.
    const double height = !std::isfinite(h) ? 200 : roundedHalfAway(std::max(h, 200.0));
    return Size{width, height};
}

std::optional<std::string> committedTitle(std::string_view typed) {
    std::string text = AsciiText::trimmed(typed);
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace vantora::FrameCommandRules

namespace vantora::FrameCommandRules {

Size snapshotPixelSize(const SnapshotContext& context) {
    auto side = [](const std::optional<double>& reported, double captured) {
        if (reported && std::isfinite(*reported)) return *reported;
        // Fractions are dropped, not rounded: 640.9 gives 640, while 0.4 or a non-finite size
        // gives 0, which the next line raises to 1.
        const double whole = std::isfinite(captured) ? std::trunc(captured) : 0;
        return std::max(whole, 1.0);
    };
    return Size{side(context.pixelWidth, context.width), side(context.pixelHeight, context.height)};
}

} // namespace vantora::FrameCommandRules
