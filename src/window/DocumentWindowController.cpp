#include "window/DocumentWindowController.hpp"
#include "model/DocumentPayload.hpp"

#include "canvas/CanvasHost.hpp"

#include "platform/ui/Tooltips.hpp"
#include "sources/ImageSpecItems.hpp"
#include "sources/PDFImportUI.hpp"

#include "agents/AppSettingsWindowController.hpp"
#include "look/ToastView.hpp"
#include "look/VTTheme.hpp"
#include "platform/Defaults.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/ui/Symbols.hpp"
#include "platform/ui/WindowIdentifier.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "window/LibraryWindowHost.hpp"
#include "project/ProjectMapController.hpp"
#include "window/ProjectMapWindowHost.hpp"
#include "review/OrvexReviewWindow.hpp"
#include "window/WindowCommands.hpp"
#include "window/WindowPlacement.hpp"
#include "window/WindowShortcuts.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/StyleSheet.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#include <giomm/application.h>
#include <giomm/listmodel.h>
#include <gtkmm/application.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/popovermenubar.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>

namespace vantora {

namespace {

constexpr const char* windowCSS = R"CSS(
window.vt-project headerbar { background: @vt_bg2; box-shadow: none; border-bottom: 1px solid @vt_border; min-height: 38px; }
window.vt-project paned > separator { background: @vt_border; min-width: 1px; }
.vt-title-field, .vt-title-field:focus-within { background: transparent; border: none; box-shadow: none; outline: none;
                   font-size: 13px; font-weight: 500; color: @vt_text; padding: 0; min-height: 24px; }
.vt-title-field text { color: @vt_text; }
.vt-logo-label { font-size: 12px; font-weight: 500; color: @vt_text2; }
.vt-workspace-modes button { padding: 2px 12px; min-height: 22px; }
.vt-workspace-modes button:checked { background: @vt_accent; color: white; }
)CSS";

void installWindowCSS() {
    static bool installed = false;
    if (!installed) installed = StyleSheet::addToDefaultDisplay(windowCSS, 1);
}

bool isMinimized(Gtk::Window& window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
    return surface && GDK_IS_TOPLEVEL(surface) && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

// A window length in whole pixels, never below `minimum`.
int windowLength(double value, int minimum) {
    if (!std::isfinite(value)) return minimum;
    return static_cast<int>(std::clamp(std::round(value), static_cast<double>(minimum), 100000.0));
}

void setSymbol(Gtk::Button& button, std::string_view symbol) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    Symbols::setImage(*image, symbol, 16);
    button.set_child(*image);
}

} // namespace

std::string DocumentWindowController::autosaveName(const VantoraDocument& document) {
    return WindowPlacement::autosaveName(document.fileURL());
}

DocumentWindowController::DocumentWindowController(VantoraDocument& document) {
    installWindowCSS();
    // Held weakly: the document owns its windows, never the other way round.
    if (auto shared = std::static_pointer_cast<VantoraDocument>(document.weak_from_this().lock())) boundDocument_ = shared;
    makeWindow(document);
    makeContent();
    makeReviewFeature();
    observeWindowState();
    configureLogoStack();
    logoStack_.set_visible(false);  // built, never shown
    connectCanvasCallbacks();

    // The window's keys, ahead of the focused page or field and of the toolkit's bindings.
    installShortcuts();
    // The window's own commands, which the menu bar and the application's accelerators reach; it
    // also sets the window's gate in front of the canvas's commands.
    commands_ = std::make_unique<WindowCommands>(*this);
    window_->insert_action_group(WindowCommands::actionPrefix, commands_->actions());
    // The canvas's commands, by name ("canvas.zoomInCanvas"), for the menu bar, the accelerators
    // and the window's keys.
    window_->insert_action_group(CanvasActions::prefix, canvasHost_->actions().group());

    // The dock is an overlay added after the logo stack, so it floats above it.
    configureDockPlacement();
    configureTitleField(boundDocument_.lock() ? boundDocument_.lock()->payload().name : document.payload().name);
    placeWindow(document);
    Log::doc().info("DocumentWindowController init — frame=%{public}s", {WindowPlacement::describe(placedFrame_)});
}

