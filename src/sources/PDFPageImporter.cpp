/*
 * Turns PDF bytes into PNG pages in three steps. load or source checks the size, opens the
 * document once to learn its page count, and keeps only the bytes; pages turns typed text into an
 * ascending list of page numbers; render opens the bytes again and draws the listed pages one
 * after another. A list from pages already has the order and range that render demands, provided
 * both work with the same page count. The poppler document lives only within one call, so calls
 * share nothing. Failures leave as exceptions, and render then gives back none of its pages.
 */
#include "sources/PDFPageImporter.hpp"

#include "sources/PNGWriter.hpp"

#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace vantora {

namespace {

// The 100 MB and 50 pages are written into the texts here, apart from maxFileBytes and
// maxPagesPerCall, so changing a limit means changing its text too. The page number matters for
// rendering alone.
std::string describe(PDFImportError::Kind kind, std::int64_t page) {
    using K = PDFImportError::Kind;
    switch (kind) {
    case K::rendering: return "Page " + std::to_string(page) + " could not be rendered. No pages were added.";
    case K::unreadable: return "This file is not a readable PDF with pages.";
    case K::locked: return "This PDF is locked. Unlock it in Preview and save an unlocked copy before importing.";
    case K::fileTooLarge: return "Choose a PDF smaller than 100 MB.";
    case K::tooManyPages: return "Import up to 50 PDF pages at a time. Choose a smaller range.";
    case K::invalidPages: return "Enter page numbers such as 1\u20133, 7, within this PDF\u2019s page count.";
    case K::imagesTooLarge: return "These pages produce too much image data. Import a smaller range.";
    }
    // Reached only with a value outside the enumerators, since each Kind returns above.
    return {};
}

// Holds one reference to each object. Both start as null so that the destructor also works after
// open has thrown halfway, with the bytes set and no document. Pass it by reference: a copy would
// drop the same references a second time.
struct Opened {
    PopplerDocument* document = nullptr;
    GBytes* bytes = nullptr;
    ~Opened() {
        if (document) g_object_unref(document);
        if (bytes) g_bytes_unref(bytes);
    }
};

// Opens the bytes; throws unreadable or locked.
void open(const std::string& data, Opened& opened) {
    // The bytes are not copied, so data has to outlive opened. In source the result is declared
    // before opened, which releases the document first.
    opened.bytes = g_bytes_new_static(data.data(), data.size());
    GError* error = nullptr;
    opened.document = poppler_document_new_from_bytes(opened.bytes, nullptr, &error);
    if (!opened.document) {
        // Decided before the error is freed below. Anything but poppler's own encryption code,
        // including no error at all, counts as unreadable.
        const bool locked = error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
        if (error) g_error_free(error);
        throw PDFImportError(locked ? PDFImportError::Kind::locked : PDFImportError::Kind::unreadable);
    }
}

// Narrower than isTrimmable: a line break is not matched, so a newline inside the text, as in
// "1,\n2", makes pageNumber refuse the entry.
bool isSpaceOrTab(gunichar c) { return c == '\t' || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR; }

// Moves by whole UTF-8 characters, so a two-byte no-break space goes as one. The GLib calls do not
// validate, so the text must be valid UTF-8. The result is a view into the caller's text.
std::string_view trimSpaces(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && isSpaceOrTab(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* prev = g_utf8_prev_char(end);
        if (!isSpaceOrTab(g_utf8_get_char(prev))) break;
        end = prev;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

// Gives nothing for anything that is not a positive whole number: " +7 " gives 7, while "", "+",
// "0", "1a" and "+ 7" give nothing, the last because trimming happens before the sign is removed.
std::optional<std::int64_t> pageNumber(std::string_view piece) {
    piece = trimSpaces(piece);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before multiplying, since signed overflow is undefined. With value at
        // 922337203685477580, a next digit of 7 still fits and an 8 is refused.
        if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value <= 0) return std::nullopt;
    return value;
}

// Also takes line breaks and the Unicode line and paragraph separators, so a pasted range with a
// newline at its end still parses.
bool isTrimmable(gunichar c) {
    return g_unichar_isspace(c) || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR ||
           g_unichar_type(c) == G_UNICODE_LINE_SEPARATOR || g_unichar_type(c) == G_UNICODE_PARAGRAPH_SEPARATOR ||
           c == 0x85;
}

std::string_view trimAll(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && isTrimmable(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* prev = g_utf8_prev_char(end);
        if (!isTrimmable(g_utf8_get_char(prev))) break;
        end = prev;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

// Expects n counted from 1 and already checked by render against the document's page count, which
// also makes the cast to int fit. Every failure in here carries n, so the message can name the
// page.
ImportedPDFPage renderPage(PopplerDocument* document, const PDFImportSource& source, std::int64_t n) {
    const PDFImportError failure(PDFImportError::Kind::rendering, n);
    std::unique_ptr<PopplerPage, decltype(&g_object_unref)> page(
        poppler_document_get_page(document, static_cast<int>(n - 1)), g_object_unref);
    if (!page) throw failure;
    PopplerRectangle crop{};
    poppler_page_get_crop_box(page.get(), &crop);
    const double cw = crop.x2 - crop.x1;
    const double ch = crop.y2 - crop.y1;
    // The differences are tested along with the corners because two finite corners can lie further
    // apart than a double can hold.
    for (double v : {crop.x1, crop.x2, crop.y1, crop.y2, cw, ch}) {
        if (!std::isfinite(v)) throw failure;
    }
    // The absolute value lets a box with swapped corners through; only one without width or height
    // fails.
    if (std::fabs(cw) <= 0 || std::fabs(ch) <= 0) throw failure;
    // poppler_page_get_size gives the crop box turned by the page's rotation.
    double width = 0;
    double height = 0;
    poppler_page_get_size(page.get(), &width, &height);
    // Written as a negated comparison so that NaN fails too.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) throw failure;
    // Must stay the same formula as in pixelSize: that one sizes the surface, this one scales the
    // drawing, and if they differed the page would be cut off or leave a white margin.
    const double scale = std::min(PDFPageImporter::maxSide / std::max(width, height), PDFPageImporter::maxScale);
    const auto [pw, ph] = PDFPageImporter::pixelSize(width, height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pw), static_cast<int>(ph));
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> holdSurface(surface, cairo_surface_destroy);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) throw failure;
    cairo_t* cr = cairo_create(surface);
    // A new surface is transparent, and cairo stores colours multiplied by their alpha. Over
    // opaque white the stored colours equal the plain ones, so the loop below can copy them
    // unchanged.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page.get(), cr);
    // The status is read while the context exists, and the throw waits until after cairo_destroy
    // because nothing else releases cr.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (!drawn) throw failure;
    ImportedPDFPage result;
    // The page lies on opaque white, so the PNG carries RGB only; the parallel encoder does the
    // deflating (most of a page's cost).
    cairo_surface_flush(surface);
    const unsigned char* argb = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph) * 3);
    for (std::int64_t y = 0; y < ph; ++y) {
        // Rows are found through the stride, which may be wider than the pixels. Each pixel is one
        // native 32-bit number with alpha on top, then red, green and blue, so shifting works on
        // either byte order.
        const auto* row = reinterpret_cast<const std::uint32_t*>(argb + y * stride);
        std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pw) * 3;
        for (std::int64_t x = 0; x < pw; ++x) {
            const std::uint32_t px = row[x];
            out[0] = static_cast<std::uint8_t>(px >> 16);
            out[1] = static_cast<std::uint8_t>(px >> 8);
            out[2] = static_cast<std::uint8_t>(px);
            out += 3;
        }
    }
    const PNGWriter::Pixels pixels{rgb.data(), static_cast<int>(pw), static_cast<int>(ph), static_cast<int>(pw * 3), 3};
    auto encoded = PNGWriter::encode(pixels);
    if (!encoded || encoded->bytes.empty()) throw failure;
    result.png = std::move(encoded->bytes);
    result.width = pw;
    result.height = ph;
    result.origin = {source.fileName, n, source.pageCount};
    return result;
}

} // namespace

