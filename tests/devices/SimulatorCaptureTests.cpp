/*
 * Checks what a newly built capture service holds: its folders, its idle state and the permission
 * it asks before a build. It also checks how prepared apps are told apart in the service's set. No
 * capture is run. The first test replaces the cache variable of the process and the standard
 * Defaults, and later tests share that process, so it has to put both back.
 */
#include "devices/SimulatorCapture.hpp"
#include "model/SimulatorBuildTrust.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantora;
namespace fs = std::filesystem;

TEST(SimulatorCapture, TheServiceStoresItsFoldersAndCreatesNothingOnDisk) {
    test::TemporaryFolder folder;
    const char* previous = std::getenv("XDG_CACHE_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards `previous` is
    // used only to tell an unset variable from an empty one.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
    SimulatorCapture service(folder.path() / "Tools" / "SimulatorCapture");
    EXPECT_EQ(service.cache(), folder.path() / "cache" / "app.morvaine.vantora" / "SimulatorCapture");
    EXPECT_EQ(service.runnerRoot(), folder.path() / "Tools" / "SimulatorCapture");
    EXPECT_FALSE(service.busy);
    EXPECT_TRUE(service.preparedApps.empty());
    EXPECT_FALSE(fs::exists(folder.path() / "cache"));
    // A folder given by the caller is used as it is, with no application subfolder added.
    EXPECT_EQ(SimulatorCapture(std::nullopt, folder.path() / "mine").cache(), folder.path() / "mine");
    if (previous) {
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }

    // The default permission is the saved build consent; a given one replaces it.
    Defaults::setStandardForTesting(Defaults::inMemory());
    Defaults::standard().set(SimulatorBuildTrust::defaultsKey, nlohmann::json::array({"/a/App.xcodeproj"}));
    // The service was built before these Defaults were put in place and still sees them, so
    // consent is looked up when asked. The extra "/./" shows that the path is normalised before it
    // is compared.
    EXPECT_TRUE(service.buildPermission()("/a/./App.xcodeproj"));
    EXPECT_FALSE(service.buildPermission()("/b/App.xcodeproj"));
    SimulatorCapture permissive(std::nullopt, std::nullopt, [](const fs::path&) { return true; });
    EXPECT_TRUE(permissive.buildPermission()("/b/App.xcodeproj"));
    Defaults::setStandardForTesting(nullptr);

    const auto failure = SimulatorCapture::failure("Android emulator disconnected.");
    EXPECT_STREQ(failure.what(), "Android emulator disconnected.");
    EXPECT_STREQ(SimulatorCaptureFailure::domain, "Vantora.SimulatorCapture");
}

// Each copy differs from the stored app in one field: variant, platform or device. A match on the
// rest must not count as prepared.
TEST(SimulatorCapture, PreparedAppsAreEqualOnlyWhenEveryFieldIs) {
    using App = SimulatorCapture::PreparedApp;
    const App app{{"/p/App.xcodeproj", "App", "Debug", "", ""}, "D", SimulatorCapturePlatform::iOS, "com.example.app"};
    SimulatorCapture service(std::nullopt, fs::path("/nonexistent"));
    service.preparedApps.insert(app);
    EXPECT_TRUE(service.preparedApps.count(app));
    App otherVariant = app;
    otherVariant.build.variant = "Release";
    App otherPlatform = app;
    otherPlatform.platform = SimulatorCapturePlatform::android;
    App otherDevice = app;
    otherDevice.deviceID = "E";
    for (const App& other : {otherVariant, otherPlatform, otherDevice}) EXPECT_FALSE(service.preparedApps.count(other));
}
