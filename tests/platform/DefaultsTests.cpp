/*
 * Exercises a key-value store kept in a JSON file, both on disk and in memory only. The disk tests
 * build a store on a path in a temporary folder, change it, and then look at the file or build
 * another store on the same path to see what was really written. A false result from a set can
 * mean a refused value, which is not stored, or a failed write, which leaves the value readable in
 * memory.
 */
#include "platform/Defaults.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vantora;
namespace fs = std::filesystem;

TEST(Defaults, ValuesSurviveAReloadAndTheFileIsPrivate) {
    test::TemporaryFolder tmp;
    const fs::path file = tmp.path() / "vantora" / "defaults.json";
    {
        // The inner scope ends this store before the next one opens the file, so the values read
        // below can only come from disk. The "vantora" folder does not exist yet and has to be
        // made by the store.
        Defaults defaults(file);
        EXPECT_TRUE(defaults.set("vantora.trustedProjectRoots", nlohmann::json::array({"/a", "/b"})));
        EXPECT_TRUE(defaults.set("vantora.flag", true));
        EXPECT_TRUE(defaults.set("vantora.ratio", 0.25));
        EXPECT_TRUE(defaults.set("vantora.name", "Ada"));
    }
    Defaults again(file);
    EXPECT_EQ(again.stringArray("vantora.trustedProjectRoots"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(again.boolValue("vantora.flag"), true);
    EXPECT_EQ(again.doubleValue("vantora.ratio"), 0.25);
    EXPECT_EQ(again.stringValue("vantora.name"), "Ada");
    EXPECT_FALSE(again.stringValue("vantora.flag")) << "a value of another kind reads as absent";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(again.remove("vantora.flag"));
    // A fresh store reads the file while the other is still alive, so the removal must already be
    // on disk.
    EXPECT_FALSE(Defaults(file).boolValue("vantora.flag"));
}

TEST(Defaults, ACorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    test::TemporaryFolder tmp;
    const fs::path file = tmp.path() / "defaults.json";
    // The three inputs fail differently: JSON cut short, valid JSON whose top level is not an
    // object, and bytes that are not UTF-8.
    for (const std::string bytes : {"{\"vantora.x\": tru", "[1, 2]", "\xff\xfe garbage"}) {
        test::writeFile(file, bytes);
        std::vector<std::string> logged;
        Log::setSink([&](const LogRecord& r) { logged.push_back(r.message); });
        Defaults defaults(file);
        // The sink refers to a vector local to this round, so it is taken out before that vector
        // goes.
        Log::setSink(nullptr);
        ASSERT_TRUE(defaults.setAsideFile()) << bytes;
        EXPECT_EQ(test::readFile(*defaults.setAsideFile()), bytes) << "the user's file is kept byte for byte";
        EXPECT_FALSE(defaults.value("vantora.x"));
        EXPECT_FALSE(fs::exists(file));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("<private>"), std::string::npos) << "paths stay private in the log";
        fs::remove(*defaults.setAsideFile());
    }
}

TEST(Defaults, ObserversHearChangesUntilTheirHandleGoes) {
    auto defaults = Defaults::inMemory();
    std::vector<std::string> heard;
    auto subscription = defaults->observe([&](const std::string& key) { heard.push_back(key); });
    defaults->set("vantora.a", 1);
    defaults->set("vantora.a", 1);  // unchanged: no report
    defaults->remove("vantora.missing");
    defaults->remove("vantora.a");
    subscription.release();
    defaults->set("vantora.b", 2);
    // Two reports, one from the first set and one from the removal of an existing key.
    EXPECT_EQ(heard, (std::vector<std::string>{"vantora.a", "vantora.a"}));
}

TEST(Defaults, NonFiniteNumbersAreRefused) {
    auto defaults = Defaults::inMemory();
    EXPECT_FALSE(defaults->set("vantora.bad", std::nan("")));
    // JSON has no form for infinity or NaN, so the check has to reach inside arrays too.
    EXPECT_FALSE(defaults->set("vantora.bad", nlohmann::json::array({1.0, INFINITY})));
    EXPECT_FALSE(defaults->value("vantora.bad"));
}

TEST(Defaults, AFailedWriteIsReportedAndKeepsTheValueInMemory) {
    test::TemporaryFolder tmp;
    // A regular file stands where the parent folder is needed, so the folder cannot be made.
    test::writeFile(tmp.path() / "blocker", "a file where the config folder should be");
    Defaults defaults(tmp.path() / "blocker" / "defaults.json");
    EXPECT_FALSE(defaults.set("vantora.a", 2));
    EXPECT_FALSE(defaults.lastWriteError().empty());
    EXPECT_EQ(defaults.value("vantora.a"), nlohmann::json(2));
    EXPECT_EQ(test::readFile(tmp.path() / "blocker"), "a file where the config folder should be");
}
