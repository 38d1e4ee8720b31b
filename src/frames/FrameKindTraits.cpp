/*
 * Holds a constant table of traits for the frame kinds and finds a row by using the kind's numeric
 * value as the index, so the order of the rows is checked while compiling.
 */
#include "frames/FrameKindTraits.hpp"

#include <array>

#include "model/FrameModel.hpp"

namespace vantora {

namespace {

constexpr FrameKindTraits page(FrameKind kind, std::string_view symbol, std::string_view text) {
    return {kind, FrameLoader::webPage, FrameToolbar::page, FramePicture::none, symbol, text};
}

constexpr FrameKindTraits picture(FrameKind kind) {
    return {kind, FrameLoader::picture, FrameToolbar::picture, FramePicture::storedDataURL, "photo", "Image"};
}

// In the order of FrameKind.
constexpr std::array<FrameKindTraits, 6> table{{
    page(FrameKind::webPage, "globe", "Web"),
    page(FrameKind::repositoryPage, "chevron.left.forwardslash.chevron.right", "GitHub"),
    picture(FrameKind::image),
    picture(FrameKind::pdfPage),
    picture(FrameKind::deviceCapture),
    picture(FrameKind::snapshot),
}};

constexpr bool inKindOrder() {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (static_cast<std::size_t>(table[i].kind) != i) return false;
        // The loader must also agree with the model's showsPicture, so a row made with the wrong
        // helper stops the build.
        if ((table[i].loader == FrameLoader::picture) != showsPicture(table[i].kind)) return false;
    }
    return true;
}
static_assert(inKindOrder(), "one row per kind, in the order of FrameKind, pictures where the model says so");

} // namespace

const FrameKindTraits& FrameKindTraits::of(FrameKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // A value past the end, such as 6 with these six rows, gets row 0, the web page. The reference
    // points into static storage and stays valid.
    return table[index < table.size() ? index : 0];
}

const FrameKindTraits& FrameKindTraits::of(const FrameModel& frame) { return of(frameKind(frame)); }

} // namespace vantora