void DocumentWindowController::makeWindow(const VantoraDocument& document) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_name(windowAccessibilityIdentifier);
    WindowIdentifier::set(*window_, windowIdentifier);
    window_->add_css_class("vt-project");
    window_->add_css_class("vt-bg2");
    window_->set_title(document.displayName());
    window_->set_default_size(static_cast<int>(WindowPlacement::initialContentSize.width),
                              static_cast<int>(WindowPlacement::initialContentSize.height));
    window_->set_size_request(static_cast<int>(WindowPlacement::minimumSize.width),
                              static_cast<int>(WindowPlacement::minimumSize.height));
    window_->set_hide_on_close(true);
    // The header bar goes in before any content can realize the window (GTK refuses a title
    // bar on a realized window). Its buttons only act when pressed, so it may come early.
    buildToolbar();
    window_->set_titlebar(toolbar_);
}

// The split view is the window's content; the canvas is reached through it.
void DocumentWindowController::makeContent() {
    splitViewController_ = std::make_unique<DocumentSplitViewController>(boundDocument_, Defaults::standard());
    canvasHost_ = &splitViewController_->canvasHost();
    contentView_.set_name("documentContent");
    contentView_.set_child(splitViewController_->view());
    window_->set_child(contentView_);
}

// The review feature is made on first use, not with the window: its bar, popovers and icons,
// and the agent connection it reads, cost a big project's opening turn and most windows never
// use them. Until then the window only keeps the hooks that make it: a pair of frames selected
// (its bar shows for a pair), the comments panel's fix request and the sample project.
void DocumentWindowController::makeReviewFeature() {
    // The bar stands where it would had it been made now: above the canvas's own overlays and
    // below those shown over the canvas later (dialogs, the comment editor, toasts).
    if ((reviewBarBelow_ = gtk_widget_get_last_child(GTK_WIDGET(canvasHost_->gobj()))))
        g_object_add_weak_pointer(G_OBJECT(reviewBarBelow_), reinterpret_cast<gpointer*>(&reviewBarBelow_));
    auto alive = lifetime_.weak();
    canvasHost_->onFixCommentsWithCodex = [this, alive] {
        if (!alive) return;
        if (OrvexReviewWindow* review = reviewWindow()) review->fixOpenComments();
    };
    auto previous = std::move(canvasHost_->onFrameSelectionChanged);
    canvasHost_->onFrameSelectionChanged = [this, alive, previous = std::move(previous)] {
        if (previous) previous();
        if (!alive) return;
        if (orvexReviewWindow_) {
            if (!orvexReviewWindow_->isShutDown()) orvexReviewWindow_->selectionUpdated();
        } else if (canvasHost_->selection().frameIDs().size() >= 2) {
            reviewWindow();  // made with the selection: its bar shows for the pair
        }
    };
}

OrvexReviewWindow* DocumentWindowController::reviewWindow() {
    if (orvexReviewWindow_ || reviewShutDown_ || !canvasHost_) return orvexReviewWindow_.get();
    orvexReviewWindow_ = std::make_unique<OrvexReviewWindow>(
        OrvexReviewHost{canvasHost_, window_.get(),
                        [this, alive = lifetime_.weak()] {
                            if (alive) showSettings();
                        },
                        reviewBarBelow_},
        boundDocument_);
    if (!reviewWorkspaceVisible_) orvexReviewWindow_->setWorkspaceVisible(false);
    return orvexReviewWindow_.get();
}

void DocumentWindowController::setReviewWorkspaceVisible(bool visible) {
    reviewWorkspaceVisible_ = visible;
    if (orvexReviewWindow_) orvexReviewWindow_->setWorkspaceVisible(visible);
}

void DocumentWindowController::observeWindowState() {
    auto alive = lifetime_.weak();
    window_->signal_close_request().connect(
        [this, alive] {
            if (alive) windowWillClose();
            return false;  // hidden (hide on close); the application's handlers run too
        },
        false);
    window_->property_is_active().signal_changed().connect([this, alive] {
        if (!alive) return;
        if (window_->is_active()) windowDidBecomeKey();
        else windowDidResignKey();
    });
}

