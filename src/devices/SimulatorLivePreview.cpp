#include "devices/SimulatorLivePreview.hpp"

namespace vantora {

SimulatorLivePreview& SimulatorLivePreview::shared() {
    static SimulatorLivePreview service;
    return service;
}

void SimulatorLivePreview::stop(Token token) { stopped_.push_back(token); }

} // namespace vantora
