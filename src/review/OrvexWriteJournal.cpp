/*
 * Saves, loads and finishes the record of a set of file replacements as a JSON file. Writing turns
 * the entries into JSON and hands the text to the atomic file writer; reading rebuilds them and
 * gives up on the whole journal at the first field that does not fit. Recovery builds on the
 * reader: for each entry it opens the target's folder, compares digests on disk with the recorded
 * ones, and then renames the temporary over its target or deletes it. The journal itself is
 * removed only after the last entry, so a recovery that is interrupted can run again.
 */
#include "review/OrvexWriteJournal.hpp"

#include "model/JSONValue.hpp"
#include "model/SHA256.hpp"
#include "model/StrictBase64.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace vantora {

namespace {

// Caps how much of a journal is loaded: 1u << 20 is 1,048,576 bytes.
constexpr std::uint64_t journalLimit = 1u << 20;
// Source files are at most 128 KiB; anything larger is not one of our temporaries.
constexpr std::uint64_t temporaryLimit = 1u << 20;

// Owns one file descriptor and closes it on every return path. Copying is deleted because two
// owners would close the same number twice; a negative value from a failed open is held but not
// closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The digest of a regular file (never through a link) in `folder`; nothing when it is missing,
// not a regular file or too large.
std::optional<std::string> digestAt(int folder, const std::string& name) {
    // O_NOFOLLOW makes the open fail when the name is a link, and O_NONBLOCK keeps a FIFO under
    // that name from blocking the start. The type and size are then checked on the descriptor, so
    // they describe the very file that is read.
    Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > temporaryLimit) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        // The size is checked again while reading, since the file can grow after fstat.
        if (bytes.size() > temporaryLimit) return std::nullopt;
    }
    return sha256Hex(bytes);
}

// Looks at the name itself without following a link, so a link to a regular file counts as not
// regular.
bool isRegularFileAt(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Null when the key is missing, which lets the reader reject absent fields with one test.
const std::string* stringMember(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.find(key);
    return member ? member->asString() : nullptr;
}

} // namespace

bool OrvexWriteJournal::isTemporaryName(const std::string& name, const std::string& leaf) {
    const std::string head = "." + leaf + ".";
    constexpr std::string_view tail = ".tmp";
    // The strict size comparison demands at least one digit: for leaf "a.css" the head ".a.css."
    // has 7 characters and the tail 4, so ".a.css..tmp" with 11 is refused and ".a.css.12.tmp"
    // with 13 goes on to the digit check. A leaf with a slash is refused because it would reach
    // outside the entry's folder.
    if (leaf.empty() || leaf.find('/') != std::string::npos || name.size() <= head.size() + tail.size()) return false;
    if (name.compare(0, head.size(), head) != 0 || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    for (std::size_t i = head.size(); i < name.size() - tail.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

bool OrvexWriteJournal::write(const fs::path& folder, std::string* error) const {
    JSONArray files;
    for (const auto& entry : entries) {
        // The folder's path is kept as its bytes (it need not be UTF-8 text).
        files.push_back(JSONValue::object({{"folder", StrictBase64::encode(entry.folder.native())},
                                           {"leaf", entry.leaf},
                                           {"temporary", entry.temporary},
                                           {"beforeHash", entry.beforeHash},
                                           {"afterHash", entry.afterHash}}));
    }
    // The state is stored as a word, and the reader accepts just these two spellings, so both
    // places must change together.
    auto text = JSONValue::object({{"state", state == State::staging ? "staging" : "committing"},
                                   {"files", JSONValue(std::move(files))}})
                    .write(JSONWriteOptions::prettySorted());
    if (!text) {
        if (error) *error = text.error().description;
        return false;
    }
    return writeFileAtomically(folder / fileName, *text, 0600, error);
}

void OrvexWriteJournal::remove(const fs::path& folder) {
    ::unlink((folder / fileName).c_str());
    // Unlinking changes the folder, so the folder is flushed too; otherwise the journal could
    // reappear after a power loss.
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

std::optional<OrvexWriteJournal> OrvexWriteJournal::read(const fs::path& folder) {
    auto text = readFileCapped(folder / fileName, journalLimit);
    if (!text) return std::nullopt;
    auto parsed = JSONValue::parse(*text);
    if (!parsed) return std::nullopt;
    const std::string* state = stringMember(*parsed, "state");
    const JSONValue* files = parsed->find("files");
    if (!state || (*state != "staging" && *state != "committing") || !files || !files->asArray()) return std::nullopt;
    OrvexWriteJournal journal;
    journal.state = *state == "staging" ? State::staging : State::committing;
    for (const JSONValue& file : *files->asArray()) {
        const std::string* folderText = stringMember(file, "folder");
        const std::string* leaf = stringMember(file, "leaf");
        const std::string* temporary = stringMember(file, "temporary");
        const std::string* beforeHash = stringMember(file, "beforeHash");
        const std::string* afterHash = stringMember(file, "afterHash");
        // One incomplete entry voids the whole journal, so recovery does not act on part of a set.
        if (!folderText || !leaf || !temporary || !beforeHash || !afterHash) return std::nullopt;
        auto folderBytes = StrictBase64::decode(*folderText);
        // Recovery deletes and renames by this name, so a name that does not fit the pattern for
        // its leaf must not get through.
        if (!folderBytes || !isTemporaryName(*temporary, *leaf)) return std::nullopt;
        journal.entries.push_back({fs::path(std::move(*folderBytes)), *leaf, *temporary, *beforeHash, *afterHash});
    }
    return journal;
}

void OrvexWriteJournal::recover(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder / fileName, ec)) return;
    const auto journal = read(folder);
    // Without readable entries there is no telling which files belong to the set, so nothing is
    // touched and the journal stays.
    if (!journal) {
        Log::doc().error("unreadable write journal in %{private}s left in place", {folder.string()});
        return;
    }
    for (const auto& entry : journal->entries) {
        Descriptor dir(::open(entry.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) continue;  // the folder is gone: nothing of ours is left in it
        // A missing temporary usually means its rename had already happened. If a commit of three
        // files stopped after the first rename, entry 0 is skipped here and entries 1 and 2 are
        // still completed.
        if (!isRegularFileAt(dir.get(), entry.temporary)) continue;
        bool moved = false;
        // Both digests must match before the rename. A target edited since the interruption no
        // longer has beforeHash, so it keeps its present content and the temporary is dropped
        // below.
        if (journal->state == State::committing && digestAt(dir.get(), entry.temporary) == entry.afterHash &&
            digestAt(dir.get(), entry.leaf) == entry.beforeHash) {
            moved = ::renameat(dir.get(), entry.temporary.c_str(), dir.get(), entry.leaf.c_str()) == 0;
        }
        // Reached by staging entries, by digest mismatches and by failed renames.
        if (!moved) ::unlinkat(dir.get(), entry.temporary.c_str(), 0);
        ::fsync(dir.get());
    }
    Log::doc().info("finished an interrupted source write (%{public}s)",
                    {journal->state == State::committing ? "completed" : "rolled back"});
    remove(folder);
}

void OrvexWriteJournal::recoverAll(const fs::path& runs) {
    std::error_code ec;
    // A missing or unreadable runs folder sets ec and ends the loop without throwing. Links are
    // skipped, so recovery stays with folders that really lie inside it.
    for (fs::directory_iterator it(runs, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) recover(it->path());
    }
}

} // namespace vantora
