/*
 * Puts the process into the dark look: it sets GTK's dark preference, installs the style sheet and
 * icons, then marks the toplevel windows with the dark class. The stored provider doubles as the
 * sign that installation is done.
 */
#include "look/VTTheme.hpp"

#include "look/VTDesign.hpp"
#include "platform/ui/Symbols.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

namespace vantora {

namespace {

// The provider stays installed for the life of the process.
Glib::RefPtr<Gtk::CssProvider>& installedProvider() {
    static Glib::RefPtr<Gtk::CssProvider> provider;
    return provider;
}

void installOnDefaultDisplay() {
    auto display = Gdk::Display::get_default();
    // Without a display nothing is stored, so a later call can still install.
    if (!display || installedProvider()) return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(VTDesign::css());
    // Application priority overrides the GTK theme's rules but yields to the user's own style
    // sheet.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installedProvider() = provider;
    Symbols::install(display);
}

} // namespace

void VTTheme::enforceApplication() {
    if (auto settings = Gtk::Settings::get_default()) {
        settings->property_gtk_application_prefer_dark_theme() = true;
    }
    installOnDefaultDisplay();
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window) apply(*window);
    }
}

void VTTheme::apply(Gtk::Window& window) {
    window.add_css_class(dark);
    // A content widget set after this call is not marked by it.
    if (Gtk::Widget* content = window.get_child()) content->add_css_class(dark);
}

bool VTTheme::isInstalled() { return static_cast<bool>(installedProvider()); }

} // namespace vantora
