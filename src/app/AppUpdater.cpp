/*
 * Decides whether updates can be offered and what the menu command does in either case. The two
 * settings are read from a capped JSON file and stay empty when anything about it is unreadable,
 * so a damaged file counts as no configuration. start() checks them and only then asks the factory
 * for a controller. From there the controller's presence steers everything: a request goes to it,
 * or else to an alert that explains why nothing can be checked. Call start() before a request is
 * expected to reach a controller.
 */
#include "app/AppUpdater.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <glib.h>
#include <gtkmm/window.h>
#include <nlohmann/json.hpp>

namespace vantora {

void NullUpdaterController::checkForUpdates() {
    Log::menu().info("no self-update framework is available in this build");
}

UpdateConfiguration UpdateConfiguration::fromInfo(std::string_view json) {
    UpdateConfiguration configuration;
    // With exceptions off, broken text gives a discarded value, which is no object, so it leaves
    // by the same return as valid JSON of another kind, such as an array.
    auto info = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (!info.is_object()) return configuration;
    if (auto it = info.find(feedURLKey); it != info.end() && it->is_string()) {
        configuration.feedURL = it->get<std::string>();
    }
    if (auto it = info.find(publicKeyKey); it != info.end() && it->is_string()) {
        configuration.publicKey = it->get<std::string>();
    }
    return configuration;
}

UpdateConfiguration UpdateConfiguration::load() {
    auto resources = Paths::resourcesDir();
    if (!resources) return {};
    auto text = readFileCapped(*resources / "Info.json", infoFileLimit);
    if (!text) return {};
    return fromInfo(*text);
}

AppUpdater& AppUpdater::shared() {
    // Info.json is read at the first call and kept for the life of the process; a later change to
    // the file goes unseen until the next launch.
    static AppUpdater updater(UpdateConfiguration::load(), [] { return std::make_unique<NullUpdaterController>(); });
    return updater;
}

AppUpdater::AppUpdater(UpdateConfiguration configuration, ControllerFactory makeController)
    : configuration_(std::move(configuration)), makeController_(std::move(makeController)) {}

void AppUpdater::start() {
    // An empty factory is refused here because calling an empty std::function throws.
    if (controller_ || !isConfigured(configuration_) || !makeController_) return;
    controller_ = makeController_();
}

void AppUpdater::checkForUpdates() {
    if (controller_) {
        controller_->checkForUpdates();
        return;
    }
    Sheets& sheets = sheets_ ? *sheets_ : Sheets::shared();
    // An installed provider has the last word: when it returns null the alert runs without a
    // window, and activeWindow() is not tried.
    Gtk::Window* window = keyWindow_ ? keyWindow_() : activeWindow();
    if (window) {
        sheets.beginSheet(*window, notConfiguredAlert(), nullptr);
    } else {
        sheets.runModal(notConfiguredAlert(), nullptr);
    }
}

bool AppUpdater::validateMenuItem() const { return controller_ ? controller_->canCheckForUpdates() : true; }

std::optional<std::size_t> AppUpdater::strictBase64DecodedSize(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/';
        if (alphabet) {
            if (padding > 0) return std::nullopt;  // data after padding
            continue;
        }
        if (c != '=') return std::nullopt;
        // Padding only in the last two places.
        if (i + 2 < text.size()) return std::nullopt;
        ++padding;
    }
    // Four characters carry three bytes, less one for each padding sign: 44 characters ending in
    // one "=" give 33 - 1 = 32, the size isConfigured() wants. Empty text passes as valid with a
    // size of 0.
    return text.size() / 4 * 3 - padding;
}

namespace {

// The characters an address may hold as written: none are taken escaped or trimmed.
bool hasOnlyAddressCharacters(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Refuses spaces, control characters and every byte from 0x7f up, so a host with letters
        // outside ASCII must already be written in its ASCII form.
        if (u <= 0x20 || u >= 0x7f || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// The scheme is compared as written ("HTTPS:" is refused), not as GUri reports it (in lower case).
bool isHTTPSAddressWithHost(const std::string& feed) {
    if (!hasOnlyAddressCharacters(feed)) return false;
    GUri* uri = g_uri_parse(feed.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    // The host string belongs to the parsed address, so it has to be examined before the unref
    // below.
    const char* host = g_uri_get_host(uri);
    const bool hasHost = host && *host;
    g_uri_unref(uri);
    const auto colon = feed.find(':');
    if (colon == std::string::npos || feed.compare(0, colon, "https") != 0) return false;
    return hasHost;
}

} // namespace

// Updates are offered only from a well-formed https feed, with a key to check what it serves.
bool AppUpdater::isConfigured(const UpdateConfiguration& configuration) {
    if (!configuration.feedURL || !isHTTPSAddressWithHost(*configuration.feedURL)) return false;
    if (!configuration.publicKey) return false;
    auto size = strictBase64DecodedSize(*configuration.publicKey);
    return size && *size == 32;
}

AlertSpec AppUpdater::notConfiguredAlert() {
    AlertSpec spec;
    spec.messageText = "Updates are not configured";
    spec.informativeText = std::string("This build does not include a valid update configuration. "
                                       "Download the latest release from ") +
                           websiteDomain + ".";
    spec.buttons = {AlertButton{"OK"}};
    return spec;
}

Gtk::Window* AppUpdater::activeWindow() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window && window->get_visible() && window->is_active()) return window;
    }
    return nullptr;
}

} // namespace vantora
