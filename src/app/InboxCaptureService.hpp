#pragma once
// The request inbox's way to device capture: the agent features sit below device capture, so
// the application hands each inbox this bridge to a capture service (the shared one in the app).

#include "agents/RequestInbox.hpp"

#include <memory>

namespace vantora {

class SimulatorCapture;

class InboxCaptureService final : public CommentsMCPInbox::CaptureService {
public:
    // `service` must outlive the bridge (the shared service lives as long as the application).
    explicit InboxCaptureService(SimulatorCapture& service) : service_(service) {}

    // The bridge to SimulatorCapture::shared().
    static std::shared_ptr<InboxCaptureService> shared();

    Task<CommentsMCPInbox::CapturedPicture> capture(SimulatorCaptureRecipe recipe, CancellationToken token) override;
    void apply(WorkspaceStore& store, const CommentsMCPInbox::CapturedPicture& picture, const std::string& frameID,
               const FrameModel& expected) override;
    Task<CommentsMCPInbox::BatchOutcome> captureBatch(std::shared_ptr<VantoraDocument> document,
                                                      std::vector<FrameModel> frames, std::function<void()> validateCommit,
                                                      CancellationToken token) override;

private:
    SimulatorCapture& service_;
};

} // namespace vantora
