/*
 * Copies GLib's random UUID into a string, frees the original and upper-cases the copy.
 */
#include "platform/UUID.hpp"

#include <glib.h>

namespace vantora {

std::string newUppercaseUUID() {
    gchar* uuid = g_uuid_string_random();
    std::string text(uuid);
    g_free(uuid);
    for (char& c : text) c = g_ascii_toupper(c);
    return text;
}

} // namespace vantora
