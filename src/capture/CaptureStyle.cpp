/*
 * Adds the capture views' rules to the default display. The flag takes the result of adding them,
 * so after a failure the next call tries again.
 */
#include "capture/CaptureStyle.hpp"

#include "look/VTDesign.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace vantora {

void installCaptureStyle() {
    static bool installed = false;
    if (installed) return;
    const std::string css = ".vt-capture-secondary { font-size: 11px; color: " + VTDesign::text2.css() + "; }\n"
                            ".vt-capture-results { font-size: 12px; }\n";
    installed = StyleSheet::addToDefaultDisplay(css);
}

} // namespace vantora
