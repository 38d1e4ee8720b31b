/*
 * Builds one settings window around a SettingsViewController and carries its size from one opening
 * to the next through Defaults. shared() makes the controller, whose constructor sets up the
 * window, restores the saved size and connects the Escape key and the close request. Escape and
 * the window's own close button both end in windowWillClose(), which clears the inputs and stores
 * the size. present() refreshes the content before the window is shown again.
 */
#include "agents/AppSettingsWindowController.hpp"

#include "look/VTTheme.hpp"
#include "platform/Defaults.hpp"
#include "platform/ui/WindowIdentifier.hpp"

#include <giomm/application.h>
#include <gtkmm/application.h>
#include <gtkmm/eventcontrollerkey.h>

namespace vantora {

namespace {

std::unique_ptr<AppSettingsWindowController>& controllerSlot() {
    static std::unique_ptr<AppSettingsWindowController> slot;
    return slot;
}

// The window's size is remembered under its autosave name (GTK leaves the position to the
// window manager).
std::string sizeKey() { return std::string("vantora.windowSize.") + AppSettingsWindowController::frameAutosaveName; }

} // namespace

AppSettingsWindowController& AppSettingsWindowController::shared() {
    auto& slot = controllerSlot();
    // The constructor is private, so the object is made with new here; std::make_unique could not
    // reach it.
    if (!slot) slot.reset(new AppSettingsWindowController());
    return *slot;
}

void AppSettingsWindowController::resetSharedForTesting() { controllerSlot().reset(); }

AppSettingsWindowController::AppSettingsWindowController()
    : settingsViewController_(std::make_unique<SettingsViewController>()) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(760, 720);
    window_->set_size_request(620, 500);
    window_->set_title("Settings");
    window_->set_name(identifier);
    window_->set_resizable(true);
    window_->set_hide_on_close(true);
    WindowIdentifier::set(*window_, identifier);
    window_->add_css_class("vt-settings-root");
    VTTheme::apply(*window_);
    window_->set_child(settingsViewController_->view());
    VTTheme::apply(*window_);
    if (auto saved = Defaults::standard().value(sizeKey()); saved && saved->is_object()) {
        auto width = saved->value("width", 0.0);
        auto height = saved->value("height", 0.0);
        // A missing number reads as 0 and fails this test, so 760 × 720 stays. The pair counts as
        // a whole: a saved 900 × 400 is dropped because 400 is under the minimum height.
        if (width >= 620 && height >= 500 && width < 20000 && height < 20000) {
            window_->set_default_size(static_cast<int>(width), static_cast<int>(height));
        }
    }
    // Escape closes the window, as in any settings window (an open pop-up takes it first).
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            // Ctrl+Escape is passed on like other keys; Escape with Shift or Alt still closes.
            if (keyval != GDK_KEY_Escape || (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK) {
                return false;
            }
            window_->close();
            return true;
        },
        false);
    window_->add_controller(keys);
    // Connected ahead of GTK's default handler, so the size is read before the window is hidden.
    // Returning true would stop the hiding.
    window_->signal_close_request().connect(
        [this] {
            windowWillClose();
            return false;  // hidden, not destroyed (hide-on-close)
        },
        false);
}

AppSettingsWindowController::~AppSettingsWindowController() {
    // window_ is declared last and so destroyed first; the view is taken out of it beforehand,
    // while the view's controller still exists.
    if (window_) window_->unset_child();
}

void AppSettingsWindowController::windowWillClose() {
    settingsViewController_->clearInputs();
    int width = window_->get_width();
    int height = window_->get_height();
    // A window without a laid-out size reports 0, which must not replace the size stored earlier.
    if (width > 0 && height > 0) {
        Defaults::standard().set(sizeKey(), nlohmann::json{{"width", width}, {"height", height}});
    }
}

void AppSettingsWindowController::present() {
    settingsViewController_->refresh();
    if (auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
        if (!window_->get_application()) app->add_window(*window_);
    }
    VTTheme::apply(*window_);
    window_->present();
}

} // namespace vantora
