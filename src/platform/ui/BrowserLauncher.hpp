#pragma once
// Opening a web address in the desktop's default browser. When no browser is set up for the
// address (or it cannot be started), the user is told so in an alert on `window` (an
// application-modal one without a window) that shows the address, selectable, with a button that
// copies it: the click never ends in silence.

#include <functional>
#include <string>

namespace Gtk {
class Window;
}

namespace vantora::BrowserLauncher {

inline constexpr const char* noBrowserMessage = "No web browser is set up to open this address.";
inline constexpr const char* noBrowserInformative = "Copy the address and open it in a web browser.";
inline constexpr const char* copyAddressTitle = "Copy Address";

// Hands `url` to the default handler of its scheme; on failure shows the alert above.
void open(Gtk::Window* window, const std::string& url);

// What starts the browser: true when it started, false (with the reason) when it did not. The
// default asks GIO for the scheme's default application. Tests may install another; an empty
// function restores the default.
using Launcher = std::function<bool(const std::string& url, std::string& reason)>;
void setLauncherForTesting(Launcher launcher);

} // namespace vantora::BrowserLauncher