// What the canvas asks of its window. Each callback holds the controller weakly: the canvas may
// outlive it while the window closes.
void DocumentWindowController::connectCanvasCallbacks() {
    auto alive = lifetime_.weak();
    canvasHost_->onBeforeAddFrame = [this, alive] {
        if (alive) showFlow();
    };
    canvasHost_->onOpenSettings = [this, alive] {
        if (alive) showSettings();
    };
    // The dialog's Project tab: made once, with the window's document; each request hands it the
    // dialog's change callback.
    canvasHost_->makeProjectImportView = [this, alive](std::function<void()> onChange) -> AddFrameTabPanel* {
        if (!alive || boundDocument_.expired()) return nullptr;
        ProjectMapController& tab = projectMapController();
        tab.onConfirmationChange = std::move(onChange);
        return &tab;
    };
    // PDFs pasted or dropped on the canvas go through the page-range and progress sheets; one
    // import at a time, its pages placed together when it completes.
    canvasHost_->onImportPDFFiles = [this, alive, running = std::make_shared<bool>(false)](
                                        std::vector<std::string> paths, std::optional<Point> /*center*/,
                                        CanvasHost::PlacePDFPages place) {
        if (!alive || *running) return false;
        *running = true;
        PDFImportUI::prepare(
            std::move(paths), window_.get(),
            [](const std::string& path) {
                std::vector<JSONObject> items;
                if (auto item = ImageSpecItems::fromFile(path)) items.push_back(std::move(*item));
                return items;
            },
            [alive, running, place = std::move(place)](std::vector<JSONObject> items) {
                *running = false;
                if (alive) place(items);
            });
        return true;
    };
}

// The autosave name is set before the placement, which never reads a remembered frame for a new
// window: a new window opens where the default placement puts it.
void DocumentWindowController::placeWindow(const VantoraDocument& document) {
    frameAutosaveName_ = autosaveName(document);
    applyDefaultPlacement();
    VTTheme::apply(*window_);
    if (auto application = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
        application->add_window(*window_);
    }
}

DocumentWindowController::~DocumentWindowController() {
    shutDown();
    removeCanvasEventMonitors();
    window_->remove_action_group(WindowCommands::actionPrefix);
    window_->remove_action_group(CanvasActions::prefix);
    commands_.reset();
    DockView& dock = canvasHost_->dock();
    if (dock.get_parent() == &contentView_) contentView_.remove_overlay(dock);
    if (logoStack_.get_parent() == &contentView_) contentView_.remove_overlay(logoStack_);
    splitViewController_->sidebarVC().sidebar().removeTitleView();
    contentView_.unset_child();
    window_->unset_child();
    window_.reset();
    splitViewController_.reset();
    Log::doc().info("DocumentWindowController deinit");
}

void DocumentWindowController::buildToolbar() {
    toolbar_.set_name(toolbarIdentifier);
    toolbar_.set_show_title_buttons(true);

    toggleSidebarButton_.set_name("toggleSidebar");
    toggleSidebarButton_.set_icon_name("sidebar-show-symbolic");
    Tooltips::setText(toggleSidebarButton_, "Show or hide the sidebar");
    toggleSidebarButton_.add_css_class("flat");
    toggleSidebarButton_.signal_clicked().connect([this] { toggleFramesSidebar(); });
    reloadButton_.set_name("reloadAllFrames");
    setSymbol(reloadButton_, "arrow.clockwise");
    Tooltips::setText(reloadButton_, "Reload all frames");
    reloadButton_.add_css_class("flat");
    reloadButton_.signal_clicked().connect([this] { reloadAllFrames(); });
    // The application's menu bar (MainMenu), when it has one, at the start of the title bar.
    if (auto application = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
        if (auto menu = application->get_menubar()) {
            auto* menuBar = Gtk::make_managed<Gtk::PopoverMenuBar>(menu);
            menuBar->set_name("vantora.menuBar");
            // Opening a menu shows each command's state as it is now.
            auto press = Gtk::GestureClick::create();
            press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
            press->signal_pressed().connect([this](int, double, double) {
                if (commands_) commands_->validate();
            });
            menuBar->add_controller(press);
            toolbarStart_.append(*menuBar);
        }
    }
    toolbarStart_.append(toggleSidebarButton_);
    toolbarStart_.append(reloadButton_);
    toolbar_.pack_start(toolbarStart_);

    workspaceModes_.set_name("workspaceMode");
    workspaceModes_.add_css_class("linked");
    workspaceModes_.add_css_class("vt-workspace-modes");
    Tooltips::setText(workspaceModes_, "Workspace view");
    flowButton_.set_label("Flow");
    flowButton_.set_name("workspaceMode.flow");
    libraryButton_.set_label("Library");
    libraryButton_.set_name("workspaceMode.library");
    libraryButton_.set_group(flowButton_);
    flowButton_.set_active(true);
    flowButton_.signal_toggled().connect([this] {
        if (flowButton_.get_active()) showFlow();
    });
    libraryButton_.signal_toggled().connect([this] {
        if (libraryButton_.get_active()) showComponentCatalogue();
    });
    workspaceModes_.append(flowButton_);
    workspaceModes_.append(libraryButton_);
    hiddenTitle_.set_visible(false);
    toolbar_.set_title_widget(workspaceModes_);

    settingsButton_.set_name("appSettings");
    setSymbol(settingsButton_, "gearshape");
    Tooltips::setText(settingsButton_, "Application settings (Ctrl+,)");
    settingsButton_.add_css_class("flat");
    settingsButton_.signal_clicked().connect([this] { showSettings(); });
    commentsButton_.set_name("commentsPanel");
    setSymbol(commentsButton_, "bubble.left.and.bubble.right");
    Tooltips::setText(commentsButton_, "Show or hide comments (" + shortcutLabel("toggleCommentsPanel") + ")");
    commentsButton_.add_css_class("flat");
    commentsButton_.signal_clicked().connect([this] { toggleCommentsPanel(); });
    toolbarEnd_.append(commentsButton_);
    toolbarEnd_.append(settingsButton_);
    toolbar_.pack_end(toolbarEnd_);
}

