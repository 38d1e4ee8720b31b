#pragma once
// Small file-system helpers shared by everything that must not lose a user's file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

// Replaces `path` with `bytes`: writes a new temporary file in the same folder (created with
// `mode`, never following links), fsyncs it, renames it over `path` and fsyncs the folder.
// On failure the old file is untouched and the message says what went wrong.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                         std::string* error = nullptr);

// The same for bytes produced piece by piece, never all held at once: `produce` is called once
// with a function that appends a piece to the temporary file (false when that failed); a false
// return from `produce` (or a failed piece) removes the temporary file and leaves `path` as it
// was, with `error` saying why (the producer's own message when it set one).
bool writeFileAtomically(const std::filesystem::path& path, unsigned mode,
                         const std::function<bool(const std::function<bool(std::string_view)>& append, std::string* error)>& produce,
                         std::string* error = nullptr);

// Creates `path` and missing parents with `mode` (0700 for private folders).
bool makePrivateDirectories(const std::filesystem::path& path, unsigned mode, std::string* error = nullptr);

// Reads a regular file (no symbolic link) of at most `limit` bytes. Nothing when the file is
// missing, not regular, larger than the limit or unreadable; `error` says which.
std::optional<std::string> readFileCapped(const std::filesystem::path& path, std::uint64_t limit,
                                          std::string* error = nullptr);

} // namespace vantora
