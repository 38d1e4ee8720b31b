// Quitting never loses an edit: the application object itself, on a bus of the test's own,
// opens a project, renames it and is ended at once, in each way an application ends: the Quit
// action (Ctrl+Q), SIGTERM, SIGINT, the session manager's end of the session, and closing the
// project's window. The new name must be on disk, although the autosave delay (2 s) never ran.

#include "app/Application.hpp"
#include "app/Startup.hpp"
#include "model/DocumentPackage.hpp"
#include "model/ProjectStorage.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/FileWrapper.hpp"
#include "platform/ui/Sheets.hpp"
#include "window/DocumentWindowController.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"

#include <gio/gio.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// A stand-in for the desktop's session manager (org.gnome.SessionManager), served from a
// thread of its own: GTK registers with it synchronously from the main thread.
class FakeSessionManager {
public:
    // Returns only after the new thread has set ready, so loop_ and connection_, written by that
    // thread, hold their values before another method reads them. The wait also keeps the local
    // flag alive, which the thread refers to by reference.
    explicit FakeSessionManager(const std::string& address) {
        std::atomic<bool> ready = false;
        thread_ = std::thread([this, address, &ready] {
            // GDBus delivers method calls to the context that was the thread's default when the
            // object was registered. Without a context pushed here, calls would go to the main
            // thread's context, and that thread is blocked while GTK waits for the reply to its
            // registration.
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            loop_ = g_main_loop_new(context, FALSE);
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            // The objects are exported before the name is requested, so a client that sees the
            // name on the bus finds both paths answering.
            registerObjects();
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.gnome.SessionManager", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
            // Set once the name request has returned: a test that goes on from the constructor can
            // start an application at once, and it finds the manager.
            ready = true;
            // Serves calls until the destructor quits the loop; the lines after it release what
            // this thread made, in the reverse order.
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            g_object_unref(connection_);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        while (!ready) std::this_thread::yield();
    }
    ~FakeSessionManager() {
        // The loop is quit from outside before the join, since the thread leaves g_main_loop_run
        // for no other reason and the join would otherwise wait for ever.
        g_main_loop_quit(loop_);
        thread_.join();
    }

    bool registered() const { return registered_; }
    // Emitted on the client object GTK was given (any thread may emit).
    void emit(const char* signal) {
        // With no destination named, the signal goes to whoever subscribed on the bus. The
        // arguments must match the interface description: "Stop" carries none, while the query and
        // end signals carry one unsigned number, here 0.
        g_dbus_connection_emit_signal(connection_, nullptr, clientPath, "org.gnome.SessionManager.ClientPrivate", signal,
                                      std::string(signal) == "Stop" ? nullptr : g_variant_new("(u)", 0u), nullptr);
        // Waits until the signal has been written to the bus, so a timer that a caller starts
        // afterwards counts from a signal already sent.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    // This one path is exported, handed out as the reply to RegisterClient and used as the source
    // of the signals. The three must agree, or GTK would listen on an object that never speaks.
    static constexpr const char* clientPath = "/org/gnome/SessionManager/Client1";

    void registerObjects() {
        static const char* managerXML =
            "<node><interface name='org.gnome.SessionManager'>"
            "<method name='RegisterClient'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='o' direction='out'/></method>"
            "<method name='UnregisterClient'><arg type='o' direction='in'/></method>"
            "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='u' direction='out'/></method>"
            "<method name='Uninhibit'><arg type='u' direction='in'/></method>"
            "<method name='IsInhibited'><arg type='u' direction='in'/><arg type='b' direction='out'/></method>"
            "</interface></node>";
        static const char* clientXML =
            "<node><interface name='org.gnome.SessionManager.ClientPrivate'>"
            "<method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/></method>"
            "<signal name='QueryEndSession'><arg type='u'/></signal>"
            "<signal name='EndSession'><arg type='u'/></signal>"
            "<signal name='CancelEndSession'/><signal name='Stop'/>"
            "</interface></node>";
        // One handler serves both interfaces and tells calls apart by method name alone, which
        // works because no method name occurs in both. It runs on the manager's own thread.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeSessionManager*>(data);
                const std::string name = method;
                if (name == "RegisterClient") {
                    // Written on the manager's thread and read by the test on the main thread,
                    // hence the atomic.
                    self->registered_ = true;
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", clientPath));
                } else if (name == "Inhibit") {
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
                } else if (name == "IsInhibited") {
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
                } else {
                    // The remaining methods declare no result, so an empty reply completes them.
                    // Leaving a call unanswered would keep a synchronous caller waiting until its
                    // timeout.
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            nullptr, nullptr, {}};
        // Each description holds exactly one interface, so interfaces[0] is the whole of it.
        // Passing this as user data is what lets the handler find the object again.
        for (auto [xml, path] : {std::pair{managerXML, "/org/gnome/SessionManager"}, std::pair{clientXML, clientPath}}) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            g_dbus_connection_register_object(connection_, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
            // The registration keeps its own reference to the interface description, so the parsed
            // tree can be released here.
            g_dbus_node_info_unref(info);
        }
    }

    // Started in the constructor's body rather than its initializer list, when the members
    // declared below it already have their initial values.
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::atomic<bool> registered_ = false;
};

// The ways differ in when the disk is checked: sessionQueryThenQuit and lastWindowClosed also read
// the file while the application is still running, the others only after it has ended.
enum class QuitWay { quitAction, sigterm, sigint, sessionEnd, sessionQueryThenQuit, lastWindowClosed };

// Supplies the last part of each test's name. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique.
std::string wayName(const ::testing::TestParamInfo<QuitWay>& info) {
    switch (info.param) {
    case QuitWay::quitAction: return "QuitAction";
    case QuitWay::sigterm: return "SIGTERM";
    case QuitWay::sigint: return "SIGINT";
    case QuitWay::sessionEnd: return "SessionEnd";
    case QuitWay::sessionQueryThenQuit: return "SessionQueryEnd";
    case QuitWay::lastWindowClosed: return "ProjectWindowClosed";
    }
    return "Unknown";
}

// Reads the file afresh on each call, so it reports what is on disk and not what the document
// holds in memory. A file that cannot be decoded gives a text equal to neither "Before" nor
// "After", so a damaged file fails either comparison.
std::string savedName(const fs::path& project) {
    auto payload = DocumentPayload::decode(test::readFile(project / "document.json"));
    return payload.ok() ? payload.value().name : "<unreadable>";
}

// Gives each test a private bus, a session manager on it and a project on disk named "Before".
// Both the parameterized tests and the failed-save test build on it.
class QuitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        // A bus of the test's own: no other instance can answer for the application id, and
        // the fake session manager lives there.
        const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        // Starting the test bus removes DISPLAY from the environment, and GTK needs it to open a
        // window. The value was copied into a string beforehand because a pointer from getenv need
        // not survive that change.
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        // Must follow the start of the bus, whose address it needs, and come before the test
        // creates the application, which looks for a session manager as it starts.
        sessionManager_ = std::make_unique<FakeSessionManager>(g_test_dbus_get_bus_address(bus_));

        installDocumentMachinery();

        project_ = ProjectStorage::projectsDirectory() / "Quit Test.vantora";
        auto payload = DocumentPayload::empty();
        payload.name = "Before";
        auto wrapper = DocumentPackage::wrapper(payload, nullptr);
        ASSERT_TRUE(wrapper.ok());
        ASSERT_TRUE(wrapper.value()->write(project_));
        // Fixes the starting point: a later "After" can then only come from the edit made in the
        // test.
        ASSERT_EQ(savedName(project_), "Before");
    }
    void TearDown() override {
        // The manager goes first, while the bus it is connected to is still running.
        sessionManager_.reset();
        if (bus_) {
            // The application's connection outlives it (GTK keeps a reference), so the bus is
            // stopped without waiting for that connection to go (g_test_dbus_down would wait
            // 30 s), and its end must not end this process.
            if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                // g_bus_get_sync returns the process-wide shared connection, so the flag set
                // through this reference also holds for the one the application used.
                g_dbus_connection_set_exit_on_close(connection, FALSE);
                g_object_unref(connection);
            }
            g_test_dbus_stop(bus_);
            // Not unreferenced: finalizing it would wait for the connection after all.
        }
    }