void DocumentWindowController::configureLogoStack() {
    // The picture is decoded (on the main thread, ~20 ms) only if the stack is ever shown: the
    // window's making is one turn of the main loop.
    logoView_.signal_map().connect(
        [this] {
            if (logoView_.get_paintable()) return;
            if (auto logo = Paths::rendererLogo()) logoView_.set_filename(logo->string());
        },
        false);
    logoLabel_.set_text(logoLabelText);
    logoView_.set_name("vantora.logo");
    logoView_.set_size_request(26, 17);
    logoView_.set_content_fit(Gtk::ContentFit::CONTAIN);
    logoView_.set_can_shrink(true);
    logoLabel_.set_name("vantora.logoLabel");
    logoLabel_.add_css_class("vt-logo-label");
    logoStack_.set_valign(Gtk::Align::START);
    logoStack_.set_halign(Gtk::Align::CENTER);
    logoStack_.set_margin_top(14);
    logoStack_.append(logoView_);
    logoStack_.append(logoLabel_);
    contentView_.add_overlay(logoStack_);
}

void DocumentWindowController::configureDockPlacement() {
    DockView& dock = canvasHost_->dock();
    if (Gtk::Widget* parent = dock.get_parent()) {
        if (auto* overlay = dynamic_cast<Gtk::Overlay*>(parent)) overlay->remove_overlay(dock);
    }
    dock.set_halign(Gtk::Align::CENTER);
    dock.set_valign(Gtk::Align::END);
    dock.set_margin_bottom(dockBottomInset);
    // Added last: the dock floats above all three panes.
    contentView_.add_overlay(dock);
}

void DocumentWindowController::configureTitleField(const std::string& initialName) {
    titleField_.set_name(titleFieldIdentifier);
    titleField_.add_css_class("vt-title-field");
    titleField_.set_has_frame(false);
    titleField_.set_placeholder_text(titlePlaceholder);
    titleField_.set_text(initialName);
    titleField_.set_editable(false);
    titleField_.set_can_focus(false);
    titleField_.set_focusable(false);
    titleField_.set_alignment(0);

    auto alive = lifetime_.weak();
    auto click = Gtk::GestureClick::create();
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    click->signal_pressed().connect([this, alive](int presses, double, double) {
        if (alive && presses == 2 && !isEditingTitle()) beginTitleEdit();
    });
    titleField_.add_controller(click);
    titleField_.signal_activate().connect([this, alive] {
        if (alive) controlTextDidEndEditing();
    });
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect([this, alive] {
        if (alive) controlTextDidEndEditing();
    });
    titleField_.add_controller(focus);
    // Escape gives the name back as it was before the edit.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this, alive](guint keyval, guint, Gdk::ModifierType) {
            if (!alive || keyval != GDK_KEY_Escape || !isEditingTitle()) return false;
            cancelTitleEdit();
            return true;
        },
        false);
    titleField_.add_controller(keys);
    // A press anywhere else in the window ends the edit with the typed name, whether or not what
    // was pressed takes the focus. The press itself goes on to its target.
    auto pressElsewhere = Gtk::GestureClick::create();
    pressElsewhere->set_button(0);
    pressElsewhere->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    pressElsewhere->signal_pressed().connect([this, alive](int, double x, double y) {
        if (!alive || !isEditingTitle() || !window_) return;
        Gtk::Widget* target = window_->pick(x, y);
        if (target && (target == &titleField_ || target->is_ancestor(titleField_))) return;
        controlTextDidEndEditing();
    });
    window_->add_controller(pressElsewhere);
    // The project name lives at the top of the sidebar, not in the title bar.
    splitViewController_->sidebarVC().sidebar().installTitleView(titleField_);
}

