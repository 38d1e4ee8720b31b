#pragma once
// The agent request inbox of one open project (`CommentsMCPInbox`).
//
// Agents never write a project file. The packaged MCP server script writes one request file
// ("<UUID>.request", a JSON object) into the project's request folder and waits for the
// response file ("<UUID>.response.json") that the inbox writes next to it. While at least one of
// the three agent permissions (user defaults) is on, the inbox watches that folder; each
// request is tested (a regular file, within its size caps), decoded, judged against the
// permissions and the project's current content, applied through the document's store (one
// undo step), saved, and answered. Requests are taken one at a time: while a save runs, the
// next request waits in the folder.
//
// The folder: <data home>/Vantora Studio/MCP Requests/<SHA-256 of the package's real path>,
// mode 0700, deleted with everything in it when all three permissions are off. Responses are
// written atomically with mode 0600. A request is read only once its writer has finished with
// it (renamed in, or closed after writing); links are removed and answered, never followed.
//
// Device captures are judged like the others and then answered that device capture is not
// available in this build.
//
// Main thread only.

#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/Task.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantora {

class WorkspaceStore;

class CommentsMCPInbox final : public DocumentInbox {
public:
    using Permission = std::function<bool()>;
    using TimePoint = std::chrono::system_clock::time_point;

    // --- The protocol ----------------------------------------------------------------------
    struct ExpectedComment {
        std::string id;
        std::string comment;
        bool resolved = false;
    };
    struct FrameImageUpdate {
        std::string frameID;
        std::string beforeHash;
        std::string dataURL;
    };
    struct SimulatorRequest {
        std::string frameID;
        std::string beforeHash;
        JSONValue recipe;
    };
    struct Request {
        std::string id;
        double deadline = 0;  // seconds since 1970
        bool resolved = false;
        std::vector<ExpectedComment> comments;
        std::optional<FrameImageUpdate> frameImage;
        std::optional<SimulatorRequest> simulatorCapture;
        std::optional<std::vector<SimulatorRequest>> simulatorCaptures;
    };

    // Decodes a request file's bytes; the text says why it does not decode.
    static std::variant<Request, std::string> decode(std::string_view bytes);
    // The decoded bytes of an image address ("data:image/…;base64," + strict base64).
    static std::optional<std::string> imageBytes(std::string_view address);
    // SHA-256 of picture bytes as 64 lower-case hexadecimal digits.
    static std::string imageHash(std::string_view bytes);

    // Judges a comment-statuses or frame-image request and applies it to the store. Nothing
    // when it was applied (or had nothing left to change), else the refusal.
    static std::optional<std::string> apply(const Request& request, WorkspaceStore& store, bool allowed,
                                            bool imagesAllowed, TimePoint now);
    // Judges a device-capture request: the frame(s) to refresh, or the refusal.
    static std::variant<FrameModel, std::string> validateSimulatorRequest(const Request& request,
                                                                           const WorkspaceStore& store,
                                                                           bool allowed, TimePoint now);
    static std::variant<std::vector<FrameModel>, std::string> validateSimulatorBatchRequest(
        const Request& request, const WorkspaceStore& store, bool allowed, TimePoint now);

    // The answer to a capture request that passed its judgement, until device capture exists.
    static constexpr const char* captureUnavailableText =
        "Simulator capture is not available in this version of Vantora Studio. The old screenshot was kept.";

    // --- The inbox -------------------------------------------------------------------------
    static constexpr const char* allowResolveCommentsKey = "vantora.allowMCPResolveComments";
    static constexpr const char* allowUpdateFrameImagesKey = "vantora.allowMCPUpdateFrameImages";
    static constexpr const char* allowSimulatorCaptureKey = "vantora.allowMCPSimulatorCapture";
    // The three switches, read afresh at every call; an absent key is off.
    static bool isAllowed();
    static bool areFrameImagesAllowed();
    static bool isSimulatorCaptureAllowed();