    // Declared first because the initializer of sheets_ calls it; members are initialized in the
    // order of their declaration.
    test::AppEnvironment env_;
    ScriptedSheets& sheets_ = env_.useScriptedSheets();
    GTestDBus* bus_ = nullptr;
    std::unique_ptr<FakeSessionManager> sessionManager_;
    fs::path project_;
};

class QuitWritesEdits : public QuitFixture, public ::testing::WithParamInterface<QuitWay> {
protected:
    // Runs one whole life of the application. The edit is called inside the main loop with the
    // opened document, immediately before the end that the parameter names.
    void endAfter(const std::function<void(VantoraDocument&)>& edit);
};

} // namespace

// Opens the project in the application, makes `edit`, and ends the application the way the
// test names; the name "After" must be on disk.
void QuitWritesEdits::endAfter(const std::function<void(VantoraDocument&)>& edit) {
    auto app = Application::create();
    std::string nameOnDiskBeforeQuit;
    bool edited = false;
    app->signal_activate().connect(
        [&] {
            // Puts the opening off to a later turn of the main loop, so activation has finished
            // before the document is opened and the quit is requested. The lambdas may refer to
            // locals of this function, since run() below does not return before the application
            // ends.
            Glib::signal_idle().connect_once([&] {
                DocumentController::shared().openDocument(
                    project_, true, [&](std::shared_ptr<Document> document, bool, std::optional<DocumentError> error) {
                        ASSERT_FALSE(error) << error->description;
                        auto project = std::static_pointer_cast<VantoraDocument>(document);
                        edit(*project);
                        // Checked after the run, which tells a run that ended before making the
                        // edit from one that made it and lost it.
                        edited = true;
                        // Without this check a save made at the moment of the edit would let the
                        // test pass, although the ending had written nothing.
                        ASSERT_EQ(savedName(project_), "Before") << "the autosave is still pending";
                        switch (GetParam()) {
                        case QuitWay::quitAction: app->activate_action("quit"); break;
                        // The default action of both signals would kill the test process on the
                        // spot, so reaching the checks after run() already shows that the
                        // application handles them.
                        case QuitWay::sigterm: ::raise(SIGTERM); break;
                        case QuitWay::sigint: ::raise(SIGINT); break;
                        case QuitWay::sessionEnd: sessionManager_->emit("EndSession"); break;
                        case QuitWay::sessionQueryThenQuit:
                            // The file is read 500 ms later and before "Stop" is sent. As 500 ms
                            // is well below the 2 s autosave delay, an "After" found there was
                            // written in answer to the question.
                            sessionManager_->emit("QueryEndSession");
                            // The question alone writes the documents; the session then ends.
                            Glib::signal_timeout().connect_once(
                                [&] {
                                    nameOnDiskBeforeQuit = savedName(project_);
                                    sessionManager_->emit("Stop");
                                },
                                500);
                            break;
                        case QuitWay::lastWindowClosed: {
                            auto* controller = document->windowControllers().front().get();
                            // Quit follows only 200 ms later, after the name has been read. The
                            // value read therefore comes from closing the window: neither the quit
                            // nor the 2 s autosave can have written it yet.
                            controller->close();
                            Glib::signal_timeout().connect_once(
                                [&] {
                                    nameOnDiskBeforeQuit = savedName(project_);
                                    app->activate_action("quit");
                                },
                                200);
                            break;
                        }
                        }
                    });
            });
        },
        true);
    // run() takes pointers to writable characters, which a string literal does not give, and the
    // argument list ends with a null pointer.
    char arg0[] = "vantora";
    char* argv[] = {arg0, nullptr};
    // Blocks until the application has ended in the way under test; what follows looks at the
    // result from outside.
    const int status = app->run(1, argv);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(edited);
    // In these two ways the end arrives as a signal on the client object, so an application that
    // never registered would not have been told of it.
    if (GetParam() == QuitWay::sessionEnd || GetParam() == QuitWay::sessionQueryThenQuit) {
        EXPECT_TRUE(sessionManager_->registered()) << "the application registers with the session manager";
    }
    // The variable is filled in these two ways alone; in the other four it stays empty and means
    // nothing.
    if (GetParam() == QuitWay::sessionQueryThenQuit || GetParam() == QuitWay::lastWindowClosed) {
        EXPECT_EQ(nameOnDiskBeforeQuit, "After") << "written before the application ended";
    }
    EXPECT_EQ(savedName(project_), "After");
    EXPECT_TRUE(sheets_.requests().empty()) << "no alert: nothing failed";
}

