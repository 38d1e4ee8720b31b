// A card and the project window's toolbar driven by the real pointer and keys, in a real project
// window over a project on disk: Ctrl+R after a click on a card's header or body reloads that
// card's page; the card toolbar's size presets, aspect lock and trash change the project's
// frames; the window toolbar's sidebar toggle, Flow / Library switch and settings gear act.

#include "agents/AppSettingsWindowController.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameToolbarView.hpp"
#include "model/VantoraDocument.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WidgetLookup.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace vantora;
using namespace std::chrono_literals;
using test::findNamed;
namespace fs = std::filesystem;

namespace {

class CardAndToolbarInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        input = std::make_unique<test::XInput>();
        ASSERT_TRUE(input->ok()) << "the X test extension is needed";
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
    }
    void TearDown() override {
        test::closeAllDocuments();
        test::drainMainLoop();
    }
    // Writes a project of `frames` at half scale and opens it in its window with the focus.
    bool open(const std::vector<FrameModel>& frames) {
        ViewportModel viewport;
        viewport.scale = 0.5;
        viewport.panX = 40;
        viewport.panY = 80;
        file = test::writeProject(tmp.path(), "Cards.vantora", test::payload(frames, {}, {}, "Cards", viewport));
        opened = test::openProjectWindow(file, {}, input.get());
        return static_cast<bool>(opened);
    }
    DocumentWindowController& window() { return *opened.controller; }
    CanvasHost& canvas() { return window().canvasHost(); }
    WorkspaceStore& store() { return opened.document->workspace(); }
    FrameCardView* card(const std::string& id) { return canvas().bridge().frameManager().card(id); }
    std::optional<FrameModel> frame(const std::string& id) { return store().frame(id); }

    void clickMiddle(Gtk::Widget& widget) {
        ASSERT_TRUE(test::runMainLoopUntil([&] { return widget.get_mapped() && widget.get_width() > 0; }))
            << widget.get_name();
        input->click(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
    }
    // Clicks the header of card `id` (selecting it) and waits for its toolbar.
    FrameToolbarView* selectByHeader(const std::string& id) {
        FrameCardView* c = card(id);
        EXPECT_NE(c, nullptr) << id;
        if (!c) return nullptr;
        clickMiddle(c->header());
        const bool shown = test::runMainLoopUntil([&] {
            return canvas().selection().frameIDs() == std::vector<std::string>{id} && c->hasToolbar() &&
                   c->toolbar().get_mapped() && c->chromeHost().get_opacity() > 0.99;
        });
        EXPECT_TRUE(shown) << "a click on the header selects " << id << " and shows its toolbar";
        return shown ? &c->toolbar() : nullptr;
    }

    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    std::unique_ptr<test::XInput> input;
    fs::path file;
    test::OpenedProject opened;
};

} // namespace

// Ctrl+R after a click on a card's header, and after one on its body, loads that card's page
// again (the server sees one more request for it and none for its neighbour).
TEST_F(CardAndToolbarInputTest, CtrlRReloadsTheCardLastClickedOnItsHeaderOrBody) {
    std::map<std::string, int> requests;
    test::FixtureServer server([&](const std::string& path) {
        ++requests[path];
        return test::FixtureServer::Response{200, "text/html; charset=utf-8",
                                             "<!doctype html><html><body style='margin:0;background:#e0f0ff'>" + path +
                                                 "</body></html>"};
    });
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(open({test::webFrame("a", server.url("/a"), 0, 0, 800, 600),
                      test::webFrame("b", server.url("/b"), 900, 0, 800, 600)}));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return requests["/a"] == 1 && requests["/b"] == 1; }, 40s))
        << "both pages load once";

    struct Case {
        const char* where;
        std::function<Gtk::Widget&(FrameCardView&)> part;
    };
    for (const Case& c : {Case{"header", [](FrameCardView& v) -> Gtk::Widget& { return v.header(); }},
                          Case{"body", [](FrameCardView& v) -> Gtk::Widget& { return v.container(); }}}) {
        SCOPED_TRACE(c.where);
        // Another card first, so that the click is what picks the card.
        canvas().setFrameSelection({"b"});
        FrameCardView* a = card("a");
        ASSERT_NE(a, nullptr);
        clickMiddle(c.part(*a));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().selection().primaryFrameID() == std::optional<std::string>("a"); }))
            << "the click selects the card";
        const int before = requests["/a"];
        input->key(XK_r, {XK_Control_L});
        EXPECT_TRUE(test::runMainLoopUntil([&] { return requests["/a"] == before + 1; }, 30s))
            << "Ctrl+R reloads the clicked card (" << requests["/a"] << " requests)";
        EXPECT_EQ(requests["/b"], 1) << "the other card stays as it is";
    }
}

