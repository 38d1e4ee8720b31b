/*
 * Starts a browser through the installed launcher, or through GIO when none is installed, and gets
 * back success or a reason. A failure is logged with that reason and then shown in an alert from
 * which the address can be copied. The launcher lives in one static object that the setter and
 * `open` share.
 */
#include "platform/ui/BrowserLauncher.hpp"

#include "platform/Log.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/Sheets.hpp"

#include <giomm/appinfo.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace vantora::BrowserLauncher {

namespace {

Launcher& installedLauncher() {
    static Launcher launcher;
    return launcher;
}

bool launchDefault(const std::string& url, std::string& reason) {
    try {
        // GIO can fail by returning false or by throwing; both ways have to end in a reason and
        // false.
        if (Gio::AppInfo::launch_default_for_uri(url)) return true;
        reason = "the launch was refused";
    } catch (const Glib::Error& error) {
        reason = error.what();
    }
    return false;
}

void presentNoBrowser(Gtk::Window* window, const std::string& url) {
    auto* address = Gtk::make_managed<Gtk::Label>();
    // Addresses often contain "&" and "_", which markup and mnemonics would take as syntax.
    address->set_use_markup(false);
    address->set_use_underline(false);
    address->set_text(url);  // literal, whatever it contains
    address->set_name("alertAddress");
    address->set_selectable(true);
    address->set_wrap(true);
    // An address may have no spaces to wrap at, so a line may break between characters.
    address->set_wrap_mode(Pango::WrapMode::CHAR);
    address->set_xalign(0);
    address->set_max_width_chars(56);
    address->add_css_class("monospace");
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.messageText = noBrowserMessage;
    spec.informativeText = noBrowserInformative;
    spec.accessory = address;
    // Return copies the address, Escape only closes.
    spec.buttons = {AlertButton{copyAddressTitle}, AlertButton{"OK", false, AlertKey::escapeKey}};
    // The callback keeps its own copy of the address, so it does not depend on the caller's string
    // outliving the alert.
    Sheets::shared().beginSheetOrModal(window, std::move(spec), [url](AlertResponse response) {
        if (response == alertFirstButtonReturn) Pasteboard::general().writeString(url);
    });
}

} // namespace

void setLauncherForTesting(Launcher launcher) { installedLauncher() = std::move(launcher); }

void open(Gtk::Window* window, const std::string& url) {
    std::string reason;
    const auto& launcher = installedLauncher();
    const bool opened = launcher ? launcher(url, reason) : launchDefault(url, reason);
    if (opened) return;
    Log::window().error("could not open %{private}s in a browser: %{private}s", {url, reason});
    presentNoBrowser(window, url);
}

} // namespace vantora::BrowserLauncher
