#pragma once
// Turning pages of PDF files into image frames, without any view: opening a PDF with its size and
// lock checks, parsing the page-range text users type, rendering chosen pages into PNG images of
// bounded size (poppler), and the image item of the add-frame spec for each page. Stateless; every
// operation may run on any thread. `load` and `render` block and belong on a worker.

#include "model/JSONValue.hpp"
#include "platform/Task.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace vantora {

struct PDFPageOrigin {
    std::string fileName;
    std::int64_t pageNumber = 0;
    std::int64_t pageCount = 0;

    bool isValid() const;
    JSONValue jsonValue() const;
    friend bool operator==(const PDFPageOrigin&, const PDFPageOrigin&) = default;
};

struct PDFImportSource {
    std::string data;
    std::string fileName;
    std::int64_t pageCount = 0;
};

struct ImportedPDFPage {
    std::string png;
    std::int64_t width = 0;
    std::int64_t height = 0;
    PDFPageOrigin origin;
    JSONObject specItem() const;
};

struct PDFImportError : std::exception {
    enum class Kind { rendering, unreadable, locked, fileTooLarge, tooManyPages, invalidPages, imagesTooLarge };
    Kind kind;
    std::int64_t pageNumber = 0;  // for `rendering`
    explicit PDFImportError(Kind k, std::int64_t page = 0);
    std::string errorDescription() const { return text; }
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

// A file-system error, passed through with its own description.
struct PDFFileError : std::exception {
    explicit PDFFileError(std::string message) : text(std::move(message)) {}
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

class PDFPageImporter {
public:
    static constexpr std::int64_t maxFileBytes = 104'857'600;
    static constexpr std::int64_t maxPagesPerCall = 50;
    static constexpr std::int64_t maxPNGBytes = 67'108'864;
    static constexpr double maxSide = 2048;
    static constexpr double maxScale = 2;

    static bool isPDF(const std::filesystem::path& path);
    // Throws PDFImportError, PDFFileError or CancelledError.
    static PDFImportSource load(const std::filesystem::path& path, const CancellationToken& cancel = {});
    static PDFImportSource source(std::string data, std::string fileName);
    static std::vector<std::int64_t> pages(std::string_view text, std::int64_t pageCount, std::int64_t limit);
    static std::vector<ImportedPDFPage> render(const PDFImportSource& source, const std::vector<std::int64_t>& pages,
                                               const CancellationToken& cancel = {});
    // The pixel size a page of the given displayed size (points) renders at.
    static std::pair<std::int64_t, std::int64_t> pixelSize(double width, double height);
};

} // namespace vantora