// Here the new name has already reached the document, and what the ending must add is the write.
TEST_P(QuitWritesEdits, AnEditMadeJustBeforeTheEndIsOnDisk) {
    endAfter([](VantoraDocument& project) { project.setName("After"); });  // what the title field does on Return
}

// Here the name is still only text in the field, so the ending must first take it over into the
// document and then write it.
TEST_P(QuitWritesEdits, ANameStillBeingTypedInTheTitleFieldIsOnDisk) {
    endAfter([](VantoraDocument& project) {
        auto* controller = dynamic_cast<DocumentWindowController*>(project.windowControllers().front().get());
        ASSERT_NE(controller, nullptr);
        controller->beginTitleEdit();
        controller->titleField().set_text("After");  // typed, neither Return nor Tab yet
        // Confirms that setting the text did not itself commit the edit, which would turn this
        // test into a repeat of the previous one.
        ASSERT_TRUE(controller->isEditingTitle());
    });
}

// Two tests times six ways make twelve runs, each with a fresh fixture and so its own bus and
// project.
INSTANTIATE_TEST_SUITE_P(EachWayOfEnding, QuitWritesEdits,
                         ::testing::Values(QuitWay::quitAction, QuitWay::sigterm, QuitWay::sigint, QuitWay::sessionEnd,
                                           QuitWay::sessionQueryThenQuit, QuitWay::lastWindowClosed),
                         wayName);

