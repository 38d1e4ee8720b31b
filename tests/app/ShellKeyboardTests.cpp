// What a new user does with the keyboard and the pointer around the project window and the start
// window, with real key and pointer events (the X server's test extension, on an X server of
// this test's own): Tab in the start window, Ctrl+Q from every window after a project was opened
// and closed, Escape and a click elsewhere while renaming, and Ctrl+Shift+I.

#include "app/AppDelegate.hpp"
#include "app/ProjectsListView.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "look/VTTheme.hpp"
#include "model/ProjectStorage.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "window/DocumentWindowController.hpp"
#include "DisplayTestSupport.hpp"

#include <gdk/x11/gdkx.h>
#include <X11/keysym.h>
#include <giomm/simpleaction.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Tests that type run on an X server of their own: CTest runs the display tests in parallel on
// one shared server, where another test's input would mix with theirs.
class PrivateDisplay {
public:
    static bool ensure() {
        static const bool ok = start();
        return ok;
    }

private:
    static bool start() {
        if (gdk_display_manager_get_default_display(gdk_display_manager_get())) return true;
        int fds[2];
        if (pipe(fds) != 0) return false;
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server dies with the test
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (poll(&wait, 1, 10000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        static const pid_t server = pid;
        std::atexit([] { kill(server, SIGTERM); });
        return true;
    }
};

// Real key and pointer events through the X server's test extension (loaded at run time).
class XInput {
public:
    XInput() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return;
        dpy_ = gdk_x11_display_get_xdisplay(display);
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_) return;
        motion_ = reinterpret_cast<MotionFn>(dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<ButtonFn>(dlsym(xtst_, "XTestFakeButtonEvent"));
        key_ = reinterpret_cast<KeyFn>(dlsym(xtst_, "XTestFakeKeyEvent"));
        keycode_ = reinterpret_cast<KeycodeFn>(dlsym(x11_, "XKeysymToKeycode"));
        flush_ = reinterpret_cast<FlushFn>(dlsym(x11_, "XFlush"));
        translate_ = reinterpret_cast<TranslateFn>(dlsym(x11_, "XTranslateCoordinates"));
        root_ = reinterpret_cast<RootFn>(dlsym(x11_, "XDefaultRootWindow"));
        focus_ = reinterpret_cast<FocusFn>(dlsym(x11_, "XSetInputFocus"));
        sync_ = reinterpret_cast<SyncFn>(dlsym(x11_, "XSync"));
    }
    ~XInput() {
        if (xtst_) dlclose(xtst_);
        if (x11_) dlclose(x11_);
    }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;
    bool ok() const {
        return dpy_ && motion_ && button_ && key_ && keycode_ && flush_ && translate_ && root_ && focus_ && sync_;
    }

    // Moves the pointer to a point of `widget` (widget coordinates).
    void moveTo(Gtk::Widget& widget, double x, double y) {
        GtkNative* native = gtk_widget_get_native(widget.gobj());
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
        ASSERT_TRUE(gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native), &in, &out));
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(native, &sx, &sy);
        const ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
        int rx = 0, ry = 0;
        ::Window child = 0;
        translate_(dpy_, xid, root_(dpy_), static_cast<int>(std::lround(out.x + sx)),
                   static_cast<int>(std::lround(out.y + sy)), &rx, &ry, &child);
        motion_(dpy_, -1, rx, ry, 0);
        flush_(dpy_);
        settle();
    }
    void click(Gtk::Widget& widget, double x, double y) {
        moveTo(widget, x, y);
        button(true);
        button(false);
    }
    void key(unsigned long keysym, std::initializer_list<unsigned long> modifiers = {}) {
        for (unsigned long m : modifiers) key_(dpy_, keycode_(dpy_, m), True, 0);
        key_(dpy_, keycode_(dpy_, keysym), True, 0);
        key_(dpy_, keycode_(dpy_, keysym), False, 0);
        for (unsigned long m : modifiers) key_(dpy_, keycode_(dpy_, m), False, 0);
        flush_(dpy_);
        settle();
    }
    void focusWindow(Gtk::Window& window) {
        GtkNative* native = GTK_NATIVE(window.gobj());
        focus_(dpy_, gdk_x11_surface_get_xid(gtk_native_get_surface(native)), 2 /* RevertToParent */, 0);
        flush_(dpy_);
        settle();
    }

private:
    void button(bool down) {
        button_(dpy_, 1, down ? True : False, 0);
        flush_(dpy_);
        settle();
    }
    // The server has handled the request (and sent its events); tests still wait for what they
    // expect, since a loaded machine lags.
    void settle() {
        sync_(dpy_, False);
        test::runMainLoopFor(30ms);
    }

    using MotionFn = int (*)(Display*, int, int, int, unsigned long);
    using ButtonFn = int (*)(Display*, unsigned, Bool, unsigned long);
    using KeyFn = int (*)(Display*, unsigned, Bool, unsigned long);
    using KeycodeFn = KeyCode (*)(Display*, KeySym);
    using FlushFn = int (*)(Display*);
    using TranslateFn = Bool (*)(Display*, ::Window, ::Window, int, int, int*, int*, ::Window*);
    using RootFn = ::Window (*)(Display*);
    using FocusFn = int (*)(Display*, ::Window, int, Time);
    using SyncFn = int (*)(Display*, Bool);
    Display* dpy_ = nullptr;
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    MotionFn motion_ = nullptr;
    ButtonFn button_ = nullptr;
    KeyFn key_ = nullptr;
    KeycodeFn keycode_ = nullptr;
    FlushFn flush_ = nullptr;
    TranslateFn translate_ = nullptr;
    RootFn root_ = nullptr;
    FocusFn focus_ = nullptr;
    SyncFn sync_ = nullptr;
};

