// The app while the keyring does not answer: a Secret Service stand-in on a private session bus
// of the test's own leaves every call unanswered (an unlock prompt that cannot show) or refuses
// it late. The window answers real input meanwhile, the feature that needs the key says what
// happened once the keyring refuses or the wait times out, and the connection store does not
// wait for the keyring to start. Each test is its own process, so the bus address is set before
// anything in the process connects.

#include "agents/AppSettingsWindowController.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "agents/ProviderKeyCard.hpp"
#include "agents/SettingsViewController.hpp"
#include "platform/ChildProcessWatchdog.hpp"
#include "platform/Keychain.hpp"
#include "support/ResultOf.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"
#include "AgentsTestSupport.hpp"
#include "ConnectorTestSupport.hpp"
#include "FakeSecretService.hpp"
#include "KeyringDaemon.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "platform/Defaults.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>

#include <X11/keysym.h>

#include <csignal>
#include <iostream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// The process's session bus connection (which libsecret shares) on the test's private bus; the
// test outlives that bus, so its closing must not end the process (GIO's default).
void connectToTheTestBus() {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

} // namespace

// The key card while the keyring hangs: the window opens at once and takes typing and clicks
// from the real pointer and keyboard; Save says it waits, and once the wait times out the card
// says the key was not saved. Nothing is ever written in clear.
TEST(KeyringStandIn, TheWindowAnswersRealInputWhileTheKeyringHangsAndSaysSoWhenTheWaitTimesOut) {
    ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    test::TemporaryFolder tmp;
    test::PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    connectToTheTestBus();
    test::FakeSecretService keyring(bus.address(), tmp.path(), {"hang"});
    ASSERT_TRUE(keyring.ready());

    test::AppEnvironment app;
    app.useAppTheme();
    KeychainHelper::setBackendForTesting(nullptr);  // the Secret Service: the stand-in
    VirtualClock clock;
    ScopedClock useClock(clock);
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";

    auto& controller = AppSettingsWindowController::shared();
    const auto opening = std::chrono::steady_clock::now();
    controller.present();  // asks the keyring whether each provider's key is saved
    EXPECT_LT(std::chrono::steady_clock::now() - opening, std::chrono::seconds(5)) << "the window waited for the keyring";
    auto& window = *controller.window();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    ASSERT_TRUE(test::waitForRepaint(window));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !keyring.calls().empty(); })) << "the keyring was asked";

    input.focusWindow(window);
    auto* card = controller.settingsViewController().keyCards().front();
    auto& field = card->field();
    const auto typing = std::chrono::steady_clock::now();
    input.click(field, 20, field.get_height() / 2);
    for (unsigned long keysym : {XK_g, XK_h, XK_p, XK_7}) input.key(keysym);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::string(field.get_text()) == "ghp7"; })) << std::string(field.get_text());
    EXPECT_LT(std::chrono::steady_clock::now() - typing, std::chrono::seconds(10));
    EXPECT_EQ(std::string(card->status().get_text()), "Unsaved key \u00b7 Save to keep it on this computer");

    auto& save = *card->buttons()[0];
    input.click(save, save.get_width() / 2, save.get_height() / 2);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card->isWaitingForKeyring(); }));
    EXPECT_EQ(std::string(card->status().get_text()), "Waiting for the keyring\u2026");
    EXPECT_FALSE(save.get_sensitive()) << "a second save waits for the first";
    ASSERT_TRUE(test::waitForRepaint(window));
    EXPECT_TRUE(test::renderWidgetToPng(window, test::renderOutputDir() / "settings-waiting-for-keyring.png"));
    // The window still takes typing while the save waits.
    input.click(field, 60, field.get_height() / 2);
    input.key(XK_End);
    input.key(XK_k);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::string(field.get_text()) == "ghp7k"; })) << std::string(field.get_text());

    clock.advance(KeychainHelper::replyTimeout);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !card->isWaitingForKeyring(); }));
    EXPECT_EQ(std::string(card->status().get_text()), "Could not save to the keyring. The previous key has been kept.");
    EXPECT_TRUE(save.get_sensitive());
    ASSERT_TRUE(test::waitForRepaint(window));
    EXPECT_TRUE(test::renderWidgetToPng(window, test::renderOutputDir() / "settings-keyring-timed-out.png"));
    EXPECT_EQ(std::string(field.get_text()), "ghp7k") << "the typed key is kept for another try";
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
        if (entry.is_regular_file()) EXPECT_EQ(test::readFile(entry.path()).find("ghp7"), std::string::npos) << entry.path();
    }
}

