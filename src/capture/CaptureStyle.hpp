#pragma once
// The capture views' style rules.

namespace vantora {

// Installs the capture views' style sheet on the default display (once).
void installCaptureStyle();

} // namespace vantora
