/*
 * Checks how log messages are put together and where they go. The first test calls Log::render
 * directly with a table of formats; the second logs through the category loggers into a sink that
 * collects the records, then compares subsystem, category, level and text.
 */
#include "platform/Log.hpp"

#include <gtest/gtest.h>

using namespace vantora;

// Values are strings whatever the conversion says, so %{public}ld prints the path as it stands. A
// bare %s counts as private, %% uses up no value, and surplus values are ignored.
TEST(Log, PrivateValuesAreRedactedUnlessShown) {
    struct Case {
        const char* format;
        bool showPrivate;
        const char* expected;
    };
    const Case cases[] = {
        {"failed to decode .vantora: %{private}s", false, "failed to decode .vantora: <private>"},
        {"failed to decode .vantora: %{private}s", true, "failed to decode .vantora: /home/a/x.vantora"},
        {"frame %{public}s: %s", false, "frame /home/a/x.vantora: <private>"},
        {"100%% done %{public}s", false, "100% done /home/a/x.vantora"},
        {"no values", false, "no values"},
        {"attempt %{public}ld of %{public}zu, %.2f", false, "attempt /home/a/x.vantora of secret, <missing>"},
        {"%{public}lld!", false, "/home/a/x.vantora!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Log::render(c.format, {"/home/a/x.vantora", "secret"}, c.showPrivate), c.expected) << c.format;
    }
    // A value that is not there shows as <missing> even when private values are shown.
    EXPECT_EQ(Log::render("%{private}s and %{private}s", {"one"}, true), "one and <missing>");
}

TEST(Log, LoggersCarryTheSubsystemAndTheirCategory) {
    std::vector<LogRecord> records;
    Log::setSink([&](const LogRecord& r) { records.push_back(r); });
    Log::setPrivateValuesShownForTesting(false);
    Log::doc().error("autosave failed: %{private}s", {"disk full at /home/ada"});
    Log::bridge().info("message from %{public}s", {"frame-1"});
    Log::keychain().info("k");
    Log::menu().info("m");
    Log::window().info("Launcher v4 — w");
    Log::frame().info("f");
    // Removed before `records`, which the sink refers to, goes out of scope.
    Log::setSink(nullptr);
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].subsystem, "app.morvaine.vantora");
    EXPECT_EQ(records[0].category, "doc");
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].message, "autosave failed: <private>");
    EXPECT_EQ(records[1].message, "message from frame-1");
    std::vector<std::string> categories;
    for (const auto& r : records) categories.push_back(r.category);
    EXPECT_EQ(categories, (std::vector<std::string>{"doc", "bridge", "keychain", "menu", "window", "frame"}));
}
