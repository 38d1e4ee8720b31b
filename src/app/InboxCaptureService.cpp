/*
 * Carries capture requests from the agent inbox to the simulator capture service and turns the
 * answers into the inbox's own types. A single capture takes two steps: capture() fetches the
 * picture without touching a project, and apply() later checks the frame and stores the picture. A
 * batch does both in one run, with the caller's commit check passed along.
 */
#include "app/InboxCaptureService.hpp"

#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorCaptureBatch.hpp"
#include "devices/SimulatorCaptureGuard.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/WorkspaceStore.hpp"

#include <algorithm>
#include <chrono>

namespace vantora {

std::shared_ptr<InboxCaptureService> InboxCaptureService::shared() {
    static const auto bridge = std::make_shared<InboxCaptureService>(SimulatorCapture::shared());
    return bridge;
}

// The recipe and token are taken by value, so the coroutine owns them while it is suspended.
Task<CommentsMCPInbox::CapturedPicture> InboxCaptureService::capture(SimulatorCaptureRecipe recipe, CancellationToken token) {
    // Agents get no progress texts.
    auto shot = service_.capture(std::move(recipe), [](const std::string&) {}, std::move(token));
    const SimulatorCapturedImage image = co_await std::move(shot);
    co_return CommentsMCPInbox::CapturedPicture{image.data(), image.dataURL(), image.width(), image.height()};
}

void InboxCaptureService::apply(WorkspaceStore& store, const CommentsMCPInbox::CapturedPicture& picture,
                                const std::string& frameID, const FrameModel& expected) {
    // Must come before the update: the frame may have changed while the picture was being taken.
    // No result is looked at, so a refusal has to arrive as an exception, which skips the store.
    SimulatorCaptureGuard::validate(store, frameID, expected);
    store.updateFrameImage(frameID, picture.dataURL, Size{double(picture.width), double(picture.height)},
                           std::chrono::system_clock::now(), SimulatorCaptureGuard::actor);
}

Task<CommentsMCPInbox::BatchOutcome> InboxCaptureService::captureBatch(std::shared_ptr<VantoraDocument> document,
                                                                       std::vector<FrameModel> frames,
                                                                       std::function<void()> validateCommit,
                                                                       CancellationToken token) {
    auto batch = SimulatorCaptureBatch::run(std::move(document), std::move(frames), service_, std::move(validateCommit),
                                            {}, std::move(token));
    const auto results = co_await std::move(batch);
    // Counts the frames really updated; the full results, failures included, go back beside it as
    // JSON.
    const auto updated = static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [](const SimulatorCaptureBatch::Result& r) { return r.updated; }));
    co_return CommentsMCPInbox::BatchOutcome{SimulatorCaptureBatch::jsonValue(results), updated};
}

} // namespace vantora
