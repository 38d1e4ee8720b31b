#pragma once
// The error for a project path that names nothing on disk, so that the user is not told that a
// file which is not there has the wrong format.

#include "platform/Document.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vantora {

// "The file “<name>” doesn’t exist." when nothing is at `path` (a dangling link counts as
// nothing); none when something is there or it cannot be told (the open then reports why).
std::optional<DocumentError> missingFileError(const std::filesystem::path& path);

// The text of that error for a file name.
std::string missingFileText(const std::string& fileName);

} // namespace vantora
