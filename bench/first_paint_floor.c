/* The floor of the launch benchmark: a minimal GTK 4 application that shows one empty window and
 * says "window floor painted" on standard error once its first frame is painted, then quits. It
 * pays what every GTK 4 application pays (loading GTK, the display connection, registering on the
 * session bus, the theme, one window) and nothing of ours. */

#include <gtk/gtk.h>

#include <stdio.h>

static void painted(GdkFrameClock *clock, gpointer app) {
    g_signal_handlers_disconnect_by_func(clock, painted, app);
    fprintf(stderr, "window floor painted\n");
    fflush(stderr);
    g_application_quit(G_APPLICATION(app));
}

static void activate(GtkApplication *app, gpointer unused) {
    (void)unused;
    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 520);
    gtk_widget_realize(window);
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(painted), app);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
    GtkApplication *app = gtk_application_new("app.morvaine.vantora.floor", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
