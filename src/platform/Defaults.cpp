/*
 * Keeps settings as one JSON object in memory and mirrors each accepted change to disk. Loading
 * happens once, in the constructor that takes a path; the getters then read only memory. A change
 * goes through set or remove, which update the object, write the whole file and then tell the
 * observers. The observer map is shared with the subscriptions through weak pointers, so a handle
 * may outlive its store. An empty path marks a store that is never written.
 */
#include "platform/Defaults.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <glib.h>

#include <cmath>
#include <ctime>

namespace vantora {
namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t maximumFileSize = 16 * 1024 * 1024;

std::unique_ptr<Defaults>& standardSlot() {
    static std::unique_ptr<Defaults> slot;
    return slot;
}

bool isValidText(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Walks nested objects and arrays, checking object keys as well as values, since both end up in
// the file's text.
bool containsInvalidText(const nlohmann::json& value) {
    if (value.is_string()) return !isValidText(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [key, element] : value.items()) {
            if (!isValidText(key) || containsInvalidText(element)) return true;
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (containsInvalidText(element)) return true;
        }
    }
    return false;
}

// JSON has no notation for NaN or infinity, and the library would write them as null, losing the
// value.
bool containsNonFinite(const nlohmann::json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (containsNonFinite(element)) return true;
        }
    }
    return false;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}
} // namespace

Defaults& Defaults::standard() {
    auto& slot = standardSlot();
    // Also true after setStandardForTesting(nullptr), so the next call loads the file again.
    // Replacing the store invalidates references handed out earlier.
    if (!slot) slot = std::make_unique<Defaults>(Paths::configDir() / "defaults.json");
    return *slot;
}

void Defaults::setStandardForTesting(std::unique_ptr<Defaults> defaults) { standardSlot() = std::move(defaults); }

Defaults::Defaults(fs::path file) : file_(std::move(file)) { load(); }

// The default constructor is private, which make_unique cannot reach, hence the plain new. It
// skips load and leaves file_ empty.
std::unique_ptr<Defaults> Defaults::inMemory() { return std::unique_ptr<Defaults>(new Defaults()); }

void Defaults::load() {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present; readFileCapped
    // then refuses it and it is moved aside.
    if (!fs::exists(fs::symlink_status(file_, ec))) return;
    std::string error;
    auto bytes = readFileCapped(file_, maximumFileSize, &error);
    if (bytes) {
        // With exceptions off, malformed text gives a discarded value, which is not an object and
        // so takes the same path as a wrong top-level type.
        auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
        error = "not a JSON object";
    }
    // Keep the unreadable file for the user under another name and start from defaults.
    fs::path aside = file_;
    aside += ".corrupt-" + timestamp();
    fs::rename(file_, aside, ec);
    if (!ec) setAside_ = aside;
    Log::doc().error("defaults file could not be read (%{private}s); kept as %{private}s and starting with defaults",
                     {error, aside.string()});
}

std::optional<nlohmann::json> Defaults::value(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<bool> Defaults::boolValue(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<double> Defaults::doubleValue(const std::string& key) const {
    auto it = values_.find(key);
    // Integers count as numbers too, so a stored 3 is returned as 3.0.
    if (it == values_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> Defaults::stringValue(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> Defaults::stringArray(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : *it) {
        // Elements of other types are skipped rather than failing the call: ["a", 1, "b"] gives
        // "a" and "b".
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

bool Defaults::set(const std::string& key, nlohmann::json value) {
    // The file is JSON text: a number it cannot hold or bytes that are not UTF-8 (a file name
    // from the disk, say) are refused here rather than failing every later write.
    if (containsNonFinite(value) || !isValidText(key) || containsInvalidText(value)) return false;
    auto it = values_.find(key);
    // An equal value causes neither a write nor a notification. Numbers compare by value, so
    // replacing 1 with 1.0 changes nothing.
    if (it != values_.end() && *it == value) return true;
    values_[key] = std::move(value);
    // Memory is updated before the write, and observers are told even when the write fails,
    // because the getters already return the new value.
    const bool written = persist();
    notify(key);
    return written;
}

bool Defaults::remove(const std::string& key) {
    // Removing an absent key succeeds without writing or notifying.
    if (values_.erase(key) == 0) return true;
    const bool written = persist();
    notify(key);
    return written;
}

bool Defaults::persist() {
    if (file_.empty()) return true;  // in-memory store
    std::string error;
    std::string text;
    try {
        text = values_.dump(2) + "\n";
    } catch (const std::exception& failure) {  // set() refuses what cannot be written; belt and braces
        error = failure.what();
    }
    // The text is empty only when dump threw, and error then holds its message. Otherwise the
    // folder has to exist before the temporary file can be created in it.
    if (text.empty() || !makePrivateDirectories(file_.parent_path(), 0700, &error) ||
        !writeFileAtomically(file_, text, 0600, &error)) {
        lastWriteError_ = error;
        Log::doc().error("defaults could not be saved: %{private}s", {error});
        return false;
    }
    lastWriteError_.clear();
    return true;
}

void Defaults::notify(const std::string& key) {
    // A snapshot, so observers may subscribe or release while being told.
    auto snapshot = *observers_;
    for (auto& [id, callback] : snapshot) {
        // An observer released by an earlier callback in this round is skipped. One added during
        // the round is not in the snapshot and first hears the next change.
        if (observers_->count(id)) callback(key);
    }
}

Defaults::Subscription Defaults::observe(std::function<void(const std::string&)> callback) {
    Subscription subscription;
    subscription.id_ = nextObserver_++;
    (*observers_)[subscription.id_] = std::move(callback);
    subscription.observers_ = observers_;
    return subscription;
}

Defaults::Subscription::~Subscription() { release(); }

void Defaults::Subscription::release() {
    // The lock fails once the store is gone, leaving nothing to erase. Resetting the pointer makes
    // a second release, such as the destructor's, do nothing.
    if (auto observers = observers_.lock()) observers->erase(id_);
    observers_.reset();
}

} // namespace vantora
