#pragma once
// What draws this display's OpenGL: a GPU, or a software rasteriser on the CPU (Mesa's
// llvmpipe on a machine or virtual machine without a GPU driver, a virtual X server, some
// remote sessions). Asked once per process, on the main thread, with a display open.

#include <string>
#include <string_view>

namespace vantora {

struct DisplayGL {
    // The OpenGL renderer's name, as the driver gives it ("llvmpipe (LLVM 15.0.6, 256 bits)");
    // empty when no OpenGL context can be made on the default display.
    static std::string rendererName();
    // Whether a renderer of that name draws on the CPU. No OpenGL at all (an empty name) counts
    // as software: whatever draws then, it is the CPU.
    static bool isSoftwareRenderer(std::string_view rendererName);
    // The two above for the default display, asked the first time and remembered.
    static bool rendersInSoftware();

    // WebKit composites pages through OpenGL and, by default, rasterises them there too: under a
    // software rasteriser every web process then draws its pages through it on the CPU, which
    // costs far more than drawing them on the CPU directly. Where OpenGL is a software
    // rasteriser this asks the web processes for CPU rasterisation (`pageRasterisationVariable`,
    // read by each web process WebKit starts); a value already set is left as it is. Called once
    // GTK is initialised and before any web view is made, while no other thread reads the
    // environment.
    static constexpr const char* pageRasterisationVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    static void choosePageRasterisation();
};

} // namespace vantora
