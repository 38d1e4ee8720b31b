#pragma once
// The project window's keys. The table itself is the application's one key table,
// `platform/Shortcuts.hpp` (pure data, so views below the window reach the labels too): each
// command with its Linux key (the trigger GTK parses), the label shown and who handles it. The
// window's own capture-phase controller handles the rows routed to the window, before the page
// or field that has the focus and before the toolkit's own bindings (its inspector keys are
// Ctrl+Shift+I and Ctrl+Shift+D); the application's accelerator table handles the rows routed
// to it (MainMenu installs them).

#include "platform/Shortcuts.hpp"