// Whether GTK's inspector window is showing.
bool inspectorIsOpen() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GObject*>(g_list_model_get_item(toplevels, i));
        const bool inspector = std::string(G_OBJECT_TYPE_NAME(window)).find("Inspector") != std::string::npos &&
                               gtk_widget_get_visible(GTK_WIDGET(window));
        g_object_unref(window);
        if (inspector) return true;
    }
    return false;
}

// The title bar's close button (the one that runs "window.close").
Gtk::Widget* findCloseButton(Gtk::Widget& root) {
    if (GTK_IS_ACTIONABLE(root.gobj())) {
        const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(root.gobj()));
        if (action && std::string(action) == "window.close") return &root;
    }
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findCloseButton(*child)) return found;
    }
    return nullptr;
}

class ShellKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        input = std::make_unique<XInput>();
        ASSERT_TRUE(input->ok()) << "the X test extension is needed";
        CanvasHost::setWebViewFactoryForTesting([] { return std::unique_ptr<FrameWebView>(); });
        VTTheme::enforceApplication();
        setenv("VANTORA_PROJECTS_DIR", tmp.path().c_str(), 1);
        ProjectStorage::resetForTesting();
        Defaults::setStandardForTesting(Defaults::inMemory());
        DocumentController::setSharedForTesting(nullptr);
        DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
        VantoraDocument::setWindowControllerFactory([](VantoraDocument& document) -> std::shared_ptr<ProjectWindowControllerBase> {
            return std::make_shared<DocumentWindowController>(document);
        });
        Sheets::setShared(&sheets);
        // The application as the app sets it up: quitting is an action with Ctrl+Q.
        static Glib::RefPtr<Gtk::Application> shared = [] {
            auto created = Gtk::Application::create("app.morvaine.vantora.keyboardtests", Gio::Application::Flags::NON_UNIQUE);
            created->register_application();
            return created;
        }();
        app = shared;
        auto quit = Gio::SimpleAction::create("quit");
        quit->signal_activate().connect([this](const Glib::VariantBase&) { ++quits; });
        app->add_action(quit);
        app->set_accels_for_action("app.quit", {"<Control>q"});
    }
    void TearDown() override {
        for (const auto& document : std::vector(DocumentController::shared().documents())) document->close();
        test::drainMainLoop();
        delegate.reset();
        if (app) app->remove_action("quit");
        VantoraDocument::setWindowControllerFactory({});
        Sheets::setShared(nullptr);
        DocumentController::setSharedForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
        CanvasHost::setWebViewFactoryForTesting(std::nullopt);
        unsetenv("VANTORA_PROJECTS_DIR");
        ProjectStorage::resetForTesting();
        test::drainMainLoop();
    }

    void launch() {
        delegate = std::make_unique<AppDelegate>(*app);
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    }
    Gtk::Window& startWindow() { return delegate->startWindow()->window(); }
    bool startVisible() { return delegate->startWindow() && startWindow().get_visible(); }

    fs::path project(const std::string& file, const std::string& name) {
        return test::writeProject(tmp.path(), file, test::payload({test::webFrame("a", "https://a.test")}, {}, {}, name));
    }
    // Opens a project as the application does and waits until its window can take input.
    DocumentWindowController* openProject(const fs::path& file) {
        if (delegate) delegate->openFiles({file});
        else DocumentController::shared().openDocument(file, true, {});
        auto document = std::dynamic_pointer_cast<VantoraDocument>(DocumentController::shared().documentForURL(file));
        EXPECT_TRUE(document);
        if (!document) return nullptr;
        auto* controller = dynamic_cast<DocumentWindowController*>(document->windowControllers().at(0).get());
        EXPECT_TRUE(test::runMainLoopUntil([&] {
            return controller->window().get_mapped() && controller->canvasHost().get_width() > 0;
        }));
        input->focusWindow(controller->window());
        return controller;
    }

    test::TemporaryFolder tmp;
    ScriptedSheets sheets;
    std::unique_ptr<XInput> input;  // made once the display is up
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<AppDelegate> delegate;
    int quits = 0;
};

} // namespace

