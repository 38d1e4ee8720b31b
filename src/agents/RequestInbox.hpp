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
// Device captures are judged like the others and then run through the capture service the
// application hands the inbox (without one they are answered that device capture is not
// available): one screenshot, or a batch committed as one undo step, each cancelled when the
// project closes or the capture permission goes off, a batch also when its deadline passes.
//
// Main thread only.

#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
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

    // The answer to a capture request that passed its judgement when the inbox has no capture
    // service.
    static constexpr const char* captureUnavailableText =
        "Simulator capture is not available in this version of Vantora Studio. The old screenshot was kept.";
    // The answer to a single capture cancelled before its screenshot was applied.
    static constexpr const char* captureCancelledText =
        "The capture was cancelled: the project closed, simulator capture was turned off, or the request expired. "
        "The old screenshot was kept.";
    // The answer to a batch stopped before its commit.
    static constexpr const char* batchStoppedText =
        "Capture cancelled, permission revoked or request expired. No screenshots were applied.";

    // --- Device captures -------------------------------------------------------------------
    // What the inbox needs of device capture. Device capture sits above the agent features, so
    // the application hands each inbox its bridge to the shared capture service.
    struct CapturedPicture {
        std::string png;      // the validated PNG bytes
        std::string dataURL;  // "data:image/png;base64," + the bytes
        int width = 0;
        int height = 0;
    };
    struct BatchOutcome {
        JSONValue results;  // one result object per frame, in request order
        std::size_t updated = 0;
    };
    class CaptureService {
    public:
        virtual ~CaptureService() = default;
        // One screenshot under the service's one reservation (refused while another is held).
        virtual Task<CapturedPicture> capture(SimulatorCaptureRecipe recipe, CancellationToken token) = 0;
        // The commit guard, then the picture written into the frame as "Simulator"; throws the
        // guard's failure and changes nothing then.
        virtual void apply(WorkspaceStore& store, const CapturedPicture& picture, const std::string& frameID,
                           const FrameModel& expected) = 0;
        // The batch refresh under the reservation: every frame captured, `validateCommit` once,
        // then the unchanged frames committed as one undo step.
        virtual Task<BatchOutcome> captureBatch(std::shared_ptr<VantoraDocument> document, std::vector<FrameModel> frames,
                                                std::function<void()> validateCommit, CancellationToken token) = 0;
    };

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
                              Permission simulatorPermission = isSimulatorCaptureAllowed,
                              std::shared_ptr<CaptureService> captureService = nullptr);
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
    // A device capture of this inbox is running (until its answer is written).
    bool isCapturing() const { return captureTask_ != nullptr; }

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
    // Saves the document and answers `success` once the save completed (a failure is answered
    // with `failurePrefix` and the save's description); then clears busy and the capture task
    // and runs another pass.
    void handOffSave(JSONValue success, const std::filesystem::path& responseFile, std::string failurePrefix);
    static JSONValue errorAnswer(const std::string& text);
    // The capture tasks (RequestInboxCaptures.cpp).
    void startSingleCapture(const Request& request, const FrameModel& frame, const std::filesystem::path& responseFile);
    void startBatchCapture(const Request& request, std::vector<FrameModel> frames,
                           const std::filesystem::path& responseFile);
    struct CaptureContext;
    // Marks the inbox busy with a new capture task and makes the task's context.
    std::shared_ptr<CaptureContext> beginCapture(const std::filesystem::path& responseFile);
    static Task<void> runSingleCapture(std::shared_ptr<CaptureContext> context, Request request, FrameModel frame);
    static Task<void> runBatchCapture(std::shared_ptr<CaptureContext> context, Request request,
                                      std::vector<FrameModel> frames);
    static void finishCapture(CaptureContext& context, const JSONValue& answer);
    void deactivateWatch();
    void takeLock();
    void sweepResponses(int folderFD, const std::vector<std::string>& responses);
    void onFolderEvents();
    void scheduleSettleCheck();

    std::weak_ptr<Document> document_;
    Permission permission_;
    Permission frameImagesPermission_;
    Permission simulatorPermission_;
    std::shared_ptr<CaptureService> captureService_;
    // The running capture task: its cancellation (set from dispatch until its answer).
    std::shared_ptr<CancellationSource> captureTask_;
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
        std::string failurePrefix;  // before the description of a failed save
    };
    std::shared_ptr<PendingAnswer> pending_;
    Lifetime lifetime_;
};

} // namespace vantora