// The text is built once here, so what() can return a pointer that lasts as long as the exception
// does.
PDFImportError::PDFImportError(Kind k, std::int64_t page) : kind(k), pageNumber(page), text(describe(k, page)) {}

// The name must be a bare file name: "a/b.pdf" fails because its last component differs from the
// whole. The two comparisons together also force pageCount to be at least 1.
bool PDFPageOrigin::isValid() const {
    return !fileName.empty() && std::filesystem::path(fileName).filename().string() == fileName &&
           fileName.find('/') == std::string::npos && pageNumber >= 1 && pageCount >= pageNumber;
}

JSONValue PDFPageOrigin::jsonValue() const {
    return JSONValue(JSONObject{{"fileName", JSONValue(fileName)},
                                {"pageNumber", JSONValue(pageNumber)},
                                {"pageCount", JSONValue(pageCount)}});
}

// Only the last extension is cut: page 3 of "Report.v2.pdf" becomes "Report.v2 · Page 3". A dot at
// the very start is kept, or ".pdf" would leave an empty name. natW and natH are the PNG's pixels,
// not the page's points.
JSONObject ImportedPDFPage::specItem() const {
    std::string base = origin.fileName;
    if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    const std::string label = base + " \u00b7 Page " + std::to_string(origin.pageNumber);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    std::string dataURL = std::string("data:image/png;base64,") + encoded;
    g_free(encoded);
    return JSONObject{{"name", JSONValue(label)},      {"label", JSONValue(label)},
                      {"dataURL", JSONValue(dataURL)}, {"natW", JSONValue(width)},
                      {"natH", JSONValue(height)},     {"pdfPage", origin.jsonValue()}};
}

