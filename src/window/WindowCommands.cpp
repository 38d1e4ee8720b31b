/*
 * Builds the window's action group and keeps enabled states, check states and shared menu titles
 * in step with the document, the focus and what covers the canvas. Activating an action runs its
 * handler and then validateOwn; a store change, a new frame selection, a focus move or a change of
 * the active window runs validate, which refreshes the canvas's actions first. State queries for
 * names not held here go to the canvas's actions, whose gate is canvasTakes. Image reduction is a
 * chain of its own: collect the images, shrink them on a worker, and change the store only after
 * the user confirms.
 */
#include "window/WindowCommands.hpp"

#include "canvas/CanvasHost.hpp"
#include "look/ToastView.hpp"
#include "platform/ui/Sheets.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "review/OrvexReviewWindow.hpp"
#include "sources/ImageOptimizer.hpp"
#include "window/DocumentWindowController.hpp"

#include <gio/gio.h>
#include <webkit/webkit.h>
#include <giomm/application.h>
#include <gtkmm/application.h>

#include <algorithm>

namespace vantora {

namespace {

// A GMenuModel item's action, or empty.
std::string itemAction(GMenuModel* model, int index) {
    gchar* action = nullptr;
    // The "s" format hands back a copy of the string, which is freed below. An item without an
    // action, such as a section, gives an empty name.
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_ACTION, "s", &action)) return {};
    std::string result(action);
    g_free(action);
    if (GVariant* target = g_menu_model_get_item_attribute_value(model, index, G_MENU_ATTRIBUTE_TARGET, nullptr)) {
        gchar* printed = g_variant_print(target, TRUE);
        // The target is part of the name, so items sharing an action stay distinct: action
        // win.open with the string target a becomes win.open('a'), which a search for plain
        // win.open does not match.
        result += std::string("(") + printed + ")";
        g_free(printed);
        g_variant_unref(target);
    }
    return result;
}

// Walks the model depth first through sections and submenus and relabels every item whose action
// matches, not just the first.
void relabel(GMenuModel* model, const std::string& detailedAction, const std::string& label) {
    const int count = g_menu_model_get_n_items(model);
    for (int index = 0; index < count; ++index) {
        // Only a GMenu can be edited; another kind of model is still searched for child menus
        // below.
        if (G_IS_MENU(model) && itemAction(model, index) == detailedAction) {
            gchar* current = nullptr;
            const bool hasLabel = g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &current);
            // An item that already has the label is left alone, so the menu sends no change for
            // it. With no label, current stays null and is not compared.
            const bool same = hasLabel && label == current;
            g_free(current);
            if (!same) {
                // An item in a GMenu cannot be changed in place. The copy carries over its
                // attributes and links, and goes back in at the same index, so count and the loop
                // position stay valid.
                GMenuItem* item = g_menu_item_new_from_model(model, index);
                g_menu_item_set_label(item, label.c_str());
                g_menu_remove(G_MENU(model), index);
                g_menu_insert_item(G_MENU(model), index, item);
                g_object_unref(item);
            }
        }
        for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            // The link comes with a reference of its own, released after the recursion.
            if (GMenuModel* child = g_menu_model_get_item_link(model, index, link)) {
                relabel(child, detailedAction, label);
                g_object_unref(child);
            }
        }
    }
}

bool isA(GtkWidget* widget, const char* typeName) {
    const GType type = g_type_from_name(typeName);
    // Looking the type up by name gives 0 while it is not registered; no widget can be of that
    // type then, so the answer is false.
    return type != 0 && g_type_is_a(G_OBJECT_TYPE(widget), type);
}

} // namespace

std::string WindowCommands::actionName(std::string_view command, int tag) { return CanvasActions::name(command, tag); }

