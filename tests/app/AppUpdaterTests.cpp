// The self-update hook, whose only visible behaviour is an alert.

#include "app/AppUpdater.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>

using namespace vantora;

namespace {

// A shown parent window for sheets.
struct ParentWindow {
    Gtk::Window window;
    Gtk::Label content{"project"};
    // Returns once the window is mapped, so a test can attach a sheet to it at once. The check is
    // an EXPECT because ASSERT macros return from the function, which a constructor does not
    // allow.
    ParentWindow() {
        window.set_default_size(480, 320);
        window.set_child(content);
        window.present();
        EXPECT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    }
    ~ParentWindow() { window.close(); }
};

// 44 characters are 11 groups of four; at three bytes each, less one for the single padding sign,
// that makes 32.
const std::string kValidKey = std::string(43, 'A') + "=";  // 32 bytes

// Tests flip canCheck to see whether the menu follows it, and read checks to see whether a request
// reached the controller.
struct FakeController final : UpdaterController {
    bool canCheck = true;
    int checks = 0;
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
};

} // namespace

TEST(Updater, ConfigurationRulesAreTestedInOrder) {
    // Each refused row differs from the valid one in a single field. The key lengths sit around
    // the limit: 42 letters and two signs give 31 bytes, 44 letters give 33, and 43 letters
    // without padding are no whole number of groups. The two-line key would have the right length
    // without its line break, and the foreign character is the "-" of the URL-safe alphabet.
    struct Case {
        const char* what;
        std::optional<std::string> feed;
        std::optional<std::string> key;
        bool configured;
    } cases[] = {
        {"valid", "https://updates.vantora.studio/feed.xml", kValidKey, true},
        {"no feed", std::nullopt, kValidKey, false},
        {"feed that is no address", "https://exa mple.com/feed", kValidKey, false},
        {"http feed", "http://updates.vantora.studio/feed.xml", kValidKey, false},
        {"scheme not exactly https", "HTTPS://updates.vantora.studio/feed.xml", kValidKey, false},
        {"feed without a host", "https:///feed.xml", kValidKey, false},
        {"relative feed", "feed.xml", kValidKey, false},
        {"no key", "https://updates.vantora.studio/feed.xml", std::nullopt, false},
        {"key of 31 bytes", "https://updates.vantora.studio/feed.xml", std::string(42, 'A') + "==", false},
        {"key of 33 bytes", "https://updates.vantora.studio/feed.xml", std::string(44, 'A'), false},
        {"key over two lines", "https://updates.vantora.studio/feed.xml",
         std::string(20, 'A') + "\n" + std::string(23, 'A') + "=", false},
        {"key with a foreign character", "https://updates.vantora.studio/feed.xml",
         std::string(42, 'A') + "-=", false},
        {"key without padding", "https://updates.vantora.studio/feed.xml", std::string(43, 'A'), false},
        {"empty key", "https://updates.vantora.studio/feed.xml", "", false},
    };
    for (const auto& c : cases) {
        // The rows share this one check, so the message names the row that failed.
        EXPECT_EQ(AppUpdater::isConfigured(UpdateConfiguration{c.feed, c.key}), c.configured) << c.what;
    }
}

TEST(Updater, StrictBase64CountsBytesAndRefusesAnythingLoose) {
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize(""), 0u);
    // A group of four characters holds three bytes, less one for each padding sign: 3, 2 and 1 in
    // these three lines.
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("TWFu"), 3u);
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("TWE="), 2u);
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("TQ=="), 1u);
    // Three characters are no full group, and in the next line a single letter carries only 6
    // bits, less than a byte.
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("TQ="), std::nullopt);
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("T==="), std::nullopt);
    // Padding may end the text but not stand before another group.
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("TQ==TWFu"), std::nullopt);
    // Many decoders skip white space; here a line break or a space makes the whole text invalid.
    // The underscore below belongs to the URL-safe alphabet, which is refused too.
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("TW\nFu"), std::nullopt);
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("TW Fu"), std::nullopt);
    EXPECT_EQ(AppUpdater::strictBase64DecodedSize("TW_u"), std::nullopt);
}

