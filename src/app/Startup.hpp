#pragma once

namespace vantora {

// Checks what the app needs before any window exists (a display, the resources folder),
// prepares the process and runs the application. Returns the process exit status.
int runApplication(int argc, char** argv);

// The document kinds and the presenters the model asks the application for (the project
// document, its window, alerts for errors and trust questions). Done once before the
// application runs.
void installDocumentMachinery();

} // namespace vantora
