// Frame commands: the rules of typed addresses, sizes and titles; the card's commands reaching
// the store; freezing a live page into a picture of itself and restoring it.

#include "model/VantoraDocument.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/FrameCommandRules.hpp"
#include "canvas/frames/FrameCommands.hpp"
#include "model/PagePresets.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "look/ToastView.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <cmath>
#include <limits>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;

TEST(FrameCommandRules, TypedAddressesGetASchemeAndOnlyLoopbackHostsGetPlainHttp) {
    const struct {
        const char* typed;
        // No value means there is nothing to load, either because the text is blank or because it
        // is refused.
        std::optional<std::string> loaded;
    } cases[] = {
        {"LocalHost:3000", "http://LocalHost:3000"},
        {"localhost", "http://localhost"},
        {"127.0.0.1:8080/app?x=1", "http://127.0.0.1:8080/app?x=1"},
        {"  example.com/path \n", "https://example.com/path"},
        {"HTTP://Example.com", "HTTP://Example.com"},
        {"https://a.test", "https://a.test"},
        {"localhost.evil.test", "https://localhost.evil.test"},
        {"127.0.0.1.evil.test/x", "https://127.0.0.1.evil.test/x"},
        {"localhost@evil.test", std::nullopt},
        {"localhostevil.test:80", "https://localhostevil.test:80"},
        {"evil.test/localhost", "https://evil.test/localhost"},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    // The quotes in the message make the blank and empty cases visible when one fails.
    for (const auto& c : cases) EXPECT_EQ(FrameCommandRules::navigationAddress(c.typed), c.loaded) << "\"" << c.typed << "\"";
}

TEST(FrameCommandRules, TypedAddressesThatAreNotWebPagesAreRefusedWithASentenceAndNotLoaded) {
    // The explicit length 9 keeps the zero byte inside the string: seven characters of "a.test/",
    // the zero and the x. Built from the bare literal, the string would end at the slash and be an
    // ordinary address. The last entry is refused for its length, 9007 characters.
    for (const std::string& typed : {std::string("javascript:alert(1)"), std::string("file:///etc/passwd"),
                                    std::string("data:text/html,x"), std::string("view-source:https://a.test"),
                                    std::string("localhost:@127.0.0.1:18791/x"), std::string("localhost:3000@evil.test"),
                                    std::string("a.test/\r\nx"), std::string("a.test/\0x", 9),
                                    "a.test/" + std::string(9000, 'x')}) {
        EXPECT_EQ(FrameCommandRules::navigationAddress(typed), std::nullopt) << typed.substr(0, 40);
        const auto refusal = FrameCommandRules::navigationRefusal(typed);
        ASSERT_TRUE(refusal) << typed.substr(0, 40);
        // The refusal is a text for the user, so it has to end as a sentence does.
        EXPECT_EQ(refusal->back(), '.') << *refusal;
    }
    // Blank text is in this list although it has no address to load: it is passed over without a
    // message. A caller therefore cannot take a missing refusal to mean that there is an address.
    for (const char* typed : {"localhost:3000", "example.com", "https://a.test/x?y=1", "  ", "[::1]:8080"}) {
        EXPECT_EQ(FrameCommandRules::navigationRefusal(typed), std::nullopt) << typed;
    }
}

TEST(FrameCommandRules, TypedSizesAreAtLeast200AndRoundedAndTitlesAreTrimmed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double w, h;
        Size committed;
    } cases[] = {
        {150, 120, {200, 200}}, {640.5, 480.4, {641, 480}}, {nan, nan, {200, 200}}, {-640.5, 199.5, {200, 200}},
        {1280, 800, {1280, 800}}, {inf, inf, {200, 200}}, {200.49, 200.5, {200, 201}},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameCommandRules::committedSize(c.w, c.h), c.committed) << c.w << " x " << c.h;
    EXPECT_EQ(PagePresets::named("mobile"), (Size{390, 844}));
    EXPECT_EQ(PagePresets::named("desktop"), (Size{1280, 800}));
    // An unknown preset name falls back to the desktop size instead of failing.
    EXPECT_EQ(PagePresets::named("anything"), (Size{1280, 800}));
    EXPECT_EQ(FrameCommandRules::committedTitle("  Home page \n"), "Home page");
    // A title of nothing but white space gives no value, which lets the caller keep the old title.
    EXPECT_EQ(FrameCommandRules::committedTitle(" \t\n"), std::nullopt);

    // Without a pixel size the context's own size is used, cut down to whole numbers and held to
    // at least 1: 0 by 812.7 gives 1 by 812, where rounding would give 813. Once a pixel size is
    // set it takes precedence.
    FrameCommandRules::SnapshotContext context;
    context.width = 0;
    context.height = 812.7;
    EXPECT_EQ(FrameCommandRules::snapshotPixelSize(context), (Size{1, 812}));
    context.pixelWidth = 2560;
    context.pixelHeight = 1600;
    EXPECT_EQ(FrameCommandRules::snapshotPixelSize(context), (Size{2560, 1600}));
}