// The card toolbar's presets size the frame in the project; with the aspect lock on, a width
// typed in the toolbar brings the height along (and Ctrl+R in that field reloads nothing); the
// trash deletes the frame.
TEST_F(CardAndToolbarInputTest, TheCardToolbarsPresetsLockAndTrashChangeTheProject) {
    env.cardsWithoutPages();
    ASSERT_TRUE(open({test::webFrame("a", "https://a.test", 0, 0, 1000, 500),
                      test::webFrame("b", "https://b.test", 1100, 0, 600, 400)}));
    FrameToolbarView* bar = selectByHeader("a");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(test::waitForRepaint(window().window()));
    EXPECT_TRUE(test::renderWidgetToPng(window().window(), test::renderOutputDir() / "card-toolbar.png"));

    struct Preset {
        const char* name;
        IconToggleButton& button;
        double width, height;
    };
    for (const Preset& p : {Preset{"mobile", bar->mobileButton(), 390, 844}, Preset{"desktop", bar->desktopButton(), 1280, 800}}) {
        clickMiddle(p.button);
        EXPECT_TRUE(test::runMainLoopUntil([&] {
            auto f = frame("a");
            return f && f->w == p.width && f->h == p.height;
        })) << p.name << " preset";
    }

    // The lock keeps the proportions of a typed width (1280 × 800 at 960 wide is 960 × 600).
    clickMiddle(bar->aspectLock());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar->aspectLock().isOn(); })) << "the lock turns on";
    clickMiddle(bar->widthField());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar->widthField().has_focus(); }));
    input->key(XK_a, {XK_Control_L});
    input->type("960");
    input->key(XK_Return);
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        auto f = frame("a");
        return f && f->w == 960 && f->h == 600;
    })) << "the height follows the width";
    EXPECT_EQ(store().frames().size(), 2u) << "Ctrl+A in the field selects its text, not the frames";

    // Ctrl+R typed in a text field is the field's: only the one pressed after a click on the
    // card's header reloads it (keys arrive in order, and a page-less card counts its loads).
    FrameCardView& a = *card("a");
    const int loads = a.loadCount();
    clickMiddle(bar->widthField());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar->widthField().has_focus(); }));
    input->key(XK_r, {XK_Control_L});
    clickMiddle(a.header());
    input->key(XK_r, {XK_Control_L});
    EXPECT_TRUE(test::runMainLoopUntil([&] { return a.loadCount() == loads + 1; })) << a.loadCount() - loads << " loads";
    EXPECT_EQ(store().frames().size(), 2u);

    // The trash deletes the frame at once, and only that one.
    clickMiddle(bar->closeButton());
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !frame("a"); })) << "the trash deletes the frame";
    ASSERT_EQ(store().frames().size(), 1u);
    EXPECT_EQ(store().frames().front().id, "b");
}

// The window toolbar: the sidebar button hides and shows the frames sidebar, Library and Flow
// switch the workspace, and the gear opens the settings window.
TEST_F(CardAndToolbarInputTest, TheWindowToolbarsSidebarToggleModesAndGearAct) {
    env.cardsWithoutPages();
    ASSERT_TRUE(open({test::webFrame("a", "https://a.test", 0, 0, 800, 600)}));
    Gtk::Widget& bar = window().toolbar();
    auto named = [&](const std::string& name) -> Gtk::Widget& {
        Gtk::Widget* found = findNamed(bar, name);
        EXPECT_NE(found, nullptr) << name;
        return found ? *found : bar;
    };
    DocumentSplitViewController& split = window().splitViewController();

    ASSERT_FALSE(split.isSidebarCollapsed());
    clickMiddle(named("toggleSidebar"));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return split.isSidebarCollapsed() && split.sidebarThickness() == 0; }))
        << "the sidebar hides";
    clickMiddle(named("toggleSidebar"));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !split.isSidebarCollapsed() && split.sidebarThickness() > 0; }))
        << "the sidebar shows again";

    clickMiddle(named("workspaceMode.library"));
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        return window().isLibraryShown() && window().componentCatalogue() && window().componentCatalogue()->isPresented();
    })) << "Library shows the catalogue";
    clickMiddle(named("workspaceMode.flow"));
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        return !window().isLibraryShown() && !(window().componentCatalogue() && window().componentCatalogue()->isPresented());
    })) << "Flow goes back to the canvas";

    clickMiddle(named("appSettings"));
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        Gtk::Window* settings = AppSettingsWindowController::shared().window();
        return settings && settings->get_mapped();
    })) << "the gear opens the settings window";
    if (Gtk::Window* settings = AppSettingsWindowController::shared().window()) settings->close();
}