// Goes by the extension alone, in any ASCII case; the content is judged when the document is
// opened. A file called just ".pdf" has no extension for std::filesystem and is not matched.
bool PDFPageImporter::isPDF(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return ext == ".pdf";
}

PDFImportSource PDFPageImporter::load(const std::filesystem::path& path, const CancellationToken& cancel) {
    cancel.checkCancellation();
    struct stat info {};
    // stat comes before reading so that directories, pipes and oversized files are turned away
    // without loading a byte.
    if (::stat(path.c_str(), &info) != 0) throw PDFFileError(g_strerror(errno));
    if (!S_ISREG(info.st_mode)) throw PDFImportError(PDFImportError::Kind::unreadable);
    if (info.st_size > maxFileBytes) throw PDFImportError(PDFImportError::Kind::fileTooLarge);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PDFFileError(g_strerror(errno));
    std::string data(static_cast<std::size_t>(info.st_size), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A file that shrank after stat is cut to what was read, and source decides whether it still
    // opens. The short read leaves the stream at its end, so the peek below refuses growth only.
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (in.peek() != EOF) throw PDFImportError(PDFImportError::Kind::unreadable);  // grew while read
    return source(std::move(data), path.filename().string());
}

PDFImportSource PDFPageImporter::source(std::string data, std::string fileName) {
    // Checked here as well because source can be called directly with bytes that never went
    // through load.
    if (static_cast<std::int64_t>(data.size()) > maxFileBytes) throw PDFImportError(PDFImportError::Kind::fileTooLarge);
    PDFImportSource result;
    result.data = std::move(data);
    result.fileName = std::move(fileName);
    Opened opened;
    open(result.data, opened);
    result.pageCount = poppler_document_get_n_pages(opened.document);
    if (result.pageCount < 1) throw PDFImportError(PDFImportError::Kind::unreadable);
    return result;
}

// Empty text means all pages, if the limit allows that many. The set sorts and removes repeats:
// with 10 pages and a limit of 50, "2-4, 3, 7" gives 2, 3, 4, 7.
std::vector<std::int64_t> PDFPageImporter::pages(std::string_view text, std::int64_t pageCount, std::int64_t limit) {
    using K = PDFImportError::Kind;
    if (pageCount < 1) throw PDFImportError(K::unreadable);
    std::string body(trimAll(text));
    if (body.empty()) {
        if (limit < pageCount) throw PDFImportError(K::tooManyPages);
        std::vector<std::int64_t> all;
        for (std::int64_t i = 1; i <= pageCount; ++i) all.push_back(i);
        return all;
    }
    // An en dash is three bytes in UTF-8, hence the 3. This has to be finished before the loop,
    // whose views point into body.
    for (std::size_t at = body.find("\u2013"); at != std::string::npos; at = body.find("\u2013", at)) body.replace(at, 3, "-");
    std::set<std::int64_t> chosen;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = body.find(',', start);
        // A doubled or trailing comma yields an empty entry, which pageNumber refuses, so "1,,2"
        // and "1," are invalid.
        const std::string_view entry(body.data() + start, (comma == std::string::npos ? body.size() : comma) - start);
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        while (true) {
            const std::size_t dash = entry.find('-', from);
            pieces.push_back(entry.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
            if (dash == std::string::npos) break;
            from = dash + 1;
        }
        if (pieces.size() > 2) throw PDFImportError(K::invalidPages);
        // A single number leaves one piece, so front and back are the same and the range is one
        // page long. "-3" has an empty first piece and fails.
        const auto first = pageNumber(pieces.front());
        if (!first) throw PDFImportError(K::invalidPages);
        const auto last = pageNumber(pieces.back());
        if (!last || *last < *first || *last > pageCount) throw PDFImportError(K::invalidPages);
        // Tested before the loop so that a huge range never fills the set. With a limit of 50,
        // "1-50" differs by 49 and passes, while "1-51" differs by 50 and is refused.
        if (*last - *first >= limit) throw PDFImportError(K::tooManyPages);
        for (std::int64_t p = *first; p <= *last; ++p) chosen.insert(p);
        // Counts distinct pages, so "1-30, 20-50" is 50 pages and passes a limit of 50.
        if (static_cast<std::int64_t>(chosen.size()) > limit) throw PDFImportError(K::tooManyPages);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return {chosen.begin(), chosen.end()};
}

// Fits the longer side into maxSide but enlarges by maxScale at most: 612 x 792 would allow 2.59,
// is held to 2 and gives 1224 x 1584; 1000 x 3000 shrinks to 683 x 2048. A very thin page keeps at
// least one pixel per side. Both sizes must be positive and finite, which renderPage checks first.
std::pair<std::int64_t, std::int64_t> PDFPageImporter::pixelSize(double width, double height) {
    const double scale = std::min(maxSide / std::max(width, height), maxScale);
    const auto side = [&](double v) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(v * scale))); };
    return {side(width), side(height)};
}

