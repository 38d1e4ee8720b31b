// Folder suggestions for Fix with agent: names, scores and the listing rules.
#include "review/FixProjectDiscovery.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace fs = std::filesystem;

TEST(FixProjectDiscovery, NamesAreFoldedAndScored) {
    EXPECT_EQ(FixProjectDiscovery::normalized("Café Menu"), "cafemenu");
    EXPECT_EQ(FixProjectDiscovery::normalized("cafe-menu"), "cafemenu");
    struct Case {
        const char* project;
        const char* folder;
        int score;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"Café Menu", "cafe-menu", 100},
             {"Shop", "shop-frontend", 70},
             {"Shop", "shops", 70},
             {"Shop", "shpo", 0},          // two substitutions
             {"Shop", "shap", 50},         // one substitution
             {"Abc", "abcde", 0},          // three characters never earn "contained"
             {"Abc", "abcd", 50},
             {"Untitled", "untitled", 0},
             {"New Project", "new-project", 0},
             {"PROJECT", "project", 0},
             {"ab", "ab", 0},
             {"Москва", "moskva", 100},    // transliterated to Latin letters
         }) {
        EXPECT_EQ(FixProjectDiscovery::score(c.project, c.folder), c.score) << c.project << " / " << c.folder;
    }
}

TEST(FixProjectDiscovery, SuggestionsAreDirectFoldersOnlyBestFirstAndAtMostFive) {
    test::TemporaryFolder tmp;
    const fs::path develop = tmp.path() / "Develop";
    for (const char* name : {"shop", "shop-admin", "shop-web", "shops", "shap", "my-shop-app", "other", ".shop", "nested"}) {
        fs::create_directories(develop / name);
    }
    fs::create_directories(develop / "nested" / "shop");
    test::writeFile(develop / "Shop", "a file");  // not a folder (a different name on a case-sensitive disk)
    fs::create_symlink(develop / "shop", develop / "shop-link");
    const auto found = FixProjectDiscovery::suggestions("Shop", develop);
    std::vector<std::string> names;
    for (const auto& path : found) names.push_back(path.filename().string());
    // 100, then the four 70s by path, the 50 dropped as sixth.
    EXPECT_EQ(names, (std::vector<std::string>{"shop", "my-shop-app", "shop-admin", "shop-web", "shops"}));
    EXPECT_TRUE(FixProjectDiscovery::suggestions("Shop", tmp.path() / "missing").empty());
    EXPECT_TRUE(FixProjectDiscovery::suggestions("Untitled", develop).empty());
}
