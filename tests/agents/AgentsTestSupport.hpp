/*
 * Gives tests control over process-wide state for the length of a scope. The two classes change
 * the environment or the standard defaults in their constructors and undo it in their destructors,
 * so they are meant to be named local variables or fixture members.
 */
#pragma once
// Small helpers shared by the agent tests: environment overrides that restore the old value,
// executable files, and a defaults store in memory for the test's length.

#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace vantora::test {

class EnvOverride {
public:
    EnvOverride(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // Nested overrides of one variable unwind correctly because locals are destroyed in
        // reverse order.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
    ~EnvOverride() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Creates missing parent folders and sets the mode with chmod, so the umask does not alter it.
// Passing 0644 yields a file that exists but cannot be executed.
inline std::filesystem::path writeExecutable(const std::filesystem::path& path,
                                             const std::string& body = "#!/bin/sh\nexit 0\n",
                                             mode_t mode = 0755) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, body);
    ::chmod(path.c_str(), mode);
    return path;
}

class InMemoryDefaults {
public:
    InMemoryDefaults() { Defaults::setStandardForTesting(Defaults::inMemory()); }
    InMemoryDefaults(const InMemoryDefaults&) = delete;
    InMemoryDefaults& operator=(const InMemoryDefaults&) = delete;
    ~InMemoryDefaults() { Defaults::setStandardForTesting(nullptr); }
};

} // namespace vantora::test
