/*
 * Refreshes screenshots in two phases: it captures the frames one by one and holds the pictures in
 * memory, then checks them against the document and writes the unchanged ones in one undo group. A
 * position in the request links frame, picture and result, so results keep the request's order
 * whatever fails. One frame's failed capture goes into its result, while cancellation or a refused
 * request throws out of the batch. The service form runs the same routine under the capture
 * reservation.
 */
#include "devices/SimulatorCaptureBatch.hpp"

#include "devices/SimulatorCaptureGuard.hpp"
#include "model/FrameKind.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/UnicodeText.hpp"

#include <chrono>
#include <set>

namespace vantora {

namespace {

// A captured picture waiting for the commit: its frame's position in the request. The picture's
// bytes are shared, never copied.
struct PendingUpdate {
    // Position in both `frames` and `results`, needed because failed frames leave gaps: when the
    // second of three fails, the pending indices are 0 and 2.
    std::size_t index = 0;
    SimulatorCapturedImage image;
};

std::string describe(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const SimulatorCaptureFailure*>(&error)) return failure->message;
    return error.what();
}

// Runs the first form with the reservation's capture function; the results go to `out`.
Task<void> runInSession(std::shared_ptr<std::vector<SimulatorCaptureBatch::Result>> out,
                        std::shared_ptr<VantoraDocument> document, std::vector<FrameModel> frames,
                        SimulatorCaptureBatch::Capture capture, SimulatorCaptureBatch::ValidateCommit validateCommit,
                        SimulatorCaptureBatch::Progress progress, CancellationToken token) {
    auto batch = SimulatorCaptureBatch::run(std::move(document), std::move(frames), std::move(capture),
                                            std::move(validateCommit), std::move(progress), std::move(token));
    *out = co_await std::move(batch);
}

} // namespace

JSONValue SimulatorCaptureBatch::Result::jsonValue() const {
    JSONObject members{{"frameID", JSONValue(frameID)}, {"label", JSONValue(label)}, {"updated", JSONValue(updated)}};
    if (error) members.emplace("error", JSONValue(*error));
    return JSONValue(std::move(members));
}

// Returns nothing when a required member is missing or has the wrong type. A null "error" counts
// as absent, but one that is neither null nor text refuses the whole value.
std::optional<SimulatorCaptureBatch::Result> SimulatorCaptureBatch::Result::fromJSON(const JSONValue& value) {
    const JSONObject* object = value.asObject();
    if (!object) return std::nullopt;
    const auto string = [&](const char* key) -> const std::string* {
        auto found = object->find(key);
        return found == object->end() ? nullptr : found->second.asString();
    };
    const std::string* frameID = string("frameID");
    const std::string* label = string("label");
    auto updated = object->find("updated");
    const std::optional<bool> flag = updated == object->end() ? std::nullopt : updated->second.asBool();
    if (!frameID || !label || !flag) return std::nullopt;
    Result result{*frameID, *label, *flag, std::nullopt};
    if (auto error = object->find("error"); error != object->end() && !error->second.isNull()) {
        const std::string* text = error->second.asString();
        if (!text) return std::nullopt;
        result.error = *text;
    }
    return result;
}

JSONValue SimulatorCaptureBatch::jsonValue(const std::vector<Result>& results) {
    JSONArray array;
    array.reserve(results.size());
    for (const auto& result : results) array.push_back(result.jsonValue());
    return JSONValue(std::move(array));
}

// The label is cut by graphemes, so an emoji or accented letter is not split. Position 2 of 5 with
// the label Home on iOS gives "2/5 · Home · ios".
std::string SimulatorCaptureBatch::progressLine(std::size_t position, std::size_t count, const std::string& label,
                                                SimulatorCapturePlatform platform) {
    return std::to_string(position) + "/" + std::to_string(count) + " \u00b7 " +
           std::string(graphemePrefix(label, progressLabelLength)) + " \u00b7 " + std::string(rawValue(platform));
}

