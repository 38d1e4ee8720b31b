#pragma once
// What the header bytes of a picture say before any pixel is decoded: the container format,
// whether it holds more than one image (animation frames, pages, icon sizes) and the EXIF
// orientation. Reads only; every offset is bounds-checked, so hostile bytes give "unknown".

#include <string_view>

namespace vantora {

struct ImageHeader {
    enum class Format { unknown, png, jpeg, gif, webp, tiff, bmp, ico };

    Format format = Format::unknown;
    // True when the file holds two or more images: an animated PNG with several frames, a GIF
    // with several image blocks, an animated WebP with several frames, a TIFF with several
    // directories, an icon file with several entries.
    bool multipleImages = false;
    // True when a PNG ends before its IEND chunk, a JPEG before the end-of-image marker that
    // follows its scan, or a WebP before the length its RIFF header gives: the decoders would
    // hand back a partly filled picture.
    bool truncated = false;
    // EXIF orientation 1 to 8 (1 = as stored); anything missing or out of range reads as 1.
    int orientation = 1;

    // Whether showing the picture swaps its stored width and height (orientations 5 to 8).
    bool swapsAxes() const { return orientation >= 5 && orientation <= 8; }

    static ImageHeader read(std::string_view bytes);

    // The orientation tag of a TIFF structure (the body of an EXIF block after "Exif\0\0").
    static int orientationInTIFF(std::string_view tiff);
};

} // namespace vantora
