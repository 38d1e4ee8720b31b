/*
 * Builds the project picker window and carries out its actions. The controller owns the window,
 * while the content view and its widgets are managed by GTK and reached through plain pointers.
 * Showing the window or making it active reloads the project list. New Project creates a document,
 * has it make its window controllers, shows the first one and only then hides the picker, so an
 * attempt that fails on the way leaves the picker on screen. Closing the window hides it too,
 * which lets the same controller show it again.
 */
#include "app/StartWindowController.hpp"

#include <gtkmm/application.h>
#include <gtkmm/popovermenubar.h>

#include "app/ProjectsListView.hpp"
#include "look/VTTheme.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/ui/BrowserLauncher.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <gdkmm/cursor.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/windowhandle.h>

namespace vantora {

namespace {

// The start window's own rules on top of the shared look.
constexpr const char* startCSS = R"CSS(
window.vt-start, .vt-start-content { background-color: @vt_bg; }
window.vt-start headerbar { background: transparent; box-shadow: none; border: none; min-height: 28px; }
.vt-start-title { font-family: monospace; font-size: 14px; font-weight: 500; color: @vt_text; }
.vt-start-section { font-family: monospace; font-size: 11px; font-weight: 600; color: @vt_text3; }
.vt-accent-button { background: @vt_accent; color: white; border-radius: 12px; border: none; box-shadow: none;
                    font-size: 13px; font-weight: 600; padding: 0 12px; }
.vt-accent-button:hover { background: @vt_accent; }
.vt-accent-button:active { background: alpha(@vt_accent, 0.85); }
.vt-site-link { background: transparent; border: none; box-shadow: none; font-family: monospace; font-size: 11px;
                color: @vt_text3; padding: 2px 6px; }
.vt-site-link:hover { color: @vt_text; text-decoration: underline; background: transparent; }
.vt-site-link label { text-decoration: inherit; }
.vt-project-row { min-height: 44px; border-radius: 12px; border: 1px solid @vt_border; background-color: @vt_bg2; }
.vt-project-row.hovered { border-color: @vt_border2; background-color: @vt_bg3; }
.vt-project-name { font-size: 13px; font-weight: 500; color: @vt_text; }
.vt-project-meta { font-family: monospace; font-size: 11px; color: @vt_text3; }
.vt-delete-button { min-width: 30px; min-height: 30px; padding: 0; border-radius: 8px; border: none; box-shadow: none;
                    background: transparent; color: @vt_text2; }
.vt-delete-button.hovered { background: rgba(255, 255, 255, 0.06); color: @vt_danger; }
.vt-projects-empty { font-family: monospace; font-size: 11px; color: @vt_text3; }
)CSS";

// The flag takes the result of the call, so rules that could not be added are tried again when the
// next controller is built, and rules that were added are not added twice.
void installStartCSS() {
    static bool installed = false;
    // After the application's own sheet, so the palette's @vt_ colours are defined.
    if (!installed) installed = StyleSheet::addToDefaultDisplay(startCSS, 1);
}

} // namespace

AccentButton::AccentButton(const Glib::ustring& title) : Gtk::Button(title) {
    add_css_class("vt-accent-button");
    set_has_frame(false);
}

SiteLinkButton::SiteLinkButton() : Gtk::Button(label) {
    add_css_class("vt-site-link");
    set_has_frame(false);
    set_cursor(Gdk::Cursor::create("pointer"));
}

// Stacks the header row, the section title, the list and the website link from top to bottom. The
// button handlers capture `this`, which holds because the buttons are children of this view.
StartContentView::StartContentView() : Gtk::Box(Gtk::Orientation::VERTICAL) {
    add_css_class("vt-start-content");
    set_margin_start(32);
    set_margin_end(32);

    // Header row: logo, title, New Project (logo top +36 in the window; the title bar takes 28).
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    header->set_margin_top(8);
    auto* logo = Gtk::make_managed<Gtk::Picture>();
    // Without a logo file the picture stays empty but keeps its requested 26 by 17 space, so the
    // title does not shift.
    if (auto path = Paths::rendererLogo()) logo->set_filename(path->string());
    logo->set_size_request(26, 17);
    logo->set_content_fit(Gtk::ContentFit::CONTAIN);
    logo->set_can_shrink(true);
    logo->set_valign(Gtk::Align::CENTER);
    header->append(*logo);
    auto* title = Gtk::make_managed<Gtk::Label>("vantora studio");
    title->add_css_class("vt-start-title");
    title->set_margin_start(10);
    // The title takes all the spare width, which pushes New Project to the right edge;
    // `set_xalign(0)` keeps its text beside the logo.
    title->set_hexpand(true);
    title->set_xalign(0);
    header->append(*title);
    newProjectButton_ = Gtk::make_managed<AccentButton>("New Project");
    newProjectButton_->set_name("newProjectButton");
    newProjectButton_->set_size_request(140, 32);
    newProjectButton_->set_valign(Gtk::Align::CENTER);
    newProjectButton_->signal_clicked().connect([this] { newProjectAction(); });
    header->append(*newProjectButton_);
    append(*header);

    auto* section = Gtk::make_managed<Gtk::Label>("Recent Projects");
    section->add_css_class("vt-start-section");
    section->set_xalign(0);
    section->set_margin_top(48 - 8);
    append(*section);

    projectsList_ = Gtk::make_managed<ProjectsListView>();
    projectsList_->set_name("projectsList");
    projectsList_->set_margin_top(10);
    // The list alone expands vertically, so it absorbs the remaining height and the link stays at
    // the bottom.
    projectsList_->set_vexpand(true);
    append(*projectsList_);

    auto* link = Gtk::make_managed<SiteLinkButton>();
    link->set_halign(Gtk::Align::CENTER);
    link->set_margin_top(16);
    link->set_margin_bottom(20);
    link->signal_clicked().connect([this] { openSite(); });
    append(*link);
}

