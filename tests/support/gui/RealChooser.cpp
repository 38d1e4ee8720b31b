/*
 * Finds GTK's file chooser among the process's toplevel windows and drives it with key presses.
 * Choosing and cancelling share the same first steps: wait for a mapped chooser, give it the X
 * input focus, wait until GTK counts it as active. Both return once the last key is sent, not once
 * the dialog has closed, so a test has to wait for the outcome itself.
 */
#include "support/gui/RealChooser.hpp"

#include "support/TestSupport.hpp"
#include "support/gui/XInput.hpp"

#include <gtkmm/window.h>
#include <gtk/gtk.h>

#include <X11/keysym.h>

namespace vantora::test {

namespace {

GtkWindow* shownChooser() {
    GListModel* toplevels = gtk_window_get_toplevels();
    GtkWindow* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_mapped(GTK_WIDGET(window))) found = window;
        // The list model hands out a reference. Dropping it leaves `found` borrowed, kept alive by
        // GTK's own hold on its toplevels.
        g_object_unref(window);
    }
    return found;
}

bool focusChooser(XInput& input, Gtk::Window& chooser) {
    input.focusWindow(chooser);
    // The focus change comes back as an event from the X server; keys sent before that could land
    // in another window.
    if (!runMainLoopUntil([&] { return chooser.is_active(); })) {
        reportFailure("the file chooser did not get the keyboard");
        return false;
    }
    return true;
}

} // namespace

bool realChooserShown() { return shownChooser() != nullptr; }

Gtk::Window* waitForRealChooser() {
    if (!runMainLoopUntil([] { return shownChooser() != nullptr; })) {
        reportFailure("no file chooser came on screen");
        return nullptr;
    }
    return Glib::wrap(shownChooser());
}

bool chooseInRealChooser(XInput& input, const std::filesystem::path& path) {
    Gtk::Window* chooser = waitForRealChooser();
    if (!chooser || !focusChooser(input, *chooser)) return false;
    input.key(XK_l, {XK_Control_L});
    // The location field, focused once it shows.
    if (!runMainLoopUntil([&] { return chooser->get_focus() && GTK_IS_TEXT(chooser->get_focus()->gobj()); })) {
        reportFailure("the file chooser's location field did not open");
        return false;
    }
    // Ctrl+A selects what the field already holds, so the typed path replaces it. type() takes
    // printable ASCII only, and `path` must keep to that.
    input.key(XK_a, {XK_Control_L});
    input.type(path.string());
    input.key(XK_Return);
    return true;
}

bool cancelRealChooser(XInput& input) {
    Gtk::Window* chooser = waitForRealChooser();
    if (!chooser || !focusChooser(input, *chooser)) return false;
    input.key(XK_Escape);
    return true;
}

} // namespace vantora::test
