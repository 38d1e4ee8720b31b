// Telling a software OpenGL rasteriser from a GPU, and asking the display without disturbing
// the OpenGL context GTK has current.

#include "platform/ui/DisplayGL.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace vantora;

TEST(DisplayGL, SoftwareRasterisersAreToldFromGPUsByTheirRendererNames) {
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"Google SwiftShader", true},
        {"", true},  // no OpenGL at all: the CPU draws whatever is drawn
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
    };
    for (const auto& [name, software] : cases) EXPECT_EQ(DisplayGL::isSoftwareRenderer(name), software) << name;
}

TEST(DisplayGL, AskingTheDisplayLeavesTheCurrentContextCurrent) {
    VANTORA_REQUIRE_DISPLAY();
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(gdk_display_get_default(), &error);
    ASSERT_NE(context, nullptr) << (error ? error->message : "");
    ASSERT_TRUE(gdk_gl_context_realize(context, &error)) << (error ? error->message : "");
    gdk_gl_context_make_current(context);

    const std::string name = DisplayGL::rendererName();
    EXPECT_EQ(gdk_gl_context_get_current(), context);
    // The virtual X server the tests run on draws OpenGL with Mesa on the CPU.
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(DisplayGL::isSoftwareRenderer(name)) << name;
    EXPECT_TRUE(DisplayGL::rendersInSoftware());

    gdk_gl_context_clear_current();
    EXPECT_EQ(DisplayGL::rendererName(), name);
    EXPECT_EQ(gdk_gl_context_get_current(), nullptr);
    g_object_unref(context);
}

TEST(DisplayGL, UnderASoftwareRasteriserWebProcessesAreAskedToRasterisePagesOnTheCPU) {
    VANTORA_REQUIRE_DISPLAY();  // GTK set up as the app sets it up, the choice made
    ASSERT_TRUE(DisplayGL::rendersInSoftware());
    EXPECT_STREQ(g_getenv(DisplayGL::pageRasterisationVariable), "1");
    // What the user's environment says is kept.
    g_setenv(DisplayGL::pageRasterisationVariable, "0", TRUE);
    DisplayGL::choosePageRasterisation();
    EXPECT_STREQ(g_getenv(DisplayGL::pageRasterisationVariable), "0");
}
