/*
 * Keeps a copy of the identifier in the window's GObject data under one key: a second set frees
 * the old copy, and get returns its own string.
 */
#include "platform/ui/WindowIdentifier.hpp"

#include <glib-object.h>

namespace vantora {

namespace {
constexpr const char* key = "vantora-window-identifier";
}

void WindowIdentifier::set(Gtk::Window& window, const std::string& identifier) {
    g_object_set_data_full(G_OBJECT(window.gobj()), key, g_strdup(identifier.c_str()), g_free);
}

std::string WindowIdentifier::get(const Gtk::Window& window) {
    const auto* value = static_cast<const char*>(g_object_get_data(G_OBJECT(window.gobj()), key));
    return value ? value : "";
}

} // namespace vantora