// The controller must already have its window and canvas, since both are dereferenced here. The
// closing validate needs every action to be registered.
WindowCommands::WindowCommands(DocumentWindowController& controller)
    : controller_(controller), group_(Gio::SimpleActionGroup::create()) {
    CanvasHost& canvas = controller_.canvasHost();
    // The canvas's commands are the canvas's group alone; the window puts its gate in front.
    canvas.actions().setGate([this, alive = lifetime_.weak()](CanvasActions::Gate gate) { return alive && canvasTakes(gate); });
    addAction("toggleFramesSidebar", [this] { controller_.toggleFramesSidebar(); });
    addAction("toggleCommentsPanel", [this] { controller_.toggleCommentsPanel(); });
    addAction("showFlowMode", [this] {
        // The sheet is tested again on activation because the enabled state is only as fresh as
        // the last validation.
        if (!hasSheet()) controller_.showFlow();
    }, true);
    addAction("showLibraryMode", [this] {
        if (!hasSheet()) controller_.showComponentCatalogue();
    }, false);
    addAction("reduceImageSizes", [this] { reduceImageSizes(); });
    addAction("saveDocument", [this] {
        // A project is saved in place as it changes: Save writes a pending change now.
        if (auto document = controller_.document()) document->autosaveWithImplicitCancellability(false, {});
    });
    addAction("undo", [this] {
        if (auto document = controller_.document()) document->undoManager().undo();
    });
    addAction("redo", [this] {
        if (auto document = controller_.document()) document->undoManager().redo();
    });
    // Cut and copy have no canvas counterpart here: they go to the focused widget whatever it is,
    // unlike paste and selectAll below.
    addAction("cut", [this] { editorAction("clipboard.cut", WEBKIT_EDITING_COMMAND_CUT); });
    addAction("copy", [this] { editorAction("clipboard.copy", WEBKIT_EDITING_COMMAND_COPY); });
    // Paste and Select All act in the text field or page with the focus, else on the canvas (the
    // same commands as their keys there).
    addAction("paste", [this] {
        if (controller_.keyboardFocusIsEditor()) {
            editorAction("clipboard.paste", WEBKIT_EDITING_COMMAND_PASTE);
            return;
        }
        canvasActions().activate("pasteOnCanvas");
    });
    addAction("selectAll", [this] {
        if (controller_.keyboardFocusIsEditor()) {
            editorAction("selection.select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL);
            return;
        }
        canvasActions().activate("selectAllFrames");
    });

    // Evaluated again whenever what the rules read changes.
    auto alive = lifetime_.weak();
    if (auto document = controller_.document()) {
        // A viewport change (every step of a pan or zoom) changes nothing the rules read.
        std::weak_ptr<VantoraDocument> weak = document;
        // An edit of several operations (one undo group) is looked at once, when it is complete.
        storeSubscription_ = document->workspace().observe(
            [this, alive, weak] {
                if (!alive) return;
                auto current = weak.lock();
                const WorkspaceMutation* mutation = current ? current->workspace().mutationInFlight() : nullptr;
                // Only a mutation known to be a viewport change is skipped; when none is in
                // flight, the rules are evaluated.
                if (mutation && mutation->kind() == WorkspaceMutation::Kind::viewportChanged) return;
                validate();
            },
            WorkspaceStore::Delivery::afterBatch);
    }
    // The hook holds a single function, so the earlier one is kept and called first. It goes on
    // running even after this object has ended; only validate depends on alive.
    auto previousSelectionHook = std::move(canvas.onFrameSelectionChanged);
    canvas.onFrameSelectionChanged = [this, alive, previous = std::move(previousSelectionHook)] {
        if (previous) previous();
        if (alive) validate();
    };
    Gtk::Window& window = controller_.window();
    connections_.push_back(window.property_focus_widget().signal_changed().connect([this] { validate(); }));
    // Becoming active matters for the menu titles too, because relabelSharedMenu writes only for
    // the active window.
    connections_.push_back(window.property_is_active().signal_changed().connect([this] { validate(); }));
    validate();
}

WindowCommands::~WindowCommands() {
    // These handlers capture this with no lifetime check, so they must be disconnected before the
    // object goes.
    for (auto& connection : connections_) connection.disconnect();
}

// Passing a state makes a boolean action, and leaving it out makes a stateless one. Since a
// handler is connected, GIO does not flip the state on activation; it changes only through
// setState.
void WindowCommands::addAction(const std::string& name, std::function<void()> activate, std::optional<bool> state) {
    auto action = state ? Gio::SimpleAction::create_bool(name, *state) : Gio::SimpleAction::create(name);
    action->signal_activate().connect([this, activate = std::move(activate), alive = lifetime_.weak()](const Glib::VariantBase&) {
        if (!alive) return;
        activate();
        // What the canvas's rules read is followed by its own triggers (the store, the
        // selection, the focus); the window's own states and titles are looked at here.
        if (alive) validateOwn();
    });
    group_->add_action(action);
    actions_[name] = action;
}

void WindowCommands::setEnabled(const std::string& name, bool enabled) {
    // An unknown name is ignored, and an unchanged value is not set again.
    auto it = actions_.find(name);
    if (it != actions_.end() && it->second->get_enabled() != enabled) it->second->set_enabled(enabled);
}

void WindowCommands::setState(const std::string& name, bool on) {
    auto it = actions_.find(name);
    if (it == actions_.end()) return;
    bool current = false;
    it->second->get_state(current);
    if (current != on) it->second->set_state(Glib::Variant<bool>::create(on));
}

bool WindowCommands::isEnabled(const std::string& action) const {
    auto it = actions_.find(action);
    // The window's own actions win; any other name is looked up among the canvas's, so "paste" is
    // answered here and "pasteOnCanvas" there.
    if (it == actions_.end()) return canvasActions().isEnabled(action);
    return it->second->get_enabled();
}

std::optional<bool> WindowCommands::checkState(const std::string& action) const {
    auto it = actions_.find(action);
    if (it == actions_.end()) return canvasActions().checkState(action);
    // No value means the command has no check mark at all, which differs from false: "undo" gives
    // none, while "showFlowMode" gives true or false.
    if (!it->second->get_state_variant()) return std::nullopt;
    bool on = false;
    it->second->get_state(on);
    return on;
}

CanvasActions& WindowCommands::canvasActions() const { return controller_.canvasHost().actions(); }

bool WindowCommands::hasSheet() const { return controller_.hasSheet(); }

bool WindowCommands::catalogueOnScreen() const {
    return controller_.componentCatalogue() && controller_.isLibraryShown();
}

// Gate::none passes even under a sheet. Each other gate needs no sheet and no catalogue on screen.
// Of the two remaining tests, anyFocus skips the one for a focused editor and overDialog skips the
// one for a presented modal. With a text field focused inside a dialog, both therefore fail:
// anyFocus because of the dialog, overDialog because of the field.
bool WindowCommands::canvasTakes(CanvasActions::Gate gate) const {
    using Gate = CanvasActions::Gate;
    if (gate == Gate::none) return true;
    if (hasSheet() || catalogueOnScreen()) return false;
    if (gate != Gate::anyFocus && controller_.keyboardFocusIsEditor()) return false;
    return gate == Gate::overDialog || !controller_.canvasHost().isModalPresented();
}

std::string WindowCommands::sidebarTitle() const {
    return controller_.splitViewController().isSidebarCollapsed() ? "Show Sidebar" : "Hide Sidebar";
}

std::string WindowCommands::commentsTitle() const {
    return controller_.splitViewController().isCommentsCollapsed() ? "Show Comments" : "Hide Comments";
}

void WindowCommands::validate() {
    // The gate may have changed, and with the selection or the document the canvas's rules.
    canvasActions().refresh();
    validateOwn();
}

void WindowCommands::validateOwn() {
    const bool sheet = hasSheet();
    const bool library = catalogueOnScreen();
    // The two modes are written as opposites from one reading, so exactly one of them is checked.
    setState("showFlowMode", !library);
    setState("showLibraryMode", library);
    setEnabled("showFlowMode", !sheet);
    setEnabled("showLibraryMode", !sheet);

    auto document = controller_.document();
    // Without a document the left side is false, so the undo manager is not reached.
    setEnabled("undo", document && document->undoManager().canUndo());
    setEnabled("redo", document && document->undoManager().canRedo());
    setEnabled("saveDocument", document != nullptr);
    setEnabled("reduceImageSizes", document != nullptr);
    relabelSharedMenu();
}

void WindowCommands::relabelSharedMenu() {
    auto application = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default());
    // All windows share the application's one menu bar, so an inactive window must not write its
    // titles over those of the active one.
    if (!application || application->get_active_window() != &controller_.window()) return;
    auto menu = application->get_menubar();
    if (!menu) return;
    // The menu is walked only for a title that differs from the one last written to it (by
    // whichever window was active then).
    static struct {
        GMenuModel* menu = nullptr;
        std::map<std::string, std::string> titles;
    } written;
    // Titles remembered for another menu say nothing about this one, so a new menu starts with an
    // empty record.
    if (written.menu != menu->gobj()) written = {menu->gobj(), {}};
    auto retitle = [&](const std::string& command, const std::string& title) {
        const std::string detailed = std::string(actionPrefix) + "." + command;
        auto it = written.titles.find(detailed);
        // The record is shared by all windows. If one window wrote "Show Sidebar" and the next
        // active one needs "Hide Sidebar", the texts differ and the menu is walked; if both need
        // the same text, it is not.
        if (it != written.titles.end() && it->second == title) return;
        setMenuItemLabel(menu, detailed, title);
        written.titles[detailed] = title;
    };
    retitle("toggleFramesSidebar", sidebarTitle());
    retitle("toggleCommentsPanel", commentsTitle());
    if (auto document = controller_.document()) {
        retitle("undo", document->undoManager().undoMenuItemTitle());
        retitle("redo", document->undoManager().redoMenuItemTitle());
    }
}

