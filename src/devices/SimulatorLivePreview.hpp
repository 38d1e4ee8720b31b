#pragma once
// The application's one live device preview. It runs a live-mode recording session for a
// recipe, asks it for the newest screen about every 0.3 s and reports through the callbacks its
// caller gives; it knows nothing of canvases or cards. At most one preview runs: starting another
// ends the previous one first, and the new session starts only once the old one has closed.
//
// Each preview has a token (a fresh UUID). Its polling task checks at every step that its token
// is still the active one; a task whose token went only closes its own session and never calls
// back again. Every picture is decoded and checked on a worker, which also makes its texture:
// the main thread only hands a ready texture on. The device's screen check that each picture
// is taken after runs in the last part of the pause before it, timed to end with the pause, so
// a picture follows every pause at once. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdkmm/texture.h>

#include "devices/SimulatorCapturedImage.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"

namespace vantora {

class SimulatorCapture;
class SimulatorRecordingSession;
struct LiveTextureSlot;

// One live picture: the checked PNG and its decoded texture.
struct SimulatorLiveImage {
    SimulatorCapturedImage image;
    Glib::RefPtr<Gdk::Texture> texture;
};

class SimulatorLivePreview {
public:
    using Token = std::string;
    // Asked before the session starts, once it has started, before each picture is shown and
    // after each pause: false ends the preview quietly.
    using Valid = std::function<bool()>;
    // Each new picture; nothing (once at the end, and when the preview is cleared) removes it.
    using ImageHandler = std::function<void(const std::optional<SimulatorLiveImage>&)>;
    using StatusHandler = std::function<void(const std::string&)>;
    // Once, when a preview that was still active finishes: the failure's text, or nothing.
    using EndHandler = std::function<void(const std::optional<std::string>& failure)>;
    // The size in device pixels the picture is drawn at now (nothing: unknown). A larger picture
    // is scaled down to it on the worker, so the main thread never draws more pixels than shown.
    using DisplaySize = std::function<std::optional<Size>()>;

    static constexpr auto pollInterval = std::chrono::milliseconds(300);
    static constexpr const char* startingText = "Starting live preview\u2026";
    static constexpr const char* stoppedText = "Live preview stopped";

    SimulatorLivePreview() = default;
    SimulatorLivePreview(const SimulatorLivePreview&) = delete;
    SimulatorLivePreview& operator=(const SimulatorLivePreview&) = delete;

    static SimulatorLivePreview& shared();

    // Starts a preview of the recipe's device and app; returns its token.
    Token start(std::string frameID, SimulatorCaptureRecipe recipe, SimulatorCapture& service, Valid valid,
                ImageHandler image, StatusHandler status, EndHandler ended, DisplaySize displaySize = {});
    // Stops the preview with this token when it is the active one; otherwise nothing.
    void stop(const Token& token);
    // Stops whatever preview is active and waits until its task, session closing included, has
    // finished. Returns at once when none runs.
    Task<void> stopCurrentAndWait();

    const std::optional<Token>& activeID() const { return activeID_; }
    // A polling task has not finished yet (it may be closing the session of a stopped preview).
    bool isRunning() const { return job_ && !job_->ended; }
    // Every token stop was asked for, in order (tests check who stops what).
    const std::vector<Token>& stoppedTokens() const { return stopped_; }

    // Decodes a live picture on the calling (worker) thread into a texture; nothing unless it
    // decodes at exactly the header's size. With `fitInto`, a larger picture is scaled down to
    // fit it (aspect kept). GDK's and gdk-pixbuf's loaders are thread-safe.
    static Glib::RefPtr<Gdk::Texture> decodeTexture(std::string_view png, SimulatorCapturedImage::Header header,
                                                    std::optional<Size> fitInto = std::nullopt);
    // The whole check of one live picture with its texture made on the same worker pass: what
    // the preview does with every picture it shows. Throws the capture failure.
    static Task<SimulatorLiveImage> load(std::string png, std::optional<Size> fitInto = std::nullopt);

private:
    struct Job {
        CancellationSource cancel;
        bool ended = false;
    };
    struct Callbacks {
        Valid valid;
        ImageHandler image;
        StatusHandler status;
        EndHandler ended;
        DisplaySize displaySize;
    };
    static Task<void> poll(SimulatorLivePreview* self, Lifetime::Weak alive, Token token,
                           std::shared_ptr<Job> previous, std::shared_ptr<Job> job, SimulatorCaptureRecipe recipe,
                           SimulatorCapture* service, Callbacks callbacks);
    struct ScreenCheck;
    // Starts the session's screen check for the next picture; it runs on its own.
    static std::shared_ptr<ScreenCheck> startScreenCheck(std::shared_ptr<SimulatorRecordingSession> session);
    // Waits for a started check to end (never cancelled: no tool is left running).
    static Task<void> settle(std::shared_ptr<ScreenCheck> check);
    // The next picture, its screen just checked, with its texture made on the worker, or nothing.
    static Task<std::optional<SimulatorLiveImage>> nextImage(std::shared_ptr<SimulatorRecordingSession> session,
                                                             std::optional<Size> fitInto);
    // A decoder that checks a picture by making its texture, left in `slot` for the main thread.
    static SimulatorCapturedImage::Decoder textureDecoder(std::shared_ptr<LiveTextureSlot> slot,
                                                          std::optional<Size> fitInto);
    static Glib::RefPtr<Gdk::Texture> takeTexture(LiveTextureSlot& slot);

    std::optional<Token> activeID_;
    std::optional<std::string> frameID_;
    std::shared_ptr<Job> job_;
    std::function<void()> clear_;
    std::vector<Token> stopped_;
    Lifetime lifetime_;  // last: the polling task checks it after every resumption
};

} // namespace vantora
