// Opening an address in the desktop's browser: a registered browser gets the address and no
// alert shows; without one the alert says so and offers the address.

#include "platform/ui/BrowserLauncher.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
    if (std::string(root.get_name()) == name) return &root;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = findByName(*child, name)) return found;
    }
    return nullptr;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// A browser registered for http in the user's folders (a script that writes down what it was
// given) is started with the address; nothing else shows. The folders are set before GTK or GIO
// first read them, so the test needs a process of its own (as CTest runs each test).
TEST(BrowserLauncher, ARegisteredBrowserGetsTheAddressAndNoAlertShows) {
    test::TemporaryFolder home;
    const fs::path data = home.path() / "data", config = home.path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path received = home.path() / "received.txt";
    const fs::path script = home.path() / "fake-browser";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << received.string() << ".part'\nmv '"
                          << received.string() << ".part' '" << received.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(data / "applications" / "vantora-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=vantora-test-browser.desktop\n"
           "x-scheme-handler/https=vantora-test-browser.desktop\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_EQ(fs::path(g_get_user_data_dir()), data) << "GLib read the user folders earlier in this process";
    VANTORA_REQUIRE_DISPLAY();
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("http");
    ASSERT_TRUE(handler) << "the test browser is not registered";
    g_object_unref(handler);

    Gtk::Window window;
    window.present();
    const std::string url = "http://127.0.0.1:5173/path?q=a&b=c";
    BrowserLauncher::open(&window, url);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(received); }, std::chrono::seconds(20)));
    EXPECT_EQ(readFile(received), url);
    test::runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(GtkSheets::openAlertWindows().empty());
    window.close();
}

// A browser that cannot be started: the window gets the alert with the sentence and the address
// (selectable, shown literally); Copy Address puts it on the clipboard, OK only closes.
TEST(BrowserLauncher, WithoutABrowserTheAlertShowsTheAddressToCopy) {
    VANTORA_REQUIRE_DISPLAY();
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    int launches = 0;
    BrowserLauncher::setLauncherForTesting([&](const std::string&, std::string& reason) {
        ++launches;
        reason = "no handler";
        return false;
    });
    Gtk::Window window;
    window.set_default_size(480, 320);
    window.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    const std::string url = "http://localhost:3000/<b>a</b>";
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "Copy Address" : "OK");
        pasteboard.contents.reset();
        BrowserLauncher::open(&window, url);
        EXPECT_EQ(launches, copy ? 1 : 2);
        ASSERT_TRUE(test::runMainLoopUntil([] { return !GtkSheets::openAlertWindows().empty(); }));
        Gtk::Window& alert = *GtkSheets::openAlertWindows().back();
        EXPECT_EQ(alert.get_transient_for(), &window) << "a sheet on the window";
        auto* message = dynamic_cast<Gtk::Label*>(findByName(alert, "alertMessage"));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->get_text().raw(), "No web browser is set up to open this address.");
        auto* address = dynamic_cast<Gtk::Label*>(findByName(alert, "alertAddress"));
        ASSERT_TRUE(address);
        EXPECT_EQ(address->get_text().raw(), url);
        EXPECT_TRUE(address->get_selectable());
        auto* button = dynamic_cast<Gtk::Button*>(findByName(alert, copy ? "alertButton0" : "alertButton1"));
        ASSERT_TRUE(button);
        button->activate();
        ASSERT_TRUE(test::runMainLoopUntil([] { return GtkSheets::openAlertWindows().empty(); }));
        if (copy) {
            EXPECT_EQ(pasteboard.contents, url);
        } else {
            EXPECT_FALSE(pasteboard.contents.has_value());
        }
    }
    BrowserLauncher::setLauncherForTesting({});
    Pasteboard::setGeneral(nullptr);
    window.close();
}