TEST(Updater, ConfigurationEntriesMustBeText) {
    // Entries are read independently: the number given as key is dropped while the feed beside it
    // is kept.
    auto read = UpdateConfiguration::fromInfo(
        R"({"VTUpdateFeedURL": "https://updates.vantora.studio/feed.xml", "VTUpdatePublicKey": 42})");
    EXPECT_EQ(read.feedURL, "https://updates.vantora.studio/feed.xml");
    EXPECT_FALSE(read.publicKey.has_value());
    // Text that is not JSON, or JSON whose root is not an object, gives absent entries rather than
    // an exception.
    EXPECT_FALSE(UpdateConfiguration::fromInfo("not json").feedURL.has_value());
    EXPECT_FALSE(UpdateConfiguration::fromInfo("[1, 2]").feedURL.has_value());
}

TEST(Updater, WithoutConfigurationTheMenuItemStaysEnabledAndExplainsEachTime) {
    ScriptedSheets sheets;
    int made = 0;
    // The http feed alone makes this configuration invalid, as the key is good. The factory counts
    // its calls to show that start() never asks for a controller.
    AppUpdater updater(UpdateConfiguration{"http://updates.vantora.studio/feed.xml", kValidKey}, [&] {
        ++made;
        return std::make_unique<FakeController>();
    });
    updater.setSheets(&sheets);
    updater.setKeyWindowProvider([]() -> Gtk::Window* { return nullptr; });
    updater.start();
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(updater.hasController());
    // Enabled although there is no controller, because choosing the item is how the user gets the
    // explanation.
    EXPECT_TRUE(updater.validateMenuItem());

    updater.checkForUpdates();
    // Nothing answers the first alert in between, so two requests show that an earlier one does
    // not suppress the next.
    updater.checkForUpdates();
    ASSERT_EQ(sheets.requests().size(), 2u);
    for (const auto& request : sheets.requests()) {
        EXPECT_EQ(request.kind, ScriptedSheets::Kind::modal);  // no key window
        EXPECT_EQ(request.spec.messageText, "Updates are not configured");
        EXPECT_EQ(request.spec.informativeText,
                  "This build does not include a valid update configuration. Download the latest release from "
                  "vantora.studio.");
        // An ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(request.spec.effectiveButtons().size(), 1u);
        EXPECT_EQ(request.spec.effectiveButtons().front().title, "OK");
    }
    EXPECT_TRUE(updater.validateMenuItem());
}

TEST(Updater, WithConfigurationStartMakesOneUpdaterThatTheMenuFollows) {
    ScriptedSheets sheets;
    int made = 0;
    FakeController* controller = nullptr;
    AppUpdater updater(UpdateConfiguration{"https://updates.vantora.studio/feed.xml", kValidKey}, [&] {
        ++made;
        auto fake = std::make_unique<FakeController>();
        // The updater takes ownership when the factory returns, so the test keeps a plain pointer,
        // valid only while `updater` lives.
        controller = fake.get();
        return fake;
    });
    updater.setSheets(&sheets);
    updater.start();
    // The second start() must keep the existing controller; a new one would raise `made` to 2.
    updater.start();
    EXPECT_EQ(made, 1);
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(updater.validateMenuItem());
    // The menu state is asked of the controller each time, so a change after start() shows at
    // once.
    controller->canCheck = false;
    EXPECT_FALSE(updater.validateMenuItem());
    // canCheck is still false here, yet the call is passed on: the updater leaves that decision to
    // the controller and shows no alert.
    updater.checkForUpdates();
    EXPECT_EQ(controller->checks, 1);
    EXPECT_TRUE(sheets.requests().empty());
}

TEST(Updater, TheSharedHookHasANullUpdaterThatCannotCheck) {
    NullUpdaterController null;
    EXPECT_FALSE(null.canCheckForUpdates());
    null.checkForUpdates();  // only logs
    // This build ships no update configuration.
    EXPECT_FALSE(AppUpdater::isConfigured(UpdateConfiguration::load()));
}

TEST(Updater, NotConfiguredAlertGoesOnTheKeyWindowAsASheet) {
    VANTORA_REQUIRE_DISPLAY();
    // Declared before the updater, so the window outlives the provider that refers to it.
    ParentWindow key;
    ScriptedSheets sheets;
    AppUpdater updater(UpdateConfiguration{}, [] { return std::make_unique<NullUpdaterController>(); });
    updater.setSheets(&sheets);
    updater.setKeyWindowProvider([&]() -> Gtk::Window* { return &key.window; });
    // start() was not called, so the alert depends on the configuration alone. With a key window
    // provided it becomes a sheet on that window instead of a modal alert.
    updater.checkForUpdates();
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::sheet);
    EXPECT_EQ(sheets.requests()[0].window, &key.window);
}
