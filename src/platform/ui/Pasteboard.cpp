/*
 * Selects the pasteboard in use and offers text to the GDK clipboard in two forms at once, as a
 * string value and as UTF-8 bytes.
 */
#include "platform/ui/Pasteboard.hpp"

#include <gdk/gdk.h>

namespace vantora {

namespace {
// Not owned: an installed pasteboard has to stay alive until another one or nullptr replaces it.
Pasteboard* installed = nullptr;
}

Pasteboard& Pasteboard::general() {
    static GdkPasteboard clipboard;
    return installed ? *installed : clipboard;
}

void Pasteboard::setGeneral(Pasteboard* pasteboard) { installed = pasteboard; }

bool GdkPasteboard::writeString(const std::string& text) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkClipboard* clipboard = gdk_display_get_clipboard(display);
    if (!clipboard) return false;
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GdkContentProvider* provider = gdk_content_provider_new_for_bytes("text/plain;charset=utf-8", bytes);
    g_bytes_unref(bytes);
    // A plain "text/plain" reader and GTK's own string readers take the same bytes.
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, text.c_str());
    GdkContentProvider* asString = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    GdkContentProvider* parts[2] = {asString, provider};
    // The union takes over the references to both parts, so only the union is released below; the
    // clipboard keeps its own reference to it.
    GdkContentProvider* union_ = gdk_content_provider_new_union(parts, 2);
    const bool ok = gdk_clipboard_set_content(clipboard, union_);
    g_object_unref(union_);
    return ok;
}

} // namespace vantora
