// The inbox's device captures: the single capture task and the batch capture task with its
// deadline watchdog. Both run on the main thread, hold the inbox and the document weakly, answer
// once, and then free the inbox for the next request.

#include "agents/RequestInbox.hpp"

#include "model/SimulatorCaptureFailure.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/WorkspaceStore.hpp"

#include <chrono>
#include <cmath>

namespace vantora {

namespace fs = std::filesystem;

namespace {

// Both capture tasks answer with this text when the document has no `fileURL`, since a capture
// ends in a save.
constexpr const char* saveFirstText = "Save this project first.";

// Gives the same unit as `Request::deadline`, fractions kept: 1500 ms after the epoch becomes 1.5.
double secondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A capture failure is answered with its own `message`; any other exception falls back to
// `what()`.
std::string describe(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const SimulatorCaptureFailure*>(&error)) return failure->message;
    return error.what();
}

} // namespace

// What a capture task owns: the inbox and the document only weakly.
struct CommentsMCPInbox::CaptureContext {
    CommentsMCPInbox* inbox = nullptr;  // valid only while `alive`
    Lifetime::Weak alive;
    std::weak_ptr<Document> document;
    std::shared_ptr<CaptureService> service;
    Permission simulatorPermission;
    fs::path responseFile;
    // Also this task's identity: `finishCapture` compares it with the inbox's `captureTask_`
    // before freeing the inbox.
    std::shared_ptr<CancellationSource> source;  // the task's own cancellation (the inbox's captureTask)
    CancellationToken token;
};

// The answer goes out first and needs only the response path, so it is written even when the inbox
// is already gone. The inbox pointer may be used only after the `alive` test.
void CommentsMCPInbox::finishCapture(CaptureContext& context, const JSONValue& answer) {
    reply(answer, context.responseFile, 0);
    if (!context.alive) return;
    CommentsMCPInbox& inbox = *context.inbox;
    // Only the task that still owns the slot may clear it. If `captureTask_` was reset or now
    // holds another source, `busy_` belongs to someone else and stays as it is.
    if (inbox.captureTask_ == context.source) {
        inbox.busy_ = false;
        inbox.captureTask_.reset();
    }
    inbox.drain();
}

// The inbox and the context share one cancellation source, so cancelling `captureTask_` reaches
// the token the capture service was given. The initializer below is positional and must follow the
// field order of `CaptureContext`.
std::shared_ptr<CommentsMCPInbox::CaptureContext> CommentsMCPInbox::beginCapture(const fs::path& responseFile) {
    busy_ = true;
    auto source = std::make_shared<CancellationSource>();
    captureTask_ = source;
    return std::make_shared<CaptureContext>(CaptureContext{this, lifetime_.weak(), document_, captureService_,
                                                           simulatorPermission_, responseFile, source, source->token()});
}

void CommentsMCPInbox::startSingleCapture(const Request& request, const FrameModel& frame, const fs::path& responseFile) {
    // The coroutine takes the request and the frame by value, so its copies outlive this call
    // while the capture is suspended. Capture failures become answers inside the task, which
    // leaves the completion handler nothing to do.
    spawn(runSingleCapture(beginCapture(responseFile), request, frame), [](std::exception_ptr) {});
}

void CommentsMCPInbox::startBatchCapture(const Request& request, std::vector<FrameModel> frames,
                                         const fs::path& responseFile) {
    spawn(runBatchCapture(beginCapture(responseFile), request, std::move(frames)), [](std::exception_ptr) {});
}