void DocumentWindowController::applyDefaultPlacement() {
    auto display = Gdk::Display::get_default();
    auto monitors = display ? display->get_monitors() : Glib::RefPtr<Gio::ListModel>();
    if (!monitors || monitors->get_n_items() == 0) {
        placedFrame_ = {0, 0, WindowPlacement::initialContentSize.width, WindowPlacement::initialContentSize.height};
        return;  // no screen: the window manager centres it
    }
    GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(monitors->gobj(), 0));
    GdkRectangle visible{};
    gdk_monitor_get_geometry(monitor, &visible);
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &visible);
#endif
    g_object_unref(monitor);

    int others = 0;
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window == window_.get() || WindowIdentifier::get(*window) != windowIdentifier) continue;
        if (window->get_visible() || isMinimized(*window)) ++others;
    }
    placedFrame_ = WindowPlacement::defaultFrameTopLeft(Rect{static_cast<double>(visible.x), static_cast<double>(visible.y),
                                                             static_cast<double>(visible.width),
                                                             static_cast<double>(visible.height)},
                                                        others);
    // GTK cannot move a toplevel: the size is applied, the position is the window manager's.
    window_->set_default_size(windowLength(placedFrame_.width, static_cast<int>(WindowPlacement::minimumSize.width)),
                              windowLength(placedFrame_.height, static_cast<int>(WindowPlacement::minimumSize.height)));
}

void DocumentWindowController::installShortcuts() {
    auto controller = Gtk::ShortcutController::create();
    controller->set_name("vantora.windowShortcuts");
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    auto alive = lifetime_.weak();
    for (const auto& shortcut : windowShortcuts) {
        const std::string command(shortcut.command);
        auto action = Gtk::CallbackAction::create([this, alive, command](Gtk::Widget&, const Glib::VariantBase&) {
            if (!alive) return false;
            return performCommand(command);
        });
        controller->add_shortcut(
            Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(std::string(shortcut.trigger)), action));
    }
    window_->add_controller(controller);
}

bool DocumentWindowController::performCommand(const std::string& command) {
    if (command == "toggleCommentsPanel") toggleCommentsPanel();
    else if (command == "toggleFramesSidebar") toggleFramesSidebar();
    else if (command == "createSection") return canvasHost_->actions().activate("createSection");
    else return false;
    return true;
}

bool DocumentWindowController::canvasTakesPlainKeys() const {
    return window_ && canvasHost_ && commands_ && commands_->canvasActionsEnabled();
}

// --- Showing, key state, closing ------------------------------------------------------------

void DocumentWindowController::showWindow() {
    if (!window_) return;
    window_->present();
    if (!window_->get_focus()) canvasHost_->grab_focus();
    installCanvasEventMonitors();
    Log::doc().info("DocumentWindowController.showWindow — visible=%{bool}d key=%{bool}d frame=%{public}s",
                    {window_->get_visible() ? "1" : "0", window_->is_active() ? "1" : "0",
                     WindowPlacement::describe(Rect{placedFrame_.x, placedFrame_.y,
                                                    static_cast<double>(window_->get_width()),
                                                    static_cast<double>(window_->get_height())})});
}

void DocumentWindowController::windowDidBecomeKey() {
    installCanvasEventMonitors();
    if (!window_->get_focus()) canvasHost_->grab_focus();
    Log::doc().info("windowDidBecomeKey — canvas event handlers ready");
}

void DocumentWindowController::windowDidResignKey() {
    Log::doc().info("windowDidResignKey");
    canvasHost_->setSpaceHeld(false);
    canvasHost_->cancelCardGestures();
}

void DocumentWindowController::windowWillClose() {
    if (closing_) return;
    closing_ = true;
    Log::doc().info("windowWillClose");
    commitEditing();  // the document is written when it closes, a turn later
    shutDown();
    removeCanvasEventMonitors();
    monitorsInstalled_ = false;
    // Closing a project's window closes the project, in a later turn: the document then
    // releases this controller, which must not happen inside the window's own signal.
    std::weak_ptr<VantoraDocument> weak = boundDocument_;
    Clock::current().schedule(std::chrono::milliseconds(0), [weak] {
        if (auto document = weak.lock()) document->close();
    });
}

