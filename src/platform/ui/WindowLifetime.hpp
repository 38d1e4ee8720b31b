#pragma once
// Follows a window that may go while a sheet, a capture or another wait runs: the token is alive
// until the window is destroyed ("destroy"), whoever still holds it.

#include "platform/Task.hpp"

#include <gtkmm/window.h>

namespace vantora {

Lifetime::Weak windowLifetime(Gtk::Window& window);

} // namespace vantora