void WindowCommands::setMenuItemLabel(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& detailedAction,
                                      const std::string& label) {
    if (menu) relabel(menu->gobj(), detailedAction, label);
}

void WindowCommands::editorAction(const char* textAction, const char* webCommand) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(controller_.window().gobj()));
    // The focus may lie on a web view or on a widget inside one, so the parents are searched too.
    // A web page takes WebKit's editing command rather than GTK's text action.
    for (GtkWidget* widget = focus; widget; widget = gtk_widget_get_parent(widget)) {
        if (isA(widget, "WebKitWebView")) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget), webCommand);
            return;
        }
    }
    // GTK looks for the action from the focused widget upwards; where nothing provides it, nothing
    // happens. With no focus there is nothing to ask.
    if (focus) gtk_widget_activate_action(focus, textAction, nullptr);
}

void WindowCommands::openSampleProject() {
    if (hasSheet()) return;
    // The add-frame dialog is dismissed and the flow shown first, so the sample opens on an
    // uncovered canvas.
    canvasActions().perform("dismissAddFrame");
    controller_.showFlow();
    // reviewWindow() makes the feature on first use and gives null once the window has shut down.
    if (auto* review = controller_.reviewWindow()) review->openSampleProject();
}

// --- Reduce Image Sizes ---------------------------------------------------------------------

