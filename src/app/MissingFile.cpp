#include "app/MissingFile.hpp"

namespace vantora {

namespace {
// The read error code for "no such file", next to the document layer's own codes.
constexpr int fileReadNoSuchFile = 260;
} // namespace

std::string missingFileText(const std::string& fileName) {
    return "The file \u201c" + fileName + "\u201d doesn\u2019t exist.";
}

std::optional<DocumentError> missingFileError(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() != std::filesystem::file_type::not_found) return std::nullopt;
    // A trailing separator leaves an empty file name; the folder's own name is what the user typed.
    const std::filesystem::path named = path.has_filename() ? path : path.parent_path();
    return DocumentError{DocumentErrorCode::domain, fileReadNoSuchFile,
                         missingFileText(named.filename().string()), ""};
}

} // namespace vantora
