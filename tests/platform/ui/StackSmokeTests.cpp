// Proves the stack on a machine like CI's (root, no GPU, Xvfb): GTK windows appear, and a
// WebKit page allocated at its own size and drawn scaled through a transform loads from a
// loopback server, talks to the app through a document-start script, and snapshots at its
// logical size.

#include "platform/ui/ScaledChildHost.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <string>

using namespace vantora;

namespace {

} // namespace

// Presenting only asks for the window. It becomes mapped once the main loop has handled the
// display's events, so the test runs the loop until then.
TEST(StackSmoke, AGtkWindowAppears) {
    VANTORA_REQUIRE_DISPLAY();
    Gtk::Window window;
    window.set_title("Vantora Studio");
    window.set_default_size(320, 200);
    window.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    EXPECT_EQ(window.get_title(), "Vantora Studio");
    window.close();
}

TEST(StackSmoke, AScaledWebViewLoadsPostsMessagesAndSnapshotsAtItsLogicalSize) {
    VANTORA_REQUIRE_DISPLAY();
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><html><head><title>Smoke</title></head>"
        "<body style='margin:0;background:#3050f0'><h1>Hello</h1></body></html>"));

    auto* manager = webkit_user_content_manager_new();
    // The signal handler writes here through a raw pointer, so this string has to outlive the main
    // loop runs that can deliver a message.
    std::string received;
    // The signal detail, the registered handler name and the name used in the script must all be
    // vtFrame. Connecting before registering leaves no gap in which a message could arrive
    // unheard.
    g_signal_connect(manager, "script-message-received::vtFrame",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                         // Indent 0 gives JSON without spaces, which the search for
                         // "type":"vt-nav" below relies on. The returned string belongs to the
                         // caller, hence the g_free.
                         char* json = jsc_value_to_json(value, 0);
                         *static_cast<std::string*>(data) = json ? json : "";
                         g_free(json);
                     }),
                     &received);
    ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(manager, "vtFrame", nullptr));
    auto* script = webkit_user_script_new(
        "window.webkit.messageHandlers.vtFrame.postMessage({type: 'vt-nav', url: location.href});",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

    // The content manager can only be given while the view is constructed. The view then holds its
    // own reference, so the local one is dropped.
    auto* webView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_unref(manager);

    Gtk::Window window;
    window.set_default_size(400, 300);
    auto* host = Gtk::make_managed<ScaledChildHost>();
    host->setLogicalSize(1280, 800);
    host->setScale(0.1, 0.1);
    // Aligned to the start, the host keeps its own size of 128 by 80 (1280 × 0.1, 800 × 0.1)
    // instead of being stretched over the 400 by 300 window.
    host->set_halign(Gtk::Align::START);
    host->set_valign(Gtk::Align::START);
    host->setChild(webView);
    window.set_child(*host);
    window.present();

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView), server.url().c_str());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !received.empty(); }, std::chrono::seconds(30)))
        << "no message from the document-start script";
    EXPECT_NE(received.find("\"type\":\"vt-nav\""), std::string::npos) << received;
    EXPECT_NE(received.find(server.url()), std::string::npos) << received;

    EXPECT_EQ(gtk_widget_get_width(webView), 1280);
    EXPECT_EQ(gtk_widget_get_height(webView), 800);
    EXPECT_EQ(host->get_width(), 128);
    EXPECT_EQ(host->get_height(), 80);

    // The message leaves at document start, when the page may still be loading, so the snapshot
    // waits for the load to end.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(webView)); },
                                       std::chrono::seconds(30)));
    GdkTexture* texture = nullptr;
    bool done = false;
    // A lambda without captures is needed for the C callback, so the addresses of the two locals
    // travel through this struct.
    struct SnapshotResult {
        GdkTexture** texture;
        bool* done;
    } result{&texture, &done};
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(webView), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<SnapshotResult*>(data);
            GError* error = nullptr;
            *r->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
            // The failure is recorded without leaving the callback, so done is still set and the
            // wait below ends at once rather than after 30 seconds.
            if (error) {
                ADD_FAILURE() << "snapshot failed: " << error->message;
                g_error_free(error);
            }
            *r->done = true;
        },
        &result);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return done; }, std::chrono::seconds(30)));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(gdk_texture_get_width(texture), 1280);
    EXPECT_EQ(gdk_texture_get_height(texture), 800);
    g_object_unref(texture);
    window.close();
    test::drainMainLoop();
}
