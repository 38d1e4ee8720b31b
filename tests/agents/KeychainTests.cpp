/*
 * Checks KeychainHelper's results, error texts and log lines against an in-memory backend, so no
 * keyring is needed. The fixture installs that backend and a log sink before each test, then
 * removes both, because they are set through static calls and would outlast the fixture. Tests
 * call the helper through resultOf(), which hands back the outcome of an operation, and then look
 * at the stored items and recorded messages. A load or contains gives either a value or an error,
 * while a save or remove gives an optional error that is empty on success.
 */
#include "platform/Keychain.hpp"
#include "support/ResultOf.hpp"
#include "platform/Log.hpp"
#include "AgentsTestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;

namespace {

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<InMemoryKeychain>();
        // The raw pointer is taken before ownership moves to the helper, so that tests can still
        // reach the stored items. It must not be used once TearDown has replaced the backend.
        keychain = backend.get();
        KeychainHelper::setBackendForTesting(std::move(backend));
        Log::setPrivateValuesShownForTesting(true);
        // The sink captures this fixture, so TearDown has to clear it before the fixture is
        // destroyed; a later log line would otherwise write into a dead vector.
        Log::setSink([this](const LogRecord& record) { log.push_back(record); });
    }
    void TearDown() override {
        Log::setSink(nullptr);
        Log::setPrivateValuesShownForTesting(false);
        KeychainHelper::setBackendForTesting(nullptr);
    }
    bool logMentions(const std::string& text) const {
        for (const auto& record : log) {
            if (record.message.find(text) != std::string::npos) return true;
        }
        return false;
    }
    InMemoryKeychain* keychain = nullptr;
    std::vector<LogRecord> log;
};

} // namespace

TEST_F(KeychainTest, LoadingANeverSavedKeyIsAMissingItemLoggedAtDebugOnly) {
    auto loaded = test::resultOf(KeychainHelper::load("gh_token"));
    ASSERT_TRUE(std::holds_alternative<KeychainError>(loaded));
    EXPECT_EQ(std::get<KeychainError>(loaded).description(), "item not found");
    // The exact count matters: a second record, such as an extra warning for the missing item,
    // fails the test.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, LogLevel::debug);
    EXPECT_EQ(log[0].category, "keychain");
    EXPECT_EQ(log[0].message, "load gh_token: not found");
}

TEST_F(KeychainTest, DeletingANeverSavedKeySucceedsAndContainsIsFalse) {
    EXPECT_FALSE(test::resultOf(KeychainHelper::remove("api_openai_key")).has_value());
    EXPECT_EQ(std::get<bool>(test::resultOf(KeychainHelper::contains("api_openai_key"))), false);
}

TEST_F(KeychainTest, SavingTwiceKeepsOneItemWithTheSecondValueAndTheSecondSaveLogsNothing) {
    EXPECT_FALSE(test::resultOf(KeychainHelper::save("gh_token", "first-secret")).has_value());
    auto logged = log.size();
    EXPECT_FALSE(test::resultOf(KeychainHelper::save("gh_token", "second-secret")).has_value());
    EXPECT_EQ(log.size(), logged);
    EXPECT_EQ(keychain->items.size(), 1u);
    EXPECT_EQ(std::get<std::string>(test::resultOf(KeychainHelper::load("gh_token"))), "second-secret");
    EXPECT_TRUE(std::get<bool>(test::resultOf(KeychainHelper::contains("gh_token"))));
    // Both saved values contain the word "secret", so this one search covers the two saves and the
    // load.
    EXPECT_FALSE(logMentions("secret")) << "secrets never reach the log";
    // "first-secret" is 12 bytes and "second-secret" 13, so this line can only come from the first
    // save.
    EXPECT_TRUE(logMentions("save gh_token: ok (12 bytes)"));
}

TEST_F(KeychainTest, AnEmptyValueRoundTrips) {
    EXPECT_FALSE(test::resultOf(KeychainHelper::save("k", "")).has_value());
    // An empty value must come back as a string and not as an error; std::get throws if the
    // variant holds the KeychainError.
    EXPECT_EQ(std::get<std::string>(test::resultOf(KeychainHelper::load("k"))), "");
}

TEST_F(KeychainTest, BytesThatAreNotUTF8AreRefusedBothWays) {
    // Put straight into the backend, since save would refuse it. The byte ff occurs nowhere in
    // UTF-8, and the c3 used below opens a two-byte sequence that never gets its second byte.
    keychain->items["k"] = std::string("\xff\xfe", 2);
    auto loaded = test::resultOf(KeychainHelper::load("k"));
    ASSERT_TRUE(std::holds_alternative<KeychainError>(loaded));
    EXPECT_EQ(std::get<KeychainError>(loaded).description(), "value is not valid UTF-8");
    auto refused = test::resultOf(KeychainHelper::save("other", std::string("\xc3", 1)));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, KeychainError::Kind::invalidUTF8);
    EXPECT_EQ(keychain->items.count("other"), 0u);
}

TEST_F(KeychainTest, KeyringFailuresCarryTheOperationAndStatus) {
    // From here each backend operation fails with the same status and message, so the four texts
    // differ only in the operation's name: contains reports "check" and remove reports "delete".
    keychain->failWith = KeychainBackend::Failure{2, "Cannot autolaunch D-Bus without X11 $DISPLAY"};
    struct Case {
        std::string description;
        std::string expected;
    };
    auto load = std::get<KeychainError>(test::resultOf(KeychainHelper::load("k")));
    auto check = std::get<KeychainError>(test::resultOf(KeychainHelper::contains("k")));
    auto save = *test::resultOf(KeychainHelper::save("k", "v"));
    auto remove = *test::resultOf(KeychainHelper::remove("k"));
    EXPECT_EQ(load.description(), "load failed: status 2 (Cannot autolaunch D-Bus without X11 $DISPLAY)");
    EXPECT_EQ(check.description(), "check failed: status 2 (Cannot autolaunch D-Bus without X11 $DISPLAY)");
    EXPECT_EQ(save.description(), "save failed: status 2 (Cannot autolaunch D-Bus without X11 $DISPLAY)");
    EXPECT_EQ(remove.description(), "delete failed: status 2 (Cannot autolaunch D-Bus without X11 $DISPLAY)");
    // Built directly with no message, which shows the fallback text and that a negative status is
    // printed as it is.
    EXPECT_EQ(KeychainError::osStatus(-5, "save").description(), "save failed: status -5 (unknown error)");
    EXPECT_TRUE(keychain->items.empty());
}
