#include "app/Startup.hpp"

#include "app/Application.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vantora {

int runApplication(int argc, char** argv) {
    // WebKit's sandbox cannot start as root (CI and containers); ordinary users keep it.
    if (geteuid() == 0) g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", FALSE);

    auto resources = Paths::resourcesDir();
    if (!resources) {
        std::fprintf(stderr, "Vantora Studio cannot find its resources folder (%s). Reinstall the app or set VANTORA_RESOURCES_DIR.\n",
                     Paths::resourcesSearchDescription().c_str());
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "Vantora Studio needs a graphical display, and none could be opened. Start it from a desktop session (DISPLAY or WAYLAND_DISPLAY must be set).\n");
        return 3;
    }
    auto app = Application::create();
    return app->run(argc, argv);
}

} // namespace vantora