// Each operation of a keyring that never answers fails once the wait times out, with a status
// error that says so; one that refuses fails with the keyring's words.
TEST(KeyringStandIn, EveryOperationFailsWithAClearErrorWhenTheKeyringHangsOrRefuses) {
    test::TemporaryFolder tmp;
    test::PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    connectToTheTestBus();
    KeychainHelper::setBackendForTesting(nullptr);
    {
        test::FakeSecretService keyring(bus.address(), tmp.path(), {"hang"});
        ASSERT_TRUE(keyring.ready());
        VirtualClock clock;
        ScopedClock useClock(clock);
        std::optional<std::variant<std::string, KeychainError>> loaded;
        spawn(KeychainHelper::load("gh_token"), [&](auto value, std::exception_ptr) { loaded = std::move(value); });
        std::optional<std::optional<KeychainError>> saved;
        spawn(KeychainHelper::save("gh_token", "ghp_x"), [&](auto value, std::exception_ptr) { saved = std::move(value); });
        std::optional<std::optional<KeychainError>> removed;
        spawn(KeychainHelper::remove("gh_token"), [&](auto value, std::exception_ptr) { removed = std::move(value); });
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !keyring.calls().empty(); }));
        test::runMainLoopFor(std::chrono::milliseconds(300));
        EXPECT_FALSE(loaded || saved || removed) << "nothing answered yet";
        clock.advance(KeychainHelper::replyTimeout);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return loaded && saved && removed; }));
        const std::string because = "(the keyring did not answer within 60 seconds)";
        ASSERT_TRUE(std::holds_alternative<KeychainError>(*loaded));
        EXPECT_EQ(std::get<KeychainError>(*loaded).description(), "load failed: status 24 " + because);
        ASSERT_TRUE(saved->has_value());
        EXPECT_EQ((*saved)->description(), "save failed: status 24 " + because);
        ASSERT_TRUE(removed->has_value());
        EXPECT_EQ((*removed)->description(), "delete failed: status 24 " + because);
    }
    {
        test::FakeSecretService keyring(bus.address(), tmp.path(), {"refuse", "200"});
        ASSERT_TRUE(keyring.ready());
        auto failure = test::resultOf(KeychainHelper::save("gh_token", "ghp_x"));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, KeychainError::Kind::osStatus);
        std::cout << "refused: " << failure->description() << "\n";
        EXPECT_EQ(failure->description().find("ghp_x"), std::string::npos);
        auto present = test::resultOf(KeychainHelper::contains("gh_token"));
        EXPECT_TRUE(std::holds_alternative<KeychainError>(present));
    }
    KeychainHelper::setBackendForTesting(nullptr);
}

// The connection store at launch while the keyring hangs and then refuses: it is made at once
// (the saved record is read in the background), the managed connector is restored meanwhile,
// and the restore that cannot keep the connection says why and what to do.
TEST(KeyringStandIn, TheConnectionStoreStartsAndRestoresWithoutWaitingForTheKeyring) {
    test::ConnectorEnvironment environment;
    test::PrivateSessionBus bus(environment.tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    connectToTheTestBus();
    test::EnvOverride host("XCTestConfigurationFilePath", std::nullopt);
    ASSERT_FALSE(CodexConnectionStore::isTestHost());
    test::FakeSecretService keyring(bus.address(), environment.tmp.path(), {"refuse", "1500"});
    ASSERT_TRUE(keyring.ready());
    KeychainHelper::setBackendForTesting(nullptr);
    CodexConnectionStore::resetSharedForTesting();
    Defaults::standard().set(CodexConnectionStore::managedKey, true);

    const auto making = std::chrono::steady_clock::now();
    auto& store = CodexConnectionStore::shared();
    EXPECT_LT(std::chrono::steady_clock::now() - making, std::chrono::milliseconds(1000)) << "the store waited for the keyring";
    EXPECT_TRUE(store.isReadingSavedRecord());
    EXPECT_EQ(store.status(), "Not connected");
    store.restoreManagedConnection();
    EXPECT_EQ(store.status(), "Starting Codex connector\u2026");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store.isReadingSavedRecord(); }));
    EXPECT_EQ(store.connection(), std::nullopt) << "a refused read leaves nothing";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store.isChecking(); }, std::chrono::seconds(40))) << store.status();
    const std::string status = store.status();
    EXPECT_EQ(status.rfind("Could not reconnect Codex at launch: Could not save the connection in the keyring (", 0), 0u) << status;
    EXPECT_NE(status.find("). Make sure a keyring such as GNOME Keyring (package gnome-keyring) is running and unlocked, "
                          "then click Connect again. Click Connect to retry."),
              std::string::npos)
        << status;
    EXPECT_FALSE(store.isVerified());
    EXPECT_FALSE(CodexConnectorProcess::shared().isRunning()) << "the failed restore stopped its connector";
    EXPECT_NE(keyring.calls().find("OpenSession"), std::string::npos) << keyring.calls();
    CodexConnectionStore::resetSharedForTesting();
}
