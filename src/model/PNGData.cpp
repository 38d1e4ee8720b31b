/*
 * Checks a PNG by decoding it from memory with libpng and throwing the pixels away. Source holds
 * the read position that readFromMemory moves forward; an error raised there or inside libpng goes
 * through failed back to the setjmp in pngDataIsWhole, which then frees everything on the same
 * path as success.
 */
#include "model/PNGData.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace vantora {

namespace {

struct Source {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // `at` never passes `size`, so the subtraction cannot wrap.
    if (source->size - source->at < length) png_error(png, "read past the end of the data");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

void failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void warned(png_structp, png_const_charp) {}

} // namespace

bool pngDataIsWhole(std::string_view bytes, std::uint32_t width, std::uint32_t height) {
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failed, warned);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Source source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    // Nothing with a destructor lives between here and the jumps: the row is malloc'd.
    png_bytep volatile row = nullptr;
    bool whole = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, readFromMemory);
        // A header with larger sides already fails in png_read_info; smaller ones reach the
        // comparison below.
        png_set_user_limits(png, width, height);
        png_read_info(png, info);
        if (png_get_image_width(png, info) == width && png_get_image_height(png, info) == height) {
            const int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            // `row` is volatile because it changes after setjmp and is freed after a possible
            // jump.
            row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
            if (row) {
                for (int pass = 0; pass < passes; ++pass) {
                    for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, row, nullptr);
                }
                png_read_end(png, nullptr);
                // Set after the last call that can jump, so a jump leaves it false.
                whole = true;
            }
        }
    }
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    return whole;
}

} // namespace vantora
