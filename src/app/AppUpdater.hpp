#pragma once
// The self-update hook. An updater is started at launch only when the application carries a
// usable update configuration (an https feed address with a host and a Base64 public signing
// key of exactly 32 bytes); "Check for Updates…" then asks it to check. Without one the menu
// item stays enabled and explains in an alert that updates are not configured.
//
// There is no self-update framework on this platform: a configured build gets the null
// updater, which can never check. The configuration lives in the resources folder's
// "Info.json" (the application's information dictionary) under the two keys below.

#include "platform/ui/Sheets.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Gtk {
class Window;
}

namespace vantora {

// The standard updater of a self-update framework.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
};

// What stands in for the framework here: it never can check, and a request only logs.
class NullUpdaterController final : public UpdaterController {
public:
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override;
};

// The two entries of the update configuration, as read: nothing when an entry is absent or
// not text.
struct UpdateConfiguration {
    static constexpr const char* feedURLKey = "VTUpdateFeedURL";
    static constexpr const char* publicKeyKey = "VTUpdatePublicKey";
    static constexpr std::uint64_t infoFileLimit = 64 * 1024;

    std::optional<std::string> feedURL;
    std::optional<std::string> publicKey;

    // From the text of an information dictionary (a JSON object); anything unreadable gives
    // an empty configuration.
    static UpdateConfiguration fromInfo(std::string_view json);
    // From <resources>/Info.json; empty when there is no such file.
    static UpdateConfiguration load();
};

class AppUpdater {
public:
    using ControllerFactory = std::function<std::unique_ptr<UpdaterController>()>;
    using KeyWindowProvider = std::function<Gtk::Window*()>;

    // The product website's domain, named in the not-configured alert.
    static constexpr const char* websiteDomain = "vantora.studio";

    // The one instance the application uses: configuration from Info.json, the null updater.
    static AppUpdater& shared();

    AppUpdater(UpdateConfiguration configuration, ControllerFactory makeController);

    // Creates the updater when there is none and the configuration is usable; otherwise
    // nothing (a second call never makes a second updater).
    void start();
    // "Check for Updates…": forwards to the updater, or shows the not-configured alert.
    void checkForUpdates();
    // Whether "Check for Updates…" is enabled: with an updater, exactly when it can check now;
    // without one, always (choosing it explains why nothing happens).
    bool validateMenuItem() const;

    bool hasController() const { return controller_ != nullptr; }
    UpdaterController* controller() const { return controller_.get(); }

    // The configuration rules, tested in order: feed address present, parses as an address,
    // scheme exactly "https", has a host; public key present, strict standard Base64 (no line
    // breaks, no other characters), decoding to exactly 32 bytes.
    static bool isConfigured(const UpdateConfiguration& configuration);
    // The byte count of strict standard Base64 text (padded, alphabet only); nothing when the
    // text is not valid.
    static std::optional<std::size_t> strictBase64DecodedSize(std::string_view text);

    static AlertSpec notConfiguredAlert();

    // Where alerts go; the defaults are the shared Sheets and the active visible toplevel.
    void setSheets(Sheets* sheets) { sheets_ = sheets; }
    void setKeyWindowProvider(KeyWindowProvider provider) { keyWindow_ = std::move(provider); }
    static Gtk::Window* activeWindow();

private:
    UpdateConfiguration configuration_;
    ControllerFactory makeController_;
    std::unique_ptr<UpdaterController> controller_;
    Sheets* sheets_ = nullptr;
    KeyWindowProvider keyWindow_;
};

} // namespace vantora