// The root is looked up at the time of the click, because the view has no window yet while it is
// being constructed. The cast gives null when the root is not a window.
void StartContentView::openSite() {
    BrowserLauncher::open(dynamic_cast<Gtk::Window*>(get_root()), SiteLinkButton::homePage);
}

// Runs in a fixed order: create the document, make its window controllers, show the first window,
// hide the picker. Each step depends on the one before, and both early returns come before the
// hide.
void StartContentView::newProjectAction() {
    Log::doc().info("StartWindow: New Project clicked");
    auto document = DocumentController::shared().openUntitledDocument(false);
    if (!document) {
        const std::string reason = "A new project could not be made.";
        Log::doc().error("StartWindow: openUntitledDocumentAndDisplay failed — %{private}s", {reason});
        // Nothing waits for the answer, so the completion is empty; the alert only informs.
        Sheets::shared().runModal(AlertSpec::failure("Couldn't create a new project", {reason, ""}), [](AlertResponse) {});
        return;
    }
    Log::doc().info("StartWindow: created untitled document %{private}s", {document->displayName()});
    document->makeWindowControllers();
    Log::doc().info("after makeWindowControllers: %{public}s controller(s)",
                    {std::to_string(document->windowControllers().size())});
    const auto& controllers = document->windowControllers();
    // The list of controllers has to be checked before `front()`, which is undefined on an empty
    // vector.
    if (controllers.empty() || !controllers.front()->hasWindow()) {
        Log::doc().error("no window after makeWindowControllers");
        return;
    }
    controllers.front()->showWindow();
    // Hidden rather than closed, so the close handler does not run and the controller can present
    // the same window later.
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->set_visible(false);
}

// The styles go in first, then the title bar and the content, and the signals are connected last
// because the reload handler uses `content_`. The handler's captured `this` stays valid since the
// class cannot be copied and owns the window.
StartWindowController::StartWindowController() : window_(std::make_unique<Gtk::Window>()) {
    installStartCSS();
    Gtk::Window& w = *window_;
    w.set_title("Vantora Studio");
    w.set_default_size(720, 520);
    w.set_resizable(false);
    w.set_name("startWindow");
    w.add_css_class("vt-start");
    w.set_hide_on_close(true);  // closing only hides; the delegate keeps the controller
    auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
    bar->set_show_title_buttons(true);
    // Nothing is placed before the colon and the close button after it, so only closing is
    // offered, at the end of the bar.
    bar->set_decoration_layout(":close");
    auto* emptyTitle = Gtk::make_managed<Gtk::Label>("");
    // With no title widget of its own, a header bar shows the window's title; the empty label
    // suppresses that while the title remains set for the desktop.
    bar->set_title_widget(*emptyTitle);
    // The application's menu bar (MainMenu), when it has one.
    if (auto application = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
        if (auto menu = application->get_menubar()) {
            auto* menuBar = Gtk::make_managed<Gtk::PopoverMenuBar>(menu);
            menuBar->set_name("vantora.menuBar");
            bar->pack_start(*menuBar);
        }
    }
    w.set_titlebar(*bar);

    content_ = Gtk::make_managed<StartContentView>();
    auto* handle = Gtk::make_managed<Gtk::WindowHandle>();  // movable by its background
    handle->set_child(*content_);
    w.set_child(*handle);
    // Enter activates New Project when the focused widget does not use the key itself.
    w.set_default_widget(content_->newProjectButton());
    VTTheme::apply(w);

    // The list is rebuilt whenever the window becomes key.
    w.property_is_active().signal_changed().connect([this] {
        if (window_->is_active()) content_->projectsList().reload();
    });
    // The handler must run before GTK's default one, hence the final `false` argument: with
    // hide-on-close set, the default handler reports the request as handled, which ends the
    // emission before later handlers are reached.
    w.signal_close_request().connect(
        [] {
            Log::window().info("%{public}s", {didCloseNotification});
            // False lets the request go on to the default handler, which does the hiding; true
            // would leave the window open.
            return false;
        },
        false);
}

StartWindowController::~StartWindowController() = default;

// The explicit reload covers a window that is already active, where presenting changes no
// property. When presenting does activate the window, a second reload follows and replaces the
// first listing.
void StartWindowController::showWindow() {
    content_->projectsList().reload();
    window_->present();
}

// Hiding this way emits no close request, so `didCloseNotification` is not logged.
void StartWindowController::orderOut() { window_->set_visible(false); }

} // namespace vantora