namespace {

// The canvas is not made in SetUp, so that a test can first fill the store and prepare the
// environment; show() then makes the canvas and its window together.
class FrameCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        preferences = Defaults::inMemory();
        document = std::make_shared<VantoraDocument>();
    }
    // The order matters: the canvas is told to tear down while its window and document still
    // exist, the window goes before the canvas it has as its child, and the main loop runs last to
    // finish what was queued. The canvas is null when a test ended before show().
    void TearDown() override {
        if (canvas) canvas->tearDown();
        window.reset();
        canvas.reset();
        document.reset();
        test::drainMainLoop();
    }
    void show() {
        canvas = std::make_unique<CanvasHost>(document, *preferences);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1400, 1000);
        window->set_child(*canvas);
        window->present();
        // Presenting a window does not map it or give its child a size at once; that happens as
        // the main loop runs, so the helper waits for both.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return window->get_mapped() && canvas->get_width() > 0; }));
    }
    WorkspaceStore& store() { return document->workspace(); }
    // The messages of the toasts now on the canvas, in child order. The tests compare the whole
    // list, so a toast left over from an earlier step would show up as an extra entry.
    std::vector<std::string> toasts() {
        std::vector<std::string> messages;
        for (auto* child = canvas->get_first_child(); child; child = child->get_next_sibling()) {
            if (auto* toast = dynamic_cast<ToastView*>(child)) messages.push_back(toast->message());
        }
        return messages;
    }

    // Declared first, so it is made before the other members and destroyed after them.
    test::AppEnvironment env;
    std::unique_ptr<Defaults> preferences;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
};

} // namespace