void WindowCommands::reduceImageSizes() {
    auto document = controller_.document();
    if (!document) return;
    const auto byUse = document->workspace().imageDataURLsByUse();
    // An image used several times, in frames, comments or both, is counted and optimized once,
    // because replacement goes by its URL.
    std::set<std::string> distinct(byUse.frames.begin(), byUse.frames.end());
    distinct.insert(byUse.comments.begin(), byUse.comments.end());
    if (distinct.empty()) {
        AlertSpec spec;
        spec.messageText = "No Images to Reduce";
        spec.informativeText = "This project has no screenshots or image frames.";
        Sheets::shared().beginSheetOrModal(&controller_.window(), std::move(spec), [](AlertResponse) {});
        return;
    }
    ToastView::show("Checking image sizes\u2026", controller_.canvasHost(), 3);
    // Decoding and encoding run on a worker; the result comes back to the main thread, where the
    // store is changed once the user confirms.
    auto candidates = std::make_shared<const std::vector<std::string>>(distinct.begin(), distinct.end());
    auto commentURLs = std::make_shared<const std::set<std::string>>(byUse.comments.begin(), byUse.comments.end());
    auto replacements = std::make_shared<std::map<std::string, std::string>>();
    postToWorker(
        [candidates, commentURLs, replacements] {
            for (const auto& url : *candidates) {
                const auto use =
                    commentURLs->count(url) ? ImageOptimizer::Use::commentScreenshot : ImageOptimizer::Use::frameImage;
                std::string optimized = ImageOptimizer::optimize(url, use);
                // A result is kept only if its URL is shorter than the old one, so the size of
                // replacements is the number of images that gain.
                if (optimized.size() < url.size()) replacements->emplace(url, std::move(optimized));
            }
        },
        [this, alive = lifetime_.weak(), replacements, total = candidates->size()] {
            // The window may have closed while the worker ran, in which case the result is
            // dropped.
            if (alive && controller_.hasWindow()) presentReduction(std::move(*replacements), total);
        });
}

