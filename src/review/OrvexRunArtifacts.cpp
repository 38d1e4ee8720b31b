/*
 * Fills a run folder with its log and its evidence files. JSON values are serialised first and
 * then take the same way as raw bytes, through `saveBytes`, which checks the name and hands the
 * bytes to the atomic writer. The log goes its own way and is appended through a descriptor opened
 * for each entry. Saving hands its failures to the caller, while logging drops them.
 */
#include "review/OrvexRunArtifacts.hpp"

#include "agents/EvidenceStore.hpp"
#include "model/ModelTime.hpp"
#include "platform/AtomicFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantora {

namespace {

// Evidence names are plain file names inside the run folder.
bool isPlainName(const std::string& name) {
    // With no slash and no dot name, `url_ / name` stays directly inside the folder. A NUL would
    // end the name early once it is passed on as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

Result<OrvexRunArtifacts, OrvexError> OrvexRunArtifacts::make() {
    try {
        return OrvexRunArtifacts(EvidenceStore::newRunDirectory());
    } catch (const fs::filesystem_error& error) {
        // An error value of 0 would read as success, so EIO takes its place.
        const int code = error.code().value() ? error.code().value() : EIO;
        return OrvexError::fromErrno("Could not create the run folder", error.path1().filename().string(), code);
    }
}

void OrvexRunArtifacts::event(std::string_view name, std::string_view detail) const {
    auto line = JSONValue::object({{"time", iso8601UTC(std::chrono::system_clock::now())},
                                   {"event", std::string(name)},
                                   {"detail", std::string(detail)}})
                    .write(JSONWriteOptions::compactEscapingSlashes());
    if (!line) return;
    line->push_back('\n');
    // Append-only, created private, never through a link planted at the log's name.
    const int fd = ::open((url_ / eventLogName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return;
    // A write may take only part of the line: if 60 of 100 bytes go out, the next round sends the
    // remaining 40.
    std::string_view rest = *line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

Result<void, OrvexError> OrvexRunArtifacts::saveBytes(std::string_view bytes, const std::string& name) const {
    if (!isPlainName(name)) return OrvexError::fromErrno("Could not write", name, EINVAL);
    std::string error;
    if (!writeFileAtomically(url_ / name, bytes, 0600, &error)) {
        return OrvexError::system("Could not write \u201C" + name + "\u201D: " + error, errno ? errno : EIO);
    }
    return {};
}

Result<void, OrvexError> OrvexRunArtifacts::save(const JSONValue& value, const std::string& name) const {
    auto text = value.write(JSONWriteOptions::projectFile());
    if (!text) return OrvexError::message(text.error().description);
    return saveBytes(*text, name);
}

Result<void, OrvexError> OrvexRunArtifacts::saveCapture(const std::string& name, std::string_view png, const JSONValue& context) const {
    // The picture goes first, so a failure here leaves no new JSON without its picture. For "home"
    // the pair is "home.png" and "home.json".
    if (auto written = saveBytes(png, name + ".png"); !written) return written;
    auto text = context.write(JSONWriteOptions::compactEscapingSlashes());
    if (!text) return OrvexError::message(text.error().description);
    return saveBytes(*text, name + ".json");
}

} // namespace vantora
