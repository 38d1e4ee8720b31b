#include "platform/ui/DisplayGL.hpp"

#include <gdk/gdk.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vantora {

std::string DisplayGL::rendererName() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (!context || !gdk_gl_context_realize(context, &error)) {
        g_clear_error(&error);
        if (context) g_object_unref(context);
        return {};
    }
    // Whatever context was current (GTK's own, in a frame) is current again afterwards.
    GdkGLContext* previous = gdk_gl_context_get_current();
    if (previous) g_object_ref(previous);
    gdk_gl_context_make_current(context);
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::string result = name ? name : "";
    if (previous) {
        gdk_gl_context_make_current(previous);
        g_object_unref(previous);
    } else {
        gdk_gl_context_clear_current();
    }
    g_object_unref(context);
    return result;
}

bool DisplayGL::isSoftwareRenderer(std::string_view rendererName) {
    if (rendererName.empty()) return true;
    std::string name(rendererName);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Mesa's rasterisers (llvmpipe, softpipe, the classic "Software Rasterizer" and its swrast
    // driver) and the CPU implementations of GPU interfaces that a session may route OpenGL to.
    static constexpr std::array<std::string_view, 6> software{"llvmpipe", "softpipe", "software rasterizer",
                                                               "swrast", "swiftshader", "lavapipe"};
    return std::any_of(software.begin(), software.end(),
                       [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

bool DisplayGL::rendersInSoftware() {
    static const bool software = isSoftwareRenderer(rendererName());
    return software;
}

void DisplayGL::choosePageRasterisation() {
    if (g_getenv(pageRasterisationVariable)) return;
    if (rendersInSoftware()) g_setenv(pageRasterisationVariable, "1", FALSE);
}

} // namespace vantora