TEST_F(QuitFixture, AFailedSaveOnQuitIsShownAndTheUserMayStay) {
    auto app = Application::create();
    bool stillRunningAfterCancel = false;
    app->signal_activate().connect(
        [&] {
            Glib::signal_idle().connect_once([&] {
                DocumentController::shared().openDocument(
                    project_, true, [&](std::shared_ptr<Document> document, bool, std::optional<DocumentError>) {
                        std::static_pointer_cast<VantoraDocument>(document)->setName("After");
                        // Set after the document was opened and edited, so the first write to meet
                        // the fault is the one that quitting makes.
                        FileWrapper::setWriteFaultAfterForTesting(0);  // every write fails
                        app->activate_action("quit");
                        // The alert is already waiting when activate_action returns, so it can be
                        // answered in the same callback without another turn of the main loop.
                        ASSERT_EQ(sheets_.pendingCount(), 1u);
                        sheets_.answer(alertFirstButtonReturn);  // Cancel
                        // The fault is lifted before the second quit; otherwise that one would
                        // raise an alert too, and no answer is prepared for it.
                        FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
                        // An idle callback runs only if the main loop is still turning, and that
                        // is the proof that Cancel kept the application alive.
                        Glib::signal_idle().connect_once([&] {
                            stillRunningAfterCancel = true;
                            app->activate_action("quit");  // the save now succeeds
                        });
                    });
            });
        },
        true);
    char arg0[] = "vantora";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    // Exactly one alert over both attempts: the first quit asked, the second saved and ended
    // without asking.
    ASSERT_EQ(sheets_.requests().size(), 1u);
    EXPECT_EQ(sheets_.requests()[0].spec.messageText, "Couldn't save before quitting");
    EXPECT_NE(sheets_.requests()[0].spec.informativeText.find("could not be saved"), std::string::npos);
    EXPECT_TRUE(stillRunningAfterCancel);
    EXPECT_EQ(savedName(project_), "After");
}
