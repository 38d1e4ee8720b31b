// Builds the packaged Android runner with the Android SDK and JDK installed on this computer.
// Runs only from the CTest entry "devices.android-runner-build" (label "android-sdk"), which sets
// VANTORA_REAL_ANDROID_SDK; skipped when no SDK with build tools and a platform is found.

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/SimulatorCapture.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the real runner build into a temporary cache and inspects the resulting file. The SDK
// lookup comes first, so a computer without one skips before the environment is touched.
TEST(RealAndroidSDK, ThePackagedRunnerBuildsAndSignsWithTheInstalledTools) {
    if (!std::getenv("VANTORA_REAL_ANDROID_SDK")) GTEST_SKIP() << "run through the android-sdk label";
    try {
        AndroidEmulatorCapture::sdkRoot();
    } catch (const SimulatorCaptureFailure&) {
        GTEST_SKIP() << "no Android SDK on this computer";
    }
    test::TemporaryFolder cache;
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Copied before setenv, which may invalidate the pointer; afterwards old only tells whether
    // the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    const char* source = std::getenv("VANTORA_SOURCE_DIR");
    SimulatorCapture service(fs::path(source ? source : ".") / "resources" / "Tools" / "SimulatorCapture",
                             cache.path() / "SimulatorCapture");
    auto android = service.android();
    std::optional<fs::path> apk;
    std::string failure;
    bool done = false;
    spawn(android.prepareRunner(), [&](std::optional<fs::path> value, std::exception_ptr error) {
        done = true;
        apk = std::move(value);
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    // EXPECT rather than ASSERT, so a timeout still reaches the code below that restores
    // XDG_CACHE_HOME. The skip and the ASSERT further down both return early, so they have to stay
    // after it.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return done; }, 500s));
    if (old) {
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
    // Missing build tools or a missing JDK only show up as the build's error text, and these count
    // as a skip; other errors fail at the ASSERT.
    if (failure.find("Install Android SDK Build Tools") != std::string::npos ||
        failure.find("Install Android Studio or a JDK") != std::string::npos)
        GTEST_SKIP() << failure;
    ASSERT_TRUE(apk) << failure;
    const std::string bytes = test::readFile(*apk);
    // An APK is a ZIP archive, which starts with PK and stores entry names uncompressed, so
    // searching the raw bytes finds them.
    EXPECT_EQ(bytes.substr(0, 2), "PK");
    EXPECT_NE(bytes.find("classes.dex"), std::string::npos);
    EXPECT_NE(bytes.find("AndroidManifest.xml"), std::string::npos);
}