void DocumentWindowController::close() {
    if (!window_ || closing_) return;
    window_->close();  // runs windowWillClose through the close request
    if (!closing_) windowWillClose();
    window_->set_visible(false);
}

void DocumentWindowController::commitEditing() {
    if (isEditingTitle()) controlTextDidEndEditing();
    if (canvasHost_) canvasHost_->commitEditing();
}

void DocumentWindowController::shutDown() {
    if (componentCatalogue_) {
        componentCatalogue_->close();
        componentCatalogue_.reset();
    }
    reviewShutDown_ = true;  // never made after this
    if (orvexReviewWindow_) {
        orvexReviewWindow_->shutdown();
        orvexReviewWindow_.reset();
    }
    if (reviewBarBelow_) g_object_remove_weak_pointer(G_OBJECT(reviewBarBelow_), reinterpret_cast<gpointer*>(&reviewBarBelow_));
    reviewBarBelow_ = nullptr;
    if (canvasHost_) canvasHost_->tearDown();
}

// --- Name -----------------------------------------------------------------------------------

void DocumentWindowController::beginTitleEdit() {
    nameBeforeEdit_ = titleField_.get_text();
    titleField_.set_focusable(true);
    titleField_.set_can_focus(true);
    titleField_.set_editable(true);
    titleField_.grab_focus();
    titleField_.select_region(0, -1);
}

void DocumentWindowController::controlTextDidEndEditing() {
    if (!isEditingTitle() || endingTitleEdit_) return;
    auto document = boundDocument_.lock();
    if (!document) return;
    endingTitleEdit_ = true;
    document->setName(titleField_.get_text());
    finishTitleEdit();
    endingTitleEdit_ = false;
}

void DocumentWindowController::cancelTitleEdit() {
    if (!isEditingTitle() || endingTitleEdit_) return;
    endingTitleEdit_ = true;
    titleField_.set_text(nameBeforeEdit_);
    finishTitleEdit();
    endingTitleEdit_ = false;
}

void DocumentWindowController::finishTitleEdit() {
    titleField_.set_editable(false);
    titleField_.set_can_focus(false);
    titleField_.set_focusable(false);
    titleField_.select_region(0, 0);
    if (window_) window_->unset_focus();
}

void DocumentWindowController::refreshTitle() {
    auto document = boundDocument_.lock();
    if (!document) return;
    const std::string& name = document->payload().name;
    if (titleField_.get_text().raw() != name) titleField_.set_text(name);
    if (window_) window_->set_title(name);
}

void DocumentWindowController::showAutoSaveToast() {
    ToastView::show(VantoraDocument::autoSaveToastText, *canvasHost_, 1.8);
}

// --- Workspace modes, settings, commands ----------------------------------------------------

ProjectMapController& DocumentWindowController::projectMapController() {
    if (!projectMapController_) {
        projectMapHost_ = std::make_unique<ProjectMapWindowHost>(*this);
        projectMapController_ = std::make_unique<ProjectMapController>(projectMapHost_.get(), boundDocument_);
    }
    return *projectMapController_;
}

void DocumentWindowController::showComponentCatalogue() {
    if (boundDocument_.expired()) return;
    if (!componentCatalogue_) {
        libraryHost_ = std::make_unique<LibraryWindowHost>(*this);
        componentCatalogue_ = std::make_unique<ComponentCatalogueController>(this, boundDocument_, libraryHost_.get());
    }
    canvasHost_->actions().activate("dismissAddFrame");
    setReviewWorkspaceVisible(false);
    if (!libraryButton_.get_active()) libraryButton_.set_active(true);
    componentCatalogue_->present();
    if (commands_) commands_->validate();
}

void DocumentWindowController::showFlow() {
    if (componentCatalogue_) componentCatalogue_->close();
    if (!flowButton_.get_active()) flowButton_.set_active(true);
    setReviewWorkspaceVisible(true);
    if (commands_) commands_->validate();
}

void DocumentWindowController::showSettings() {
    canvasHost_->actions().activate("dismissAddFrame");
    AppSettingsWindowController::shared().present();
}

void DocumentWindowController::reloadAllFrames() { canvasHost_->actions().perform("reloadAllFrames"); }

void DocumentWindowController::toggleCommentsPanel() {
    splitViewController_->toggleInspector();
    if (commands_) commands_->validate();
}

void DocumentWindowController::toggleFramesSidebar() {
    splitViewController_->toggleSidebar();
    if (commands_) commands_->validate();
}

} // namespace vantora
