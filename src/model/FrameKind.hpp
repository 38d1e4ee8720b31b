#pragma once
// What a frame is: a live page or a picture, and which one. The kind is not stored: it follows
// from the record's own fields (the "isImage" flag, the address and a few extras), read here once
// so that no caller has to recognise a kind by flags, prefixes or keys of its own.

#include <cstdint>

namespace vantora {

struct FrameModel;

enum class FrameKind : std::uint8_t {
    webPage,        // a live page (a component preview from the Library is one too)
    repositoryPage, // a live page of a repository, served by the app ("vt-github://…")
    image,          // a picture from a file, a drop or the pasteboard
    pdfPage,        // a picture of one page of a PDF document (extras "pdfPage")
    deviceCapture,  // a device screenshot that keeps its capture recipe (extras "simulatorCapture")
    snapshot,       // a live page frozen into a picture (extras "snapshotSourceURL")
};

// The kind of a stored frame. "isImage" false: a repository page when the address begins
// "vt-github://" (exactly so), else a web page. "isImage" true: a device capture when
// "simulatorCapture" is an object, else a snapshot when "snapshotSourceURL" is a string, else a
// PDF page when "pdfPage" is present, else an image. Nothing else counts: a picture's "image://"
// address and a page's extras never change the kind.
FrameKind frameKind(const FrameModel& frame);

// True for the kinds whose card shows the record's picture ("imgUrl") instead of a live page.
constexpr bool showsPicture(FrameKind kind) {
    switch (kind) {
    case FrameKind::webPage:
    case FrameKind::repositoryPage: return false;
    case FrameKind::image:
    case FrameKind::pdfPage:
    case FrameKind::deviceCapture:
    case FrameKind::snapshot: return true;
    }
    return false;
}

} // namespace vantora