    // Why the last attempt to activate an inbox failed; nothing once one activated.
    static const std::optional<std::string>& unavailableReason();

    // The request folder of a project package.
    static std::filesystem::path directory(const std::filesystem::path& fileURL);

    explicit CommentsMCPInbox(VantoraDocument& document, Permission permission = isAllowed,
                              Permission frameImagesPermission = areFrameImagesAllowed,
                              Permission simulatorPermission = isSimulatorCaptureAllowed);
    ~CommentsMCPInbox() override;
    CommentsMCPInbox(const CommentsMCPInbox&) = delete;
    CommentsMCPInbox& operator=(const CommentsMCPInbox&) = delete;

    void start() override;
    void stop() override;
    void documentDidClose() override;
    // Runs at start and on every change of the user defaults.
    void updateActivation();
    // One pass over the request folder.
    void drain();

    // Writes one response atomically (mode 0600); a failed write is logged and tried again
    // 0.2 s later, at most four writes in all.
    static void reply(const JSONValue& dictionary, const std::filesystem::path& to, int attempt = 0);

    bool isStarted() const { return started_; }
    bool isActive() const { return watchFD_ >= 0; }
    bool isBusy() const { return busy_; }
    const std::optional<std::filesystem::path>& requestDirectory() const { return directory_; }

    // Limits of a pass and of request files: a pass reads at most this many request files (other
    // entries of the folder do not count).
    static constexpr std::size_t entriesPerPass = 200;
    static constexpr std::uint64_t requestLimit = 12'000'000;
    static constexpr std::uint64_t requestWithoutPictureLimit = 128'000;
    // A request file created in place is read once it is closed, or after this long.
    static constexpr std::chrono::milliseconds unfinishedWriteGrace{10'000};
    // A response nobody took is removed once it is this old (its writer gave up after 30 s), by
    // a pass at most once a minute.
    static constexpr std::chrono::seconds uncollectedResponseLifetime{300};
    static constexpr std::chrono::seconds responseSweepInterval{60};

    // The file in the request folder the active inbox holds an exclusive flock on, holding
    // "<process id> <start time>\n" (field 22 of /proc/<pid>/stat): the MCP server reads it to
    // tell at once whether any app takes the project's requests.
    static constexpr const char* lockFileName = ".inbox.lock";
    bool holdsLock() const { return lockFD_ >= 0; }

private:
    // The outcome of taking one request out of the folder.
    enum class Outcome { answered, handedOff, endPass };
    Outcome take(const std::filesystem::path& folder, const std::string& name, const std::string& stem);
    void handOffSave(const Request& request, const std::filesystem::path& responseFile);
    void deactivateWatch();
    void takeLock();
    void sweepResponses(int folderFD, const std::vector<std::string>& responses);
    void onFolderEvents();
    void scheduleSettleCheck();

    std::weak_ptr<Document> document_;
    Permission permission_;
    Permission frameImagesPermission_;
    Permission simulatorPermission_;
    bool busy_ = false;
    bool started_ = false;
    std::optional<std::filesystem::path> directory_;
    int watchFD_ = -1;             // inotify descriptor of the folder watch
    FileDescriptorWatch watchSource_;  // its main-loop source
    std::optional<Defaults::Subscription> defaultsObserver_;
    // Request files created in the folder and not closed yet, with when they appeared.
    std::map<std::string, Clock::Duration> unfinished_;
    // Request names answered already whose file could not be removed.
    std::set<std::string> unremovable_;
    std::optional<Clock::TimerID> settleTimer_;
    int lockFD_ = -1;  // the lock file, flocked while the watch is on
    std::optional<Clock::Duration> lastSweep_;
    // The answer to the request whose save is running; answered once, by the save's completion
    // or, when the project closes first, by documentDidClose.
    struct PendingAnswer {
        JSONValue success;
        std::filesystem::path responseFile;
        bool answered = false;
    };
    std::shared_ptr<PendingAnswer> pending_;
    Lifetime lifetime_;
};

} // namespace vantora
