#pragma once

namespace vantora {

// Checks what the app needs before any window exists (a display, the resources folder),
// prepares the process and runs the application. Returns the process exit status.
int runApplication(int argc, char** argv);

} // namespace vantora
