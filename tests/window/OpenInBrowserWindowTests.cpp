// "Open in Browser" from the source row's menu in a real project window, on a desktop where no
// web browser is set up (the tests' scratch folders register none): the click is answered by an
// alert on the window that says so and shows the address, closed by its buttons.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasHost.hpp"
#include "frames/FrameURLPolicy.hpp"
#include "layers/FramesSidebar.hpp"
#include "layers/FramesSidebarRows.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WidgetLookup.hpp"

#include <X11/keysym.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

using namespace vantora;

namespace {

class OpenInBrowserWindowTest : public test::ProjectWindowTest {
protected:
    void TearDown() override {
        Pasteboard::setGeneral(nullptr);
        ProjectWindowTest::TearDown();
    }
    // Opens the source row's "…" menu with the pointer and clicks "Open in Browser".
    void chooseOpenInBrowser(FramesSidebar& sidebar) {
        // The row is made again when the map's entry changes (its check answering, say); a row
        // made under a resting pointer is not hovered until the pointer moves, as for a user.
        FramesSidebarSourceRow* source = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            source = sidebar.sourceRow();
            if (!source || !source->get_mapped()) return false;
            if (source->menuButton().get_mapped()) return true;
            input->moveTo(*source, 60, 14);
            input->moveTo(*source, 80, 12);
            return source->menuButton().get_mapped();
        }));
        Gtk::Button& button = source->menuButton();
        input->click(button, button.get_width() / 2.0, button.get_height() / 2.0);
        Gtk::Widget* item = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            return source->menu() && source->menu()->get_mapped() &&
                   (item = test::shownLabel(*source->menu(), "Open in Browser")) != nullptr;
        }));
        ASSERT_TRUE(test::waitForRepaint(*item));
        input->click(*item, item->get_width() / 2.0, item->get_height() / 2.0);
    }
};

} // namespace

TEST_F(OpenInBrowserWindowTest, WithoutABrowserAnAlertGivesTheAddressAndItsButtonsCloseIt) {
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("http");
    if (handler) g_object_unref(handler);
    ASSERT_FALSE(handler) << "a web browser is set up here; this test needs a desktop without one";
    Sheets::setShared(nullptr);  // the real alerts
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);

    openProject("Browsing", {test::webFrame("home", "http://127.0.0.1:9/", 0, 0, 640, 400)});
    ProjectMapSnapshot map;
    map.name = "site";
    map.baseURL = "http://127.0.0.1:9";
    ProjectRoute route;
    route.path = "/";
    route.frameID = "home";
    route.selected = true;
    map.routes.push_back(route);
    store().setProjectMap(map);
    FramesSidebar* sidebar = canvas().sidebar();
    ASSERT_NE(sidebar, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sidebar->sourceRow() != nullptr; }));
    Gtk::Window& window = controller->window();
    const auto expected = FrameURLPolicy::browserURL(map.effectiveWebSource().address);
    ASSERT_TRUE(expected);

    // Copy Address (the default button) copies and closes; OK only closes.
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "Copy Address" : "OK");
        pasteboard.contents.reset();
        chooseOpenInBrowser(*sidebar);
        ASSERT_TRUE(test::runMainLoopUntil([] { return !GtkSheets::openAlertWindows().empty(); }))
            << "Open in Browser did nothing";
        Gtk::Window& alert = *GtkSheets::openAlertWindows().back();
        EXPECT_EQ(alert.get_transient_for(), &window);
        auto* message = dynamic_cast<Gtk::Label*>(test::findNamed(alert, "alertMessage"));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->get_text().raw(), "No web browser is set up to open this address.");
        auto* address = dynamic_cast<Gtk::Label*>(test::findNamed(alert, "alertAddress"));
        ASSERT_TRUE(address);
        EXPECT_EQ(address->get_text().raw(), *expected);
        EXPECT_TRUE(address->get_selectable());
        ASSERT_TRUE(test::waitForRepaint(alert));
        if (copy) {
            EXPECT_TRUE(test::renderWidgetToPng(alert, test::renderOutputDir() / "open-in-browser-no-browser.png"));
        }
        auto* button = dynamic_cast<Gtk::Button*>(test::findNamed(alert, copy ? "alertButton0" : "alertButton1"));
        ASSERT_TRUE(button);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return button->get_mapped() && button->get_width() > 0; }));
        input->raiseWindow(alert);
        input->click(*button, button->get_width() / 2.0, button->get_height() / 2.0);
        ASSERT_TRUE(test::runMainLoopUntil([] { return GtkSheets::openAlertWindows().empty(); })) << "the button closes it";
        if (copy) {
            EXPECT_EQ(pasteboard.contents, expected);
        } else {
            EXPECT_FALSE(pasteboard.contents.has_value());
        }
    }
}