TEST_F(FrameCommandsTest, TheCardsCommandsReachTheStore) {
    // Set before show(), which makes the cards.
    env.cardsWithoutPages();
    store().apply(test::payload({webFrame("a", "https://a.test", 0, 0, 800, 600), webFrame("b", "https://b.test", 900, 0)}));
    show();
    FrameCardView* card = canvas->bridge().frameManager().card("a");
    ASSERT_TRUE(card);

    // Navigating changes what the card loads and leaves the frame's stored address alone. The
    // blank address that follows leaves the card on its last page.
    canvas->frameCardDidEmit("a", FrameCardIntent::navigate("  LocalHost:3000 "));
    EXPECT_EQ(card->loadedURL(), "http://LocalHost:3000");
    EXPECT_EQ(store().frame("a")->url, "https://a.test") << "the stored address stays";
    canvas->frameCardDidEmit("a", FrameCardIntent::navigate("   "));
    EXPECT_EQ(card->loadedURL(), "http://LocalHost:3000");

    // These sizes pass through the rules tested above before they reach the store: 150 by 120 is
    // raised to 200 by 200.
    canvas->frameCardDidEmit("a", FrameCardIntent::sizeCommit(150, 120));
    EXPECT_EQ(store().frame("a")->w, 200);
    EXPECT_EQ(store().frame("a")->h, 200);
    canvas->frameCardDidEmit("a", FrameCardIntent::sizeCommit(640.5, 480.4));
    EXPECT_EQ(store().frame("a")->w, 641);
    EXPECT_EQ(store().frame("a")->h, 480);
    canvas->frameCardDidEmit("a", FrameCardIntent::sizePreset("mobile"));
    EXPECT_EQ(store().frame("a")->w, 390);
    EXPECT_EQ(store().frame("a")->h, 844);

    canvas->frameCardDidEmit("a", FrameCardIntent::titleCommit("  Checkout  "));
    EXPECT_EQ(store().frame("a")->label, "Checkout");
    // A blank title is dropped, so the earlier one stays.
    canvas->frameCardDidEmit("a", FrameCardIntent::titleCommit("   "));
    EXPECT_EQ(store().frame("a")->label, "Checkout");

    // Restoring a frame that was never frozen does nothing.
    canvas->frameCardDidEmit("a", FrameCardIntent::of(FrameCardIntent::Kind::restoreLive));
    EXPECT_FALSE(store().frame("a")->isImage);
    // Closing one frame is its own undo step.
    canvas->frameCardDidEmit("b", FrameCardIntent::of(FrameCardIntent::Kind::close));
    EXPECT_FALSE(store().frame("b"));
    EXPECT_EQ(document->undoManager().undoActionName(), "Delete Frame");
}

TEST_F(FrameCommandsTest, FreezingALivePageMakesAPictureOfItAndRestoringBringsThePageBack) {
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><html><body style='margin:0;background:#d23'><h1 style='color:white'>Live</h1></body></html>"));
    ASSERT_TRUE(server.listening());
    const std::string address = server.url("/");
    store().apply(test::payload({webFrame("live", address, 0, 0, 640, 400)}));
    show();
    WebKitWebView* view = canvas->bridge().frameManager().webView("live");
    ASSERT_TRUE(view);
    // Not loading is no proof by itself, since a view that has not started yet is not loading
    // either. The address must match as well, and it can be null until a load begins.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri && address == uri && !webkit_web_view_is_loading(view);
    }, 30s));

    // The capture runs on after this call returns. While it runs the frame is listed as in
    // progress, and that is what makes the second call show up as neither a second capture nor a
    // second toast.
    canvas->frameCommands().freezeAsSnapshot("live");
    canvas->frameCommands().freezeAsSnapshot("live");  // a second press while the first runs does nothing
    EXPECT_EQ(canvas->frameCommands().capturesInProgress().size(), 1u);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Capturing snapshot\u2026"}));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frame("live")->isImage; }, 30s));
    EXPECT_TRUE(canvas->frameCommands().capturesInProgress().empty());
    // A copy of the frame, because the pointers to its extras read below must stay valid while
    // they are checked.
    const FrameModel frozen = *store().frame("live");
    // The page's address is kept beside the picture, so that restoring has something to go back
    // to.
    const std::string* source = frozen.extras.at("snapshotSourceURL").asString();
    ASSERT_TRUE(source);
    EXPECT_EQ(*source, address);
    const std::string* picture = frozen.extras.at("imgUrl").asString();
    ASSERT_TRUE(picture);
    // The picture is held in the frame itself as a data address; the message prints its first 40
    // characters at most.
    EXPECT_TRUE(picture->starts_with("data:image/")) << picture->substr(0, 40);
    // The list has one entry: the new message has taken the place of the capturing one.
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Converted to snapshot"}));

    // Unlike freezing, restoring has written the store by the time the call returns, so no waiting
    // is needed here.
    canvas->frameCommands().restoreToLive("live");
    EXPECT_FALSE(store().frame("live")->isImage);
    EXPECT_EQ(store().frame("live")->url, address);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Restored live website"}));
}
