/*
 * Turns CSS text into a provider that styles the whole default display.
 */
#include "platform/ui/StyleSheet.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <string>

namespace vantora::StyleSheet {

bool addToDefaultDisplay(std::string_view css, int above) {
    auto display = Gdk::Display::get_default();
    if (!display) return false;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(std::string(css));
    // APPLICATION is 600, so `above` = 1 gives 601; 200 reaches USER priority.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + above);
    return true;
}

} // namespace vantora::StyleSheet