TEST_F(ShellKeyboardTest, TabNeverReachesTheHiddenDeleteButtonOfAProjectRow) {
    project("A.vantora", "Alpha");
    project("B.vantora", "Beta");
    launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startWindow().get_mapped(); }));
    auto& list = delegate->startWindow()->content().projectsList();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return list.rows().size() == 2 && list.rows()[0]->get_width() > 0; }));
    input->focusWindow(startWindow());
    // Twice round every focusable widget of the window.
    std::vector<std::string> reached;
    for (int i = 0; i < 12; ++i) {
        input->key(XK_Tab);
        auto* focus = startWindow().get_focus();
        reached.push_back(focus ? std::string(G_OBJECT_TYPE_NAME(focus->gobj())) : "none");
        EXPECT_EQ(dynamic_cast<DeleteIconButton*>(focus), nullptr) << "Tab " << i + 1 << " reached a hidden delete button";
    }
    EXPECT_TRUE(sheets.requests().empty());
    // A hovered row shows its button, and only then can it be reached and pressed.
    auto* row = list.rows()[0];
    row->setHovered(true);
    EXPECT_TRUE(row->deleteButton().get_focusable());
    row->setHovered(false);
    EXPECT_FALSE(row->deleteButton().get_focusable());
}

TEST_F(ShellKeyboardTest, AfterAProjectWasOpenedAndClosedCtrlQAndTheCloseButtonStillWorkFromEveryWindow) {
    const auto file = project("A.vantora", "Alpha");
    launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startWindow().get_mapped(); }));
    auto* controller = openProject(file);
    ASSERT_TRUE(controller);
    EXPECT_FALSE(startVisible());
    input->key(XK_q, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return quits == 1; })) << "Ctrl+Q in the project window";

    controller->window().close();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startVisible() && startWindow().get_mapped(); }));
    EXPECT_TRUE(DocumentController::shared().documents().empty());
    EXPECT_EQ(startWindow().get_application(), app) << "a window shown again belongs to the application again";
    input->focusWindow(startWindow());
    input->key(XK_q, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return quits == 2; })) << "Ctrl+Q in the start window shown again";

    // A window the application never added (an alert, a panel) gets the key as well.
    Gtk::Window other;
    other.set_title("Other");
    other.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return other.get_mapped(); }));
    EXPECT_EQ(other.get_application(), app);
    input->focusWindow(other);
    input->key(XK_q, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return quits == 3; })) << "Ctrl+Q in any other window";
    other.close();

    // No project open: closing the start window by its close button quits (no dock keeps the
    // application).
    Gtk::Widget* closeButton = findCloseButton(*startWindow().get_titlebar());
    ASSERT_NE(closeButton, nullptr);
    input->click(*closeButton, closeButton->get_width() / 2.0, closeButton->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return quits == 4; }));
}

TEST_F(ShellKeyboardTest, EscapeWhileRenamingKeepsTheOldNameAndAClickElsewhereCommits) {
    auto* controller = openProject(project("A.vantora", "Alpha"));
    ASSERT_TRUE(controller);
    auto& field = controller->titleField();
    auto document = std::dynamic_pointer_cast<VantoraDocument>(DocumentController::shared().documents().at(0));
    auto fieldHasFocus = [&] {
        auto* focus = controller->window().get_focus();
        return focus && (focus == &field || focus->is_ancestor(field));
    };

    controller->beginTitleEdit();
    ASSERT_TRUE(test::runMainLoopUntil(fieldHasFocus));
    input->key(XK_x);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field.get_text() == "x"; })) << "typing replaces the selected name";
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller->isEditingTitle(); }));
    EXPECT_EQ(std::string(field.get_text()), "Alpha");
    EXPECT_EQ(document->workspace().name(), "Alpha");
    EXPECT_FALSE(document->isDocumentEdited()) << "nothing was renamed";

    controller->beginTitleEdit();
    ASSERT_TRUE(test::runMainLoopUntil(fieldHasFocus));
    input->key(XK_b);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field.get_text() == "b"; }));
    auto& canvas = controller->canvasHost();
    input->click(canvas, canvas.get_width() * 0.6, canvas.get_height() * 0.6);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller->isEditingTitle(); })) << "a click elsewhere ends the edit";
    EXPECT_EQ(document->workspace().name(), "b");
    EXPECT_EQ(std::string(field.get_text()), "b");
    EXPECT_EQ(std::string(controller->window().get_title()), "b");
}

TEST_F(ShellKeyboardTest, CtrlShiftIShowsTheCommentsPanelAndNeverTheToolkitInspector) {
    launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startWindow().get_mapped(); }));
    input->focusWindow(startWindow());
    input->key(XK_i, {XK_Control_L, XK_Shift_L});
    input->key(XK_d, {XK_Control_L, XK_Shift_L});
    test::runMainLoopFor(200ms);  // nothing is to appear
    EXPECT_FALSE(inspectorIsOpen()) << "the start window";

    auto* controller = openProject(project("A.vantora", "Alpha"));
    ASSERT_TRUE(controller);
    auto& split = controller->splitViewController();
    ASSERT_TRUE(split.isCommentsCollapsed());
    input->key(XK_i, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !split.isCommentsCollapsed(); }));
    input->key(XK_i, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return split.isCommentsCollapsed(); }));
    EXPECT_FALSE(inspectorIsOpen()) << "the project window";
    EXPECT_EQ(std::string(controller->toolbar().get_name()), "vantora.document.toolbar");
}