Task<void> CommentsMCPInbox::runSingleCapture(std::shared_ptr<CaptureContext> context, Request request, FrameModel frame) {
    if (!context->alive || context->document.expired() || !request.simulatorCapture) co_return;
    JSONValue answer;
    try {
        // Judged equal to the frame's saved recipe when the request was taken.
        auto recipe = SimulatorCaptureRecipe::fromJSON(request.simulatorCapture->recipe);
        if (!recipe) recipe = frame.simulatorCapture();
        if (!recipe) throw SimulatorCaptureFailure(captureCancelledText);
        auto shot = context->service->capture(*recipe, context->token);
        const CapturedPicture picture = co_await std::move(shot);
        // A cancellation can arrive although the picture was still delivered; testing the token
        // here keeps such a picture out of the project.
        context->token.checkCancellation();

        // Locked only after the wait, so the task itself does not keep a closed project alive
        // while the device works.
        auto document = std::static_pointer_cast<VantoraDocument>(context->document.lock());
        if (!document || !context->alive) throw CancelledError();
        // Judged again: the permission and the deadline may have run out while the device worked.
        auto verdict = validateSimulatorRequest(request, document->workspace(), context->simulatorPermission(),
                                                std::chrono::system_clock::now());
        if (auto* refusal = std::get_if<std::string>(&verdict)) throw SimulatorCaptureFailure(*refusal);
        if (!document->fileURL()) throw SimulatorCaptureFailure(saveFirstText);

        UndoManager& undo = document->undoManager();
        undo.beginUndoGrouping();
        try {
            context->service->apply(document->workspace(), picture, frame.id, frame);
        } catch (...) {
            // The group has to be closed on the failure path too, or later edits would land in it.
            // The rethrown failure then becomes the answer below.
            undo.endUndoGrouping();
            throw;
        }
        undo.endUndoGrouping();
        // The inbox lives as long as its document, so it is here: the save answers.
        context->inbox->handOffSave(JSONValue::object({{"ok", JSONValue(true)},
                                                       {"frame_id", JSONValue(frame.id)},
                                                       {"imageHash", JSONValue(imageHash(picture.png))}}),
                                    context->responseFile, "");
        // Leaves without `finishCapture`: `handOffSave` now owns the answer and the release of the
        // inbox, and going on would answer twice.
        co_return;
    } catch (const CancelledError&) {
        answer = errorAnswer(captureCancelledText);
    } catch (const std::exception& error) {
        answer = errorAnswer(describe(error));
    }
    finishCapture(*context, answer);
}

Task<void> CommentsMCPInbox::runBatchCapture(std::shared_ptr<CaptureContext> context, Request request,
                                             std::vector<FrameModel> frames) {
    if (!context->alive || context->document.expired()) co_return;

    // The deadline watchdog: cancels this task when the request's deadline passes.
    Clock& clock = Clock::current();
    const double left = request.deadline - secondsSince1970(std::chrono::system_clock::now());
    // A deadline 30 s ahead gives a 30 s timer; one already past, or not finite, gives zero, so
    // the batch is cancelled as soon as the timer runs. The cap of one day keeps the conversion to
    // the clock's duration in range.
    const auto delay = std::isfinite(left) && left > 0
                           ? std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::min(left, 86400.0)))
                           : Clock::Duration(0);
    // Held weakly, so a pending timer does not prolong the life of the task's source.
    std::weak_ptr<CancellationSource> weakSource = context->source;
    const Clock::TimerID watchdog = clock.schedule(delay, [weakSource] {
        if (auto source = weakSource.lock()) source->cancel();
    });

    JSONValue answer;
    try {
        auto document = std::static_pointer_cast<VantoraDocument>(context->document.lock());
        if (!document) throw CancelledError();
        if (!document->fileURL()) throw SimulatorCaptureFailure(saveFirstText);
        // Checked once, after the last screenshot and before the first change.
        auto validateCommit = [context, deadline = request.deadline] {
            // `alive` comes first because the next test dereferences the inbox. The negated
            // comparison refuses a deadline that is exactly reached, and also one that is not a
            // number.
            if (!context->alive || !context->inbox->isStarted() || !context->simulatorPermission() ||
                !(secondsSince1970(std::chrono::system_clock::now()) < deadline)) {
                throw SimulatorCaptureFailure(batchStoppedText);
            }
        };
        // The local document pointer is empty after this move, which is why the code after the
        // wait tests `context->document` instead.
        auto batch = context->service->captureBatch(std::move(document), std::move(frames), validateCommit, context->token);
        BatchOutcome outcome = co_await std::move(batch);
        JSONValue success = JSONValue::object({{"ok", JSONValue(true)},
                                               {"updated", JSONValue(static_cast<double>(outcome.updated))},
                                               {"results", std::move(outcome.results)}});
        // With no frame updated there is nothing to save, so the results are answered directly
        // through `finishCapture`.
        if (outcome.updated > 0 && context->alive && !context->document.expired()) {
            // Stopped before the save begins: the pictures are committed by now, and a deadline
            // passing during the save must not cancel the source any more.
            clock.cancel(watchdog);
            context->inbox->handOffSave(std::move(success), context->responseFile, "");
            co_return;
        }
        answer = std::move(success);
    } catch (const CancelledError&) {
        // A deadline that passes during the captures ends here, through the watchdog's
        // cancellation.
        answer = errorAnswer(batchStoppedText);
    } catch (const std::exception& error) {
        answer = errorAnswer(describe(error));
    }
    clock.cancel(watchdog);
    finishCapture(*context, answer);
}

} // namespace vantora
