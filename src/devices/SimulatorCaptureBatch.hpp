#pragma once
// Batch refresh of device screenshots: up to 20 frames with saved capture recipes are captured
// one after another, and only when every capture is done are the new pictures written into the
// document, together, as one undo step "Update Screenshots". A frame whose capture fails or that
// changed meanwhile keeps its picture and gets a reason in its result; a batch cancelled or
// refused before the commit changes no frame at all. Used by the batch sheet of the project
// window and by agents' batch capture requests. Main thread only; no GTK.

#include "devices/SimulatorCapture.hpp"
#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"
#include "platform/Task.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class VantoraDocument;

class SimulatorCaptureBatch {
public:
    SimulatorCaptureBatch() = delete;

    static constexpr std::size_t maxFrames = 20;
    static constexpr const char* requestRefusal = "Choose 1\u201320 unique frames per batch.";
    static constexpr const char* noRecipe =
        "No saved Simulator Capture recipe. Open this frame\u2019s capture settings first.";
    static constexpr const char* undoActionName = "Update Screenshots";
    // How many characters of a label the progress line shows.
    static constexpr std::size_t progressLabelLength = 120;

    // The outcome of one frame, in the order of the request.
    struct Result {
        std::string frameID;
        std::string label;  // the label as it stood in the request, whole
        bool updated = false;
        std::optional<std::string> error;

        // {"frameID", "label", "updated"[, "error"]}.
        JSONValue jsonValue() const;
        // Needs "frameID", "label" and "updated"; "error" may be missing.
        static std::optional<Result> fromJSON(const JSONValue& value);
        friend bool operator==(const Result&, const Result&) = default;
    };

    using Capture = SimulatorCapture::CaptureFunction;
    using ValidateCommit = std::function<void()>;
    using Progress = std::function<void(const std::string&)>;

    // Captures every frame with `capture` (one at a time, never two at once), then, unless the
    // task was cancelled, calls `validateCommit` once (its failure fails the batch), checks each
    // captured frame again and commits the pictures of the unchanged ones in one undo group.
    // `frames` are the frames as they stood when the batch was asked for: what is captured and
    // what the commit guard compares with. Throws the request refusal, `validateCommit`'s failure,
    // the guard's failure inside the group, or CancelledError (also when the document is gone
    // before the commit).
    static Task<std::vector<Result>> run(std::shared_ptr<VantoraDocument> document, std::vector<FrameModel> frames,
                                         Capture capture, ValidateCommit validateCommit, Progress progress,
                                         CancellationToken token = {});
    // The same inside the service's one capture reservation, released however the batch ends:
    // while another reservation is held it fails at once with "Another simulator capture is
    // running. Wait for it to finish.", before the request is even checked.
    static Task<std::vector<Result>> run(std::shared_ptr<VantoraDocument> document, std::vector<FrameModel> frames,
                                         SimulatorCapture& service, ValidateCommit validateCommit,
                                         Progress progress = {}, CancellationToken token = {});

    // "n/N · <the first 120 characters of the label> · ios".
    static std::string progressLine(std::size_t position, std::size_t count, const std::string& label,
                                    SimulatorCapturePlatform platform);
    // The results as a JSON array, in order.
    static JSONValue jsonValue(const std::vector<Result>& results);
};

} // namespace vantora