std::vector<ImportedPDFPage> PDFPageImporter::render(const PDFImportSource& source, const std::vector<std::int64_t>& pages,
                                                     const CancellationToken& cancel) {
    using K = PDFImportError::Kind;
    if (pages.empty()) throw PDFImportError(K::invalidPages);
    for (std::size_t i = 1; i < pages.size(); ++i) {
        if (pages[i] <= pages[i - 1]) throw PDFImportError(K::invalidPages);
    }
    // The loop above has shown the list to be strictly ascending, so its ends bound every other
    // entry.
    if (pages.front() < 1 || pages.back() > source.pageCount) throw PDFImportError(K::invalidPages);
    if (static_cast<std::int64_t>(pages.size()) > maxPagesPerCall) throw PDFImportError(K::tooManyPages);
    Opened opened;
    try {
        open(source.data, opened);
    } catch (const PDFImportError&) {
        // A source made by source() has already opened once, so a lock is not expected here and is
        // reported as unreadable too.
        throw PDFImportError(K::unreadable);
    }
    // The range check above relied on source.pageCount, a plain field that callers can set, so it
    // is compared with the document itself.
    if (poppler_document_get_n_pages(opened.document) != source.pageCount) throw PDFImportError(K::unreadable);
    std::vector<ImportedPDFPage> result;
    std::int64_t total = 0;
    for (const std::int64_t n : pages) {
        // Cancellation is noticed between pages only; a page that has begun is finished first.
        cancel.checkCancellation();
        auto page = renderPage(opened.document, source, n);
        total += static_cast<std::int64_t>(page.png.size());
        // Adds up compressed PNG bytes, so it can only be tested once a page is encoded. Throwing
        // drops the pages made so far.
        if (total > maxPNGBytes) throw PDFImportError(K::imagesTooLarge);
        result.push_back(std::move(page));
    }
    return result;
}

} // namespace vantora
