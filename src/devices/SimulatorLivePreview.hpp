#pragma once
// The shared live-preview service that streams a device screen into a frame. For now nothing
// can start a preview; stopping one is recorded so that the canvas's tear-down can be checked.

#include <cstdint>
#include <optional>
#include <vector>

namespace vantora {

class SimulatorLivePreview {
public:
    using Token = std::uint64_t;

    static SimulatorLivePreview& shared();

    // Stops the preview with that token; unknown tokens are ignored.
    void stop(Token token);
    const std::vector<Token>& stoppedTokens() const { return stopped_; }

private:
    std::vector<Token> stopped_;
};

} // namespace vantora