void WindowCommands::presentReduction(std::map<std::string, std::string> replacements, std::size_t total) {
    const std::string limit = std::to_string(ImageOptimizer::longestSide);
    if (replacements.empty()) {
        AlertSpec spec;
        spec.messageText = "Images Are Already Compact";
        spec.informativeText = "All " + std::to_string(total) + " images are already within " + limit + " px; nothing to reduce.";
        Sheets::shared().beginSheetOrModal(&controller_.window(), std::move(spec), [](AlertResponse) {});
        return;
    }
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    for (const auto& [from, to] : replacements) {
        // An estimate, since four base64 characters carry three bytes: a URL of 4,000,000
        // characters counts as 3,000,000 bytes. The short header of the data URL is counted along.
        // Only images to be replaced are summed, not all of total.
        before += 3 * static_cast<std::uint64_t>(from.size()) / 4;
        after += 3 * static_cast<std::uint64_t>(to.size()) / 4;
    }
    auto formatted = [](std::uint64_t bytes) {
        // g_format_size returns a new string that the caller frees; it counts in powers of 1000,
        // so 3,000,000 bytes reads as 3.0 MB.
        gchar* text = g_format_size(bytes);
        std::string result(text);
        g_free(text);
        return result;
    };
    AlertSpec spec;
    spec.messageText = "Reduce " + std::to_string(replacements.size()) + " of " + std::to_string(total) + " Images?";
    spec.informativeText = "Images larger than " + limit + " px are scaled down and re-compressed: " + formatted(before) +
                           " \u2192 " + formatted(after) +
                           ". That is still more detail than coding agents read. Frames keep their size on the canvas. "
                           "You can undo this until you close the project.";
    // The order matters: the callback takes the first button as consent, so "Reduce" has to stay
    // first.
    spec.buttons = {AlertButton{"Reduce"}, AlertButton{"Cancel"}};
    Sheets::shared().beginSheetOrModal(
        &controller_.window(), std::move(spec),
        [this, alive = lifetime_.weak(), replacements = std::move(replacements)](AlertResponse response) {
            // Any response but the first button leaves the project as it was. The document is
            // fetched again afterwards, as it may have gone while the sheet was up.
            if (!alive || response != alertFirstButtonReturn) return;
            if (auto document = controller_.document()) document->workspace().replaceImages(replacements);
        });
}

} // namespace vantora
