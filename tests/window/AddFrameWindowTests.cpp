// Adding frames in the project window with real input: the F key and the dock's "+" open the
// add-frame dialog over the canvas, keys typed go to its address field, and Ctrl+V on the
// canvas turns a copied picture into an image frame.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/WebPageTabPanel.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AddFrameWindowTest : public test::ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        if (ready()) openProject("Adding", {});
    }
    bool focusIn(Gtk::Widget& widget) {
        for (Gtk::Widget* w = controller->window().get_focus(); w; w = w->get_parent()) {
            if (w == &widget) return true;
        }
        return false;
    }

};

} // namespace

TEST_F(AddFrameWindowTest, TheFKeyOpensTheDialogAndTypedAddressesBecomeFrames) {
    canvas().grab_focus();
    input->key(XK_f);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().isAddFrameModalPresented(); }));
    auto& web = dynamic_cast<WebPageTabPanel&>(canvas().addFrameModal()->webPanel());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return focusIn(web.urlField()); }));
    // Letters the window would take as tool keys (f, p, v) go to the field while it edits.
    for (char c : std::string("localhost")) input->key(static_cast<unsigned long>(c));
    input->key(XK_colon, {XK_Shift_L});
    for (char c : std::string("5173/app")) input->key(static_cast<unsigned long>(c));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return web.urlField().get_text().raw() == "localhost:5173/app"; }))
        << web.urlField().get_text();
    EXPECT_TRUE(canvas().isModalPresented());
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "add-frame-in-window.png"));
    input->key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 1; }));
    EXPECT_EQ(store().frames().front().url, "http://localhost:5173/app");
    EXPECT_FALSE(canvas().isAddFrameModalPresented());

    // The dock's "+" opens it again; Escape closes it.
    DockButton* add = canvas().dock().button(DockView::Action::add);
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return add->get_mapped() && add->get_width() > 0; }));
    input->click(*add, add->get_width() / 2.0, add->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().isAddFrameModalPresented(); }));
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().isAddFrameModalPresented(); }));
    EXPECT_EQ(store().frames().size(), 1u);
}

TEST_F(AddFrameWindowTest, CtrlVOnTheCanvasPastesACopiedPictureAsAFrame) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 320, 240);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    GdkTexture* texture = gdk_texture_new_for_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    canvas().get_clipboard()->set_texture(Glib::wrap(texture));
    canvas().grab_focus();
    input->key(XK_v, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frames().size() == 1; }, 30s));
    EXPECT_EQ(store().frames().front().label, "Pasted image");
    EXPECT_EQ(store().frames().front().w, 320);
    EXPECT_EQ(store().frames().front().h, 240);
    EXPECT_EQ(document->undoManager().undoActionName(), "Add Image");
}
