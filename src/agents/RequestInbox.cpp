// The agent request inbox: the request folder, its watch, the pass that reads it, and the
// responses. The protocol and the judging of requests live in RequestInboxJudging.cpp.

#include "agents/RequestInbox.hpp"
#include "model/ProjectMapSnapshot.hpp"

#include "model/WorkspaceStore.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace vantora {

namespace fs = std::filesystem;

namespace {

constexpr const char* invalidRequestText = "Invalid comment request.";
constexpr const char* invalidIDText = "Invalid request id.";
constexpr const char* saveFirstText = "Save this project first.";
constexpr const char* requestSuffix = ".request";
constexpr const char* responseSuffix = ".response.json";

// One slot for the whole process, shared by the inboxes of all open projects: it holds the reason
// of the latest failed activation until some inbox activates successfully.
std::optional<std::string>& unavailableSlot() {
    static std::optional<std::string> reason;
    return reason;
}

std::string systemError(int code) { return g_strerror(code); }


// The whole of a request file, opened without following links and checked by its descriptor.
// `error` is the refusal or the platform's description when it cannot be read.
std::optional<std::string> readRequestFile(int folderFD, const std::string& name, std::uint64_t& size,
                                           std::string& error) {
    // O_NOFOLLOW makes a link fail with ELOOP, which is answered as an invalid request. O_NONBLOCK
    // keeps the open from hanging on a named pipe without a writer, and the type check below then
    // refuses it.
    const int fd = ::openat(folderFD, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno == ELOOP ? invalidRequestText : systemError(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = systemError(errno);
        ::close(fd);
        return std::nullopt;
    }
    // Type and size are taken from the open descriptor, so they describe the very file that is
    // read even if the name is replaced meanwhile. The limit is tested before the buffer is
    // allocated.
    if (!S_ISREG(info.st_mode) || std::uint64_t(info.st_size) > CommentsMCPInbox::requestLimit) {
        error = invalidRequestText;
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(std::size_t(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = systemError(errno);
            ::close(fd);
            return std::nullopt;
        }
        // The file became shorter after fstat; the buffer is cut to what was really read, and
        // `size` reports that length.
        if (n == 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    // A file that grew meanwhile is read no further than its cap allows.
    char extra = 0;
    // One byte past the measured size is enough to notice growth at the cap: a file measured at
    // exactly requestLimit that yields another byte counts as requestLimit + 1 and is refused.
    if (::read(fd, &extra, 1) > 0 && bytes.size() + 1 > CommentsMCPInbox::requestLimit) {
        error = invalidRequestText;
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    size = bytes.size();
    return bytes;
}

// Replaces `path` with `bytes` through a private temporary file in the same folder and a rename,
// so a reader never sees part of it. Not synced to storage: a response is read within moments
// and has no value after a crash (the change it reports was saved and synced by the save).
bool writeResponseFile(const fs::path& path, const std::string& bytes, std::string& error) {
    // The temporary name ends in a random UUID, so it has neither the request nor the response
    // suffix and drain passes over it. O_EXCL makes the open fail rather than write into a file
    // that already exists.
    gchar* random = g_uuid_string_random();
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + "." + random);
    g_free(random);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + Paths::displayName(temporary) + ": " + systemError(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot write " + Paths::displayName(temporary) + ": " + systemError(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += std::size_t(n);
    }
    // The result of close is checked because some file systems report a failed write only then;
    // the rename must not put such a file in place.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + Paths::displayName(path) + ": " + systemError(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

// --- Switches and places -------------------------------------------------------------------------

bool CommentsMCPInbox::isAllowed() { return Defaults::standard().boolValue(allowResolveCommentsKey).value_or(false); }
// A switch that has never been set counts as off, as it does for the other two permissions.
bool CommentsMCPInbox::areFrameImagesAllowed() {
    return Defaults::standard().boolValue(allowUpdateFrameImagesKey).value_or(false);
}
bool CommentsMCPInbox::isSimulatorCaptureAllowed() {
    return Defaults::standard().boolValue(allowSimulatorCaptureKey).value_or(false);
}

const std::optional<std::string>& CommentsMCPInbox::unavailableReason() { return unavailableSlot(); }

JSONValue CommentsMCPInbox::errorAnswer(const std::string& text) { return JSONValue::object({{"error", JSONValue(text)}}); }

// The folder name is a hash of the project's resolved path, so a relative path, or one that goes
// through a link, leads to the same folder as the real path.
fs::path CommentsMCPInbox::directory(const fs::path& fileURL) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(fileURL, error), error);
    // When the path cannot be resolved it is only tidied as text: "." and ".." parts go, but links
    // are not followed.
    if (error || resolved.empty()) resolved = fs::absolute(fileURL).lexically_normal();
    std::string text = resolved.string();
    // Without this "/a/b/" and "/a/b" would hash to different folders; the root "/" keeps its
    // slash.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return Paths::applicationSupportDir() / "MCP Requests" / imageHash(text);
}

// --- Life --------------------------------------------------------------------------------------------

CommentsMCPInbox::CommentsMCPInbox(VantoraDocument& document, Permission permission, Permission frameImagesPermission,
                                   Permission simulatorPermission, std::shared_ptr<CaptureService> captureService)
    : document_(document.weak_from_this()),
      permission_(std::move(permission)),
      frameImagesPermission_(std::move(frameImagesPermission)),
      simulatorPermission_(std::move(simulatorPermission)),
      captureService_(std::move(captureService)) {}

// A save under way holds its own share of the PendingAnswer and copies of the answer and the path,
// so its callback can still write the response after the inbox has gone.
CommentsMCPInbox::~CommentsMCPInbox() {
    if (captureTask_) captureTask_->cancel();
    deactivateWatch();
    if (settleTimer_) Clock::current().cancel(*settleTimer_);
}

void CommentsMCPInbox::start() {
    if (started_) return;
    auto document = document_.lock();
    // A project without a file has no folder to watch. Since started_ is still false here, start
    // can be called again once the project has been saved.
    if (!document || !document->fileURL()) return;
    started_ = true;
    directory_ = directory(*document->fileURL());
    auto weak = lifetime_.weak();
    // Runs on a change of any default, not just the three switches, so updateActivation has to be
    // harmless when nothing relevant changed.
    defaultsObserver_.emplace(Defaults::standard().observe([this, weak](const std::string&) {
        // The inbox owns the subscription, so `this` is alive while the observer is called.
        if (weak) updateActivation();
    }));
    updateActivation();
}

void CommentsMCPInbox::stop() {
    // Goes first because updateActivation and drain return at once when it is false, so nothing
    // set off by the steps below can bring the watch back. A save's pending_ is kept, so
    // documentDidClose can still answer it.
    started_ = false;
    if (auto task = std::move(captureTask_)) task->cancel();
    defaultsObserver_.reset();
    deactivateWatch();
    unfinished_.clear();
    if (settleTimer_) {
        Clock::current().cancel(*settleTimer_);
        settleTimer_.reset();
    }
}

void CommentsMCPInbox::documentDidClose() {
    // The save callback and this method share the PendingAnswer, and whichever sets `answered`
    // first writes the response; the other then returns without a second one.
    auto pending = std::move(pending_);
    if (!pending || pending->answered) return;
    pending->answered = true;
    auto document = document_.lock();
    // Closing wrote everything that was pending; changes still unsaved mean that write failed.
    if (document && document->hasUnautosavedChanges()) {
        const std::string why = document->lastWriteFailure() ? document->lastWriteFailure()->description
                                                             : std::string("the project closed before it was saved.");
        reply(errorAnswer(pending->failurePrefix + why), pending->responseFile, 0);
        return;
    }
    reply(pending->success, pending->responseFile, 0);
}

// Brings the folder, watch and lock in line with the switches. It can be called repeatedly: an
// inbox that is already active returns before setting anything up again.
void CommentsMCPInbox::updateActivation() {
    if (!started_ || !directory_) return;
    // The task stays named until it has answered.
    if (captureTask_ && !simulatorPermission_()) captureTask_->cancel();
    const bool anyAllowed = permission_() || frameImagesPermission_() || simulatorPermission_();
    if (!anyAllowed) {
        // The watch is closed before the folder is deleted, so the deletion does not come back as
        // an event. Requests, responses and the lock file go with the folder.
        deactivateWatch();
        std::error_code ignored;
        fs::remove_all(*directory_, ignored);
        return;
    }
    if (isActive()) return;

    std::string error;
    if (!makePrivateDirectories(*directory_, 0700, &error)) {
        Log::doc().error("MCP inbox unavailable: %{private}s", {error});
        unavailableSlot() = error;
        return;
    }
    // The folder must be ours and a real folder, never a link to somewhere else.
    struct stat info {};
    // The order of the tests matters: chmod follows links, so it is reached only after lstat has
    // shown a real directory owned by this user.
    if (::lstat(directory_->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        ::chmod(directory_->c_str(), 0700) != 0) {
        error = "The request folder " + Paths::displayName(*directory_) + " is not a private folder of this user.";
        Log::doc().error("MCP inbox unavailable: %{private}s", {error});
        unavailableSlot() = error;
        return;
    }

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_CREATE starts the wait for a file still being written, while IN_CLOSE_WRITE and
    // IN_MOVED_TO mark a finished one. IN_ONLYDIR and IN_DONT_FOLLOW repeat the folder check at
    // the moment the watch is added, in case the path was replaced since lstat.
    if (fd < 0 || ::inotify_add_watch(fd, directory_->c_str(),
                                      IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        if (fd >= 0) ::close(fd);
        unavailableSlot() = "The request folder could not be watched.";
        return;
    }
    unavailableSlot().reset();
    watchFD_ = fd;
    watchSource_ = FileDescriptorWatch(fd, [this] { onFolderEvents(); });
    // The watch exists before the first pass, so a request that arrives in between is found by the
    // pass or reported as an event. The pass itself is needed for requests that were there
    // earlier, since they raise no events.
    takeLock();
    drain();
}

// The start time of this process since boot, in clock ticks (field 22 of /proc/self/stat).
static std::string processStartTime() {
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Field 2 is the command name in parentheses and may itself contain spaces and parentheses, so
    // counting begins after the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return "0";
    // Skips ") " and lands on field 3. The loop then moves past 19 spaces, from field 3 to field
    // 22: in "7 (a b) S 1 …" it starts at "S", not inside the name.
    std::size_t at = close + 2;
    for (int field = 3; field < 22 && at < text.size(); ++field) {
        at = text.find(' ', at);
        if (at == std::string::npos) return "0";
        ++at;
    }
    const auto end = text.find(' ', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void CommentsMCPInbox::takeLock() {
    if (lockFD_ >= 0 || !directory_) return;
    // Opened without O_TRUNC because another process may hold the lock, and its line must stay
    // readable until the lock is ours.
    const int fd = ::open((*directory_ / lockFileName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        Log::doc().error("MCP inbox lock unavailable: %{private}s", {systemError(errno)});
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another process holds this project's inbox (or the name is not a plain file): its
        // lock still tells the server someone is there.
        Log::doc().error("MCP inbox lock not taken: %{private}s", {systemError(errno)});
        ::close(fd);
        return;
    }
    // A process number can be reused after its process ends; together with the start time it tells
    // this process from a later one with the same number.
    const std::string holder = std::to_string(::getpid()) + " " + processStartTime() + "\n";
    // The file is emptied first, since a shorter line written over a longer one would leave the
    // old tail behind. If the write fails the lock is kept all the same, because it is the flock
    // that marks the inbox as taken.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) != ssize_t(holder.size())) {
        Log::doc().error("MCP inbox lock not written: %{private}s", {systemError(errno)});
    }
    lockFD_ = fd;
}

void CommentsMCPInbox::deactivateWatch() {
    if (lockFD_ >= 0) {
        ::close(lockFD_);  // drops the flock
        lockFD_ = -1;
    }
    // The main loop must let go of the descriptor before it is closed; otherwise it would go on
    // polling a number the system may already have given to another file.
    watchSource_.reset();
    if (watchFD_ >= 0) {
        ::close(watchFD_);
        watchFD_ = -1;
    }
}

void CommentsMCPInbox::onFolderEvents() {
    // The alignment is required because the bytes are read in place as inotify_event records, each
    // followed by a name of event->len bytes.
    alignas(struct inotify_event) char buffer[16384];
    bool folderGone = false;
    for (;;) {
        const ssize_t length = ::read(watchFD_, buffer, sizeof buffer);
        // The descriptor does not block, so once the queue is empty read returns -1 and ends the
        // loop.
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            // After any of these the watch no longer reports on the folder at directory_. The loop
            // still finishes the buffer, and the watch is taken down afterwards.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                folderGone = true;
                continue;
            }
            if (event->len == 0 || (event->mask & IN_ISDIR)) continue;
            const std::string name = event->name;
            if (!name.ends_with(requestSuffix)) continue;
            if (event->mask & IN_CREATE) {
                // A regular file created in place is being written; a link or a file made by
                // other means (already complete) is not waited for.
                struct stat info {};
                if (directory_ && ::lstat((*directory_ / name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    info.st_nlink == 1) {
                    // From now on drain passes over this name until a later event clears it or
                    // unfinishedWriteGrace has gone by.
                    unfinished_[name] = Clock::current().now();
                }
            } else {
                unfinished_.erase(name);
                // The stuck file has left the folder, so a new request under the same name may be
                // read again.
                if (event->mask & (IN_DELETE | IN_MOVED_FROM)) unremovable_.erase(name);
            }
        }
    }
    if (folderGone) {
        // Deleted or moved away behind our back: watch again at the next change of the switches.
        deactivateWatch();
        return;
    }
    drain();
}

// Makes sure a request whose writer never closes it is still read, though no further event may
// come. One timer serves all waiting names, and the pass it starts sets another if some are still
// too young.
void CommentsMCPInbox::scheduleSettleCheck() {
    if (settleTimer_ || unfinished_.empty()) return;
    auto weak = lifetime_.weak();
    settleTimer_ = Clock::current().schedule(unfinishedWriteGrace, [this, weak] {
        if (!weak) return;
        // Cleared before drain, which calls scheduleSettleCheck again; with the old timer still
        // named, that call would return without setting a new one.
        settleTimer_.reset();
        drain();
    });
}

// --- The pass ---------------------------------------------------------------------------------------

void CommentsMCPInbox::drain() {
    auto document = document_.lock();
    // While a save or capture is under way no other request is taken. Requests that arrive
    // meanwhile stay in the folder until the pass that follows the save.
    if (!started_ || busy_ || !document || !directory_) return;
    const fs::path folder = *directory_;
    const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folderFD < 0) return;
    // Only request files count toward a pass's limit: responses left behind and stray files
    // never keep a request from being read.
    std::vector<std::string> names;
    std::vector<std::string> responses;
    // closedir also closes the descriptor it was given, so the listing gets a duplicate and
    // folderFD stays usable for the sweep.
    if (DIR* listing = ::fdopendir(::dup(folderFD))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.ends_with(requestSuffix)) {
                if (isUUIDText(name.substr(0, name.size() - std::strlen(requestSuffix))) && !unremovable_.count(name))
                    names.push_back(name);
            } else if (name.ends_with(responseSuffix) &&
                       isUUIDText(name.substr(0, name.size() - std::strlen(responseSuffix)))) {
                responses.push_back(name);
            }
        }
        ::closedir(listing);
    } else {
        ::close(folderFD);
        return;
    }
    // Requests are taken in the order of their names, not of their arrival; those beyond
    // entriesPerPass are left for a later pass.
    std::stable_sort(names.begin(), names.end());
    if (names.size() > entriesPerPass) names.resize(entriesPerPass);
    sweepResponses(folderFD, responses);

    const auto now = Clock::current().now();
    for (const std::string& name : names) {
        const std::string stem = name.substr(0, name.size() - std::strlen(requestSuffix));
        if (auto unfinished = unfinished_.find(name); unfinished != unfinished_.end()) {
            // A file still being written is skipped without holding up the others;
            // scheduleSettleCheck at the end of the pass sees to it that it is looked at again.
            if (now - unfinished->second < unfinishedWriteGrace) continue;
            unfinished_.erase(unfinished);
        }
        // A save or capture now runs in the background, so the pass ends here and the remaining
        // requests wait for its completion.
        if (take(folder, name, stem) == Outcome::handedOff) break;
        if (!started_ || !document_.lock()) break;
    }
    ::close(folderFD);
    scheduleSettleCheck();
}

void CommentsMCPInbox::sweepResponses(int folderFD, const std::vector<std::string>& responses) {
    const auto now = Clock::current().now();
    // The first sweep runs at once, later ones at most once per responseSweepInterval, however
    // often events start a pass.
    if (responses.empty() || (lastSweep_ && now - *lastSweep_ < responseSweepInterval)) return;
    lastSweep_ = now;
    // File times are wall-clock times.
    const auto wallNow = std::chrono::system_clock::now();
    for (const std::string& name : responses) {
        struct stat info {};
        if (::fstatat(folderFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (wallNow - modified >= uncollectedResponseLifetime) ::unlinkat(folderFD, name.c_str(), 0);
    }
}

// Checks go from cheap to costly: kind and size by name, then reading, decoding and the limit for
// requests without a picture. The file is then removed, and only after that is anything judged
// against the project or carried out.
CommentsMCPInbox::Outcome CommentsMCPInbox::take(const fs::path& folder, const std::string& name,
                                                 const std::string& stem) {
    const fs::path requestFile = folder / name;
    const fs::path responseFile = folder / (stem + responseSuffix);
    auto answerError = [&](const std::string& text) {
        // A request that cannot be removed is answered once, not again by every later pass
        // (each answer wakes the watch).
        if (::unlink(requestFile.c_str()) != 0 && errno != ENOENT) unremovable_.insert(name);
        // The error is answered with attempt 0, so a failed write of it gets the full number of
        // retries.
        reply(errorAnswer(text), responseFile, 0);
        return Outcome::answered;
    };

    struct stat info {};
    if (::lstat(requestFile.c_str(), &info) != 0) {
        if (errno == ENOENT) return Outcome::answered;  // taken back by its writer meanwhile
        return answerError(systemError(errno));
    }
    // A folder is no request file: left alone, never answered.
    if (S_ISDIR(info.st_mode)) return Outcome::answered;
    if (S_ISLNK(info.st_mode)) return answerError(invalidRequestText);
    if (std::uint64_t(info.st_size) > requestLimit) return answerError(invalidRequestText);

    const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folderFD < 0) return answerError(systemError(errno));
    std::uint64_t size = 0;
    std::string readError;
    auto bytes = readRequestFile(folderFD, name, size, readError);
    ::close(folderFD);
    if (!bytes) return answerError(readError);
    auto decoded = decode(*bytes);
    // Frees the raw text, which may hold a whole encoded picture, before the decoded copy goes on
    // to be applied and saved.
    bytes.reset();
    if (auto* error = std::get_if<std::string>(&decoded)) return answerError(*error);
    Request request = std::get<Request>(std::move(decoded));
    // Whether the request carries a picture is known only after decoding, so the smaller limit is
    // tested here. The larger of the two sizes counts: 300 bytes seen by lstat and 200 read are
    // judged as 300.
    if (!request.frameImage && std::max<std::uint64_t>(size, std::uint64_t(info.st_size)) > requestWithoutPictureLimit) {
        return answerError(invalidRequestText);
    }
    // The request is removed before it is carried out, so no later pass can apply it a second
    // time; if it cannot be removed, nothing is applied. Later calls of answerError find the file
    // gone, and ENOENT does not mark the name unremovable.
    if (::unlink(requestFile.c_str()) != 0) return answerError(systemError(errno));
    // The response is named after the file, so an id in the text that differs from the file name
    // is refused.
    if (request.id != stem) return answerError(invalidIDText);

    auto document = std::static_pointer_cast<VantoraDocument>(document_.lock());
    if (!document) return Outcome::endPass;
    WorkspaceStore& store = document->workspace();
    const auto now = std::chrono::system_clock::now();

    if (request.simulatorCaptures) {
        auto verdict = validateSimulatorBatchRequest(request, store, simulatorPermission_(), now);
        // The request is judged before the capture service is looked for, so a refusal takes
        // precedence over the answer that captures are unavailable.
        if (auto* refusal = std::get_if<std::string>(&verdict)) return answerError(*refusal);
        if (!captureService_) return answerError(captureUnavailableText);
        startBatchCapture(request, std::get<std::vector<FrameModel>>(std::move(verdict)), responseFile);
        return Outcome::handedOff;
    }
    if (request.simulatorCapture) {
        auto verdict = validateSimulatorRequest(request, store, simulatorPermission_(), now);
        if (auto* refusal = std::get_if<std::string>(&verdict)) return answerError(*refusal);
        if (!captureService_) return answerError(captureUnavailableText);
        startSingleCapture(request, std::get<FrameModel>(verdict), responseFile);
        return Outcome::handedOff;
    }
    // A change is made only when it can be saved, so an applied change is never answered with
    // an unsaved project.
    if (!document->fileURL()) return answerError(saveFirstText);
    // A returned text is the refusal; nothing returned means the project has been changed and now
    // has to be saved.
    if (auto refusal = apply(request, store, permission_(), frameImagesPermission_(), now)) {
        return answerError(*refusal);
    }
    handOffSave(request, responseFile);
    return Outcome::handedOff;
}

void CommentsMCPInbox::handOffSave(const Request& request, const fs::path& responseFile) {
    // The answer is decided now; only the save's outcome is added to it.
    JSONValue success;
    if (request.frameImage) {
        // The hash is taken over the decoded picture, not over the text of its data address.
        const auto bytes = imageBytes(request.frameImage->dataURL);
        success = JSONValue::object({{"ok", JSONValue(true)},
                                     {"frame_id", JSONValue(request.frameImage->frameID)},
                                     {"imageHash", JSONValue(imageHash(bytes.value_or(std::string())))}});
    } else {
        JSONArray ids;
        for (const auto& entry : request.comments) ids.emplace_back(entry.id);
        success = JSONValue::object(
            {{"ok", JSONValue(true)}, {"ids", JSONValue(std::move(ids))}, {"resolved", JSONValue(request.resolved)}});
    }
    handOffSave(std::move(success), responseFile, "Change applied in the app but could not be saved: ");
}

void CommentsMCPInbox::handOffSave(JSONValue success, const fs::path& responseFile, std::string failurePrefix) {
    auto document = std::static_pointer_cast<VantoraDocument>(document_.lock());
    // No save callback will follow on this path, so busy_ and captureTask_ are cleared here;
    // otherwise drain would never take another request.
    if (!document || !document->fileURL()) {
        reply(errorAnswer(saveFirstText), responseFile, 0);
        busy_ = false;
        captureTask_.reset();
        return;
    }
    // busy_ and pending_ are set before saveToURL, so a callback that runs before that call
    // returns finds them set and its clearing is not undone afterwards.
    busy_ = true;
    auto pending = std::make_shared<PendingAnswer>(PendingAnswer{success, responseFile, false, failurePrefix});
    pending_ = pending;
    auto weak = lifetime_.weak();
    document->saveToURL(*document->fileURL(), VantoraDocument::typeIdentifier, Document::SaveOperation::save,
                        [this, weak, pending, success, responseFile,
                         failurePrefix = std::move(failurePrefix)](std::optional<DocumentError> error) {
                            // With the inbox gone its members are left alone, but the response is
                            // still written from the captured copies.
                            if (weak) {
                                busy_ = false;
                                captureTask_.reset();
                                // documentDidClose may already have taken pending_ away, so it is
                                // cleared only if it still names this save.
                                if (pending_ == pending) pending_.reset();
                            }
                            if (pending->answered) return;  // answered when the project closed
                            pending->answered = true;
                            if (error) {
                                reply(errorAnswer(failurePrefix + error->description), responseFile, 0);
                            } else {
                                reply(success, responseFile, 0);
                            }
                            // Takes up the requests that drain turned away while busy_ was set.
                            if (weak) drain();
                        });
}

// --- Responses ----------------------------------------------------------------------------------------

void CommentsMCPInbox::reply(const JSONValue& dictionary, const fs::path& to, int attempt) {
    auto text = dictionary.write(JSONWriteOptions::compact());
    // A value that has no JSON form would fail the same way every time, so it is not tried again.
    if (!text) return;
    std::string error;
    if (writeResponseFile(to, *text, error)) return;
    // The attempt is a number, public as numbers are.
    Log::doc().error("MCP reply write failed (attempt %{public}d): %{private}s", {std::to_string(attempt + 1), error});
    // Attempts run from 0 to 3: at most four writes with three pauses of 200 ms, about 600 ms in
    // all, before the response is given up.
    if (attempt >= 3) return;
    // The timer holds copies of the answer and the path instead of the inbox, so a retry still
    // works after the project has closed.
    Clock::current().schedule(std::chrono::milliseconds(200),
                              [dictionary, to, attempt] { reply(dictionary, to, attempt + 1); });
}

} // namespace vantora
