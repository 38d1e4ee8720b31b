/*
 * Sets environment variables for the length of a scope and checks which folders Paths derives from
 * them.
 */
#include "platform/Paths.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantora;

namespace {
// Sets or, for a null value, unsets a variable and puts the earlier state back at the end of the
// scope, including having been unset.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : name_(name) {
        // Copied into a string, because setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvOverride() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};
} // namespace

TEST(Paths, XdgFoldersFollowTheEnvironmentAndIgnoreRelativeValues) {
    EnvOverride home("HOME", "/home/ada");
    EnvOverride data("XDG_DATA_HOME", "/xdg/data");
    // A relative value is ignored, so the cache folder falls back to .cache under HOME.
    EnvOverride cache("XDG_CACHE_HOME", "relative/cache");
    EnvOverride config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(Paths::applicationSupportDir(), "/xdg/data/Vantora Studio");
    EXPECT_EQ(Paths::cachesDir(), "/home/ada/.cache/Vantora Studio");
    EXPECT_EQ(Paths::configDir(), "/home/ada/.config/vantora");
}

TEST(Paths, ResourcesComeFromTheOverrideOrAreMissing) {
    test::TemporaryFolder tmp;
    {
        EnvOverride res("VANTORA_RESOURCES_DIR", tmp.path().c_str());
        EXPECT_EQ(Paths::resourcesDir(), tmp.path());
    }
    {
        // An override naming a folder that does not exist gives no folder, and the search
        // description still mentions it.
        EnvOverride res("VANTORA_RESOURCES_DIR", (tmp.path() / "gone").c_str());
        EXPECT_FALSE(Paths::resourcesDir());
        EXPECT_NE(Paths::resourcesSearchDescription().find("gone"), std::string::npos);
    }
}
