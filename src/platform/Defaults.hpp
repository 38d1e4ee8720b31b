#pragma once
// The user-defaults store: one JSON object in <config>/vantora/defaults.json with keys exactly
// as the app names them ("vantora.…"). Every change is written at once through a temporary file
// (fsync, rename). A file that cannot be read as a JSON object is moved aside, never deleted,
// and the store starts empty. Main thread only.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class Defaults {
public:
    // The app's store, created on first use at Paths::configDir() / "defaults.json".
    static Defaults& standard();
    // Replaces the app's store (tests); nullptr goes back to the file in the config folder.
    static void setStandardForTesting(std::unique_ptr<Defaults> defaults);

    explicit Defaults(std::filesystem::path file);
    // A store that lives in memory only (tests).
    static std::unique_ptr<Defaults> inMemory();

    std::optional<nlohmann::json> value(const std::string& key) const;
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;

    // Returns false when the value cannot be stored (a non-finite number) or the file could not
    // be written; the value is kept in memory either way unless refused.
    bool set(const std::string& key, nlohmann::json value);
    bool remove(const std::string& key);

    // Observers hear the key that changed. The handle removes the observer when it goes.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        ~Subscription();
        void release();

    private:
        friend class Defaults;
        std::weak_ptr<std::map<std::uint64_t, std::function<void(const std::string&)>>> observers_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription observe(std::function<void(const std::string& key)> callback);

    // Where a corrupt file was moved when this store was loaded, if it was.
    const std::optional<std::filesystem::path>& setAsideFile() const { return setAside_; }
    const std::filesystem::path& file() const { return file_; }
    // The last write error, empty when the last write succeeded.
    const std::string& lastWriteError() const { return lastWriteError_; }

private:
    Defaults() = default;
    void load();
    bool persist();
    void notify(const std::string& key);

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::filesystem::path> setAside_;
    std::string lastWriteError_;
    std::uint64_t nextObserver_ = 1;
    std::shared_ptr<std::map<std::uint64_t, std::function<void(const std::string&)>>> observers_ =
        std::make_shared<std::map<std::uint64_t, std::function<void(const std::string&)>>>();
};

} // namespace vantora