Task<std::vector<SimulatorCaptureBatch::Result>> SimulatorCaptureBatch::run(std::shared_ptr<VantoraDocument> document,
                                                                            std::vector<FrameModel> frames, Capture capture,
                                                                            ValidateCommit validateCommit, Progress progress,
                                                                            CancellationToken token) {
    std::set<std::string> ids;
    for (const auto& frame : frames) ids.insert(frame.id);
    // The set drops repeated ids: frames a, b, a give 2 ids for 3 frames and are refused. Twenty
    // distinct frames pass, 21 do not.
    if (frames.empty() || frames.size() > maxFrames || ids.size() != frames.size())
        throw SimulatorCapture::failure(requestRefusal);
    // Calling an empty std::function throws, so a missing callback becomes one that does nothing.
    if (!progress) progress = [](const std::string&) {};
    // The document is held weakly while the captures run: a closed project ends the batch.
    std::weak_ptr<VantoraDocument> weakDocument = document;
    // Without this the coroutine's own parameter would keep the document alive and the weak
    // pointer could not expire.
    document.reset();

    std::vector<Result> results;
    results.reserve(frames.size());
    for (const auto& frame : frames) results.push_back(Result{frame.id, frame.label, false, std::nullopt});
    std::vector<PendingUpdate> pending;

    // Capturing, one frame after another.
    for (std::size_t index = 0; index < frames.size(); ++index) {
        token.checkCancellation();
        const FrameModel& frame = frames[index];
        try {
            // A frame of another kind counts as having no recipe; the throw is caught below and
            // becomes this frame's reason.
            const auto recipe = frameKind(frame) == FrameKind::deviceCapture ? frame.simulatorCapture() : std::nullopt;
            if (!recipe) throw SimulatorCapture::failure(noRecipe);
            {
                // The strong reference ends with this block, before the capture suspends. Checking
                // first also spares a capture for a frame that has already changed.
                auto current = weakDocument.lock();
                if (!current) throw CancelledError();
                SimulatorCaptureGuard::validate(current->workspace(), frame.id, frame);
            }
            const std::string line = progressLine(index + 1, frames.size(), frame.label, recipe->platform);
            progress(line);
            auto step = capture(*recipe, [progress, line](const std::string& detail) { progress(line + "\n" + detail); });
            SimulatorCapturedImage image = co_await std::move(step);
            token.checkCancellation();
            pending.push_back(PendingUpdate{index, std::move(image)});
        } catch (const CancelledError&) {
            // Caught ahead of the general handler, so cancelling ends the batch instead of being
            // noted as one frame's failure.
            throw;
        } catch (const std::exception& error) {
            results[index].error = describe(error);
        }
    }

    // Nothing has touched the document up to here.
    token.checkCancellation();
    // Called even when no capture succeeded; whatever it throws leaves the batch before the first
    // write.
    if (validateCommit) validateCommit();
    // There is no suspension from here to the return, so on the main thread no other task can
    // alter the frames between the check and the writes.
    auto current = weakDocument.lock();
    if (!current) throw CancelledError();
    WorkspaceStore& store = current->workspace();

    // The guard again, before anything is written.
    std::vector<PendingUpdate> unchanged;
    // Every captured frame is checked before the first write. With 5 frames, one failed capture
    // and one changed frame, 3 go on to be written and 5 results are returned.
    for (auto& update : pending) {
        try {
            SimulatorCaptureGuard::validate(store, frames[update.index].id, frames[update.index]);
            unchanged.push_back(std::move(update));
        } catch (const std::exception& error) {
            results[update.index].error = describe(error);
        }
    }
    pending.clear();
    // Returns before a group is opened, so a batch with nothing to write adds no empty undo step.
    if (unchanged.empty()) co_return results;

    // One undo group; the views re-read the store once, after it closed.
    std::optional<SimulatorCaptureFailure> groupFailure;
    {
        // Lives until the block closes, thus past endUndoGrouping but not into the throw below.
        WorkspaceStore::ObserverHold hold(store);
        UndoManager& undo = current->undoManager();
        undo.beginUndoGrouping();
        const auto now = std::chrono::system_clock::now();
        for (const auto& update : unchanged) {
            const FrameModel& frame = frames[update.index];
            try {
                SimulatorCaptureGuard::apply(store, update.image, frame.id, frame, now);
            } catch (const SimulatorCaptureFailure& failure) {
                // Kept rather than thrown on at once, because the group must first be closed to
                // match beginUndoGrouping.
                groupFailure = failure;
                break;
            }
            results[update.index].updated = true;
        }
        if (!groupFailure) undo.setActionName(undoActionName);
        undo.endUndoGrouping();
    }
    if (groupFailure) throw *groupFailure;
    co_return results;
}

Task<std::vector<SimulatorCaptureBatch::Result>> SimulatorCaptureBatch::run(std::shared_ptr<VantoraDocument> document,
                                                                            std::vector<FrameModel> frames,
                                                                            SimulatorCapture& service,
                                                                            ValidateCommit validateCommit, Progress progress,
                                                                            CancellationToken token) {
    // The session's body returns no value, so the results travel through this shared vector, which
    // runInSession fills before the session completes.
    auto results = std::make_shared<std::vector<Result>>();
    // The body is copied into the reservation's frame, which lives until the batch ends.
    std::function<Task<void>(Capture)> body = [results, document = std::move(document), frames = std::move(frames),
                                                validateCommit = std::move(validateCommit),
                                                progress = std::move(progress), token](Capture capture) {
        return runInSession(results, document, frames, std::move(capture), validateCommit, progress, token);
    };
    auto session = service.withCaptureSession(std::move(body), token);
    co_await std::move(session);
    co_return std::move(*results);
}

} // namespace vantora
