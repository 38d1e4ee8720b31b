/*
 * Checks how projects are named, listed, located and removed on disk. Most tests own a
 * ProjectsFolder, which points an environment variable at a temporary folder and resets
 * ProjectStorage, then fill it with packages and call the static functions. The variable and the
 * folder ProjectStorage has resolved are process-wide state, so each change of the variable is
 * followed by a reset, and whatever a test sets it must also undo. Names are checked twice:
 * through the quick text scan alone, and through the reader that falls back to a full parse.
 */
#include "model/ProjectStorage.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <utime.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Points the projects folder at a fresh temporary folder for one test.
class ProjectsFolder {
public:
    ProjectsFolder() {
        // Must come before the reset, so that the next lookup of the folder sees the new value.
        setenv("VANTORA_PROJECTS_DIR", tmp_.path().c_str(), 1);
        ProjectStorage::resetForTesting();
    }
    // The body runs before tmp_ is destroyed, so the override is gone by the time its folder is
    // deleted.
    ~ProjectsFolder() {
        unsetenv("VANTORA_PROJECTS_DIR");
        ProjectStorage::resetForTesting();
    }
    const fs::path& path() const { return tmp_.path(); }

    // Builds a package folder holding document.json and an images folder. The time is set last
    // because creating entries inside a folder updates that folder's own modification time.
    fs::path addPackage(const std::string& file, const std::string& json, std::time_t mtime) {
        const fs::path package = tmp_.path() / file;
        fs::create_directories(package / "images");
        test::writeFile(package / "document.json", json);
        setTime(package, mtime);
        return package;
    }
    static void setTime(const fs::path& p, std::time_t t) {
        utimbuf times{t, t};
        ::utime(p.c_str(), &times);
    }

private:
    test::TemporaryFolder tmp_;
};

// Lays out a document the way the scan expects it, one key per line with two spaces before
// top-level keys. The nested "name" comes first and is indented deeper, so a scan that ignored
// indentation would return "nested". The argument must already be a JSON literal, quotes included.
std::string pretty(const std::string& nameJSON) {
    return "{\n  \"annotations\" : [\n    {\n      \"name\" : \"nested\"\n    }\n  ],\n  \"name\" : " + nameJSON +
           ",\n  \"version\" : 2\n}";
}

} // namespace

TEST(ProjectStorage, TheFastScanReadsTheTopLevelNameLine) {
    struct Case {
        std::string json;
        std::optional<std::string> expected;
    };
    // The longest name the scan accepts and the first it refuses: 4094 and 4095 characters, or
    // 4096 and 4097 with the quotes.
    const std::string longName(4094, 'a');
    const std::string tooLong(4095, 'a');
    // An empty name is still a found name and gives "", while nullopt means the scan could not
    // tell: compact text has no name line of its own, and an unterminated string has no end.
    const Case cases[] = {
        {pretty("\"Checkout flow\""), "Checkout flow"},
        {pretty(R"("Say \"hi\" \\ now")"), "Say \"hi\" \\ now"},
        {pretty(R"("caf\u00e9 \/ x")"), "café / x"},
        {pretty("\"\""), ""},
        {pretty("\"" + longName + "\""), longName},
        {pretty("\"" + tooLong + "\""), std::nullopt},
        {R"({"name":"compact"})", std::nullopt},
        {"{\n  \"name\" : \"unterminated", std::nullopt},
        {"", std::nullopt},
        {"\n  \"name\" : \"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProjectStorage::topLevelName(c.json), c.expected) << c.json.substr(0, 60);
    }
}

TEST(ProjectStorage, TheScanFindsANameLineAcrossWindowBoundaries) {
    // The name line straddles the boundary between the last window and the one before it.
    const std::string line = "\n  \"name\" : \"Boundary\",";
    // The line has 23 characters, the first 12 of them before the value. The closing brace also
    // counts, so for split 1 the last 262'144 bytes start two characters into the line, and for
    // split 12 thirteen characters in.
    for (size_t split = 1; split < 13; ++split) {
        const size_t tail = 262'144 - (line.size() - split);
        std::string json = "{" + std::string(300'000, ' ') + line + std::string(tail, ' ') + "}";
        EXPECT_EQ(ProjectStorage::topLevelName(json), "Boundary") << split;
    }
    // Far from the end, beyond several windows.
    std::string big = "{" + std::string(100, ' ') + "\n  \"name\" : \"Deep\"," + std::string(1'000'000, ' ') + "}";
    EXPECT_EQ(ProjectStorage::topLevelName(big), "Deep");
}

TEST(ProjectStorage, DisplayNamesFallBackToAFullParseThenUntitled) {
    ProjectsFolder folder;
    const auto pkg = folder.addPackage("A.vantora", pretty("\"Pretty\""), 1000);
    EXPECT_EQ(ProjectStorage::readDisplayName(pkg), "Pretty");
    const auto compact = folder.path() / "B.vantora";
    // A plain file instead of a package folder, in compact form, so the scan finds nothing and the
    // name has to come from the full parse.
    test::writeFile(compact, R"({"version":2,"name":"Single file"})");
    EXPECT_EQ(ProjectStorage::readDisplayName(compact), "Single file");
    // The scan does find this name, but an empty one is not shown to the user.
    const auto empty = folder.addPackage("C.vantora", pretty("\"\""), 1000);
    EXPECT_EQ(ProjectStorage::readDisplayName(empty), "Untitled");
    const auto broken = folder.addPackage("D.vantora", "{not json", 1000);
    EXPECT_EQ(ProjectStorage::readDisplayName(broken), "Untitled");
    // A package without document.json: a failed read also ends in the fallback name.
    fs::create_directories(folder.path() / "E.vantora");
    EXPECT_EQ(ProjectStorage::readDisplayName(folder.path() / "E.vantora"), "Untitled");
    // Longer than the scan's limit, so getting all 5000 characters back proves the full parse ran.
    const auto longName = std::string(5000, 'z');
    const auto viaParse = folder.addPackage("F.vantora", pretty("\"" + longName + "\""), 1000);
    EXPECT_EQ(ProjectStorage::readDisplayName(viaParse), longName);
}

TEST(ProjectStorage, ListingKeepsVantoraItemsNewestFirstAndStable) {
    ProjectsFolder folder;
    folder.addPackage("Old.vantora", pretty("\"Old\""), 1000);
    folder.addPackage("New.vantora", pretty("\"New\""), 3000);
    folder.addPackage("Mid.vantora", pretty("\"Mid\""), 2000);
    // This and the hidden package carry the newest time, so if either were listed it would come
    // first. The extension match is case-sensitive.
    folder.addPackage("Upper.VANTORA", pretty("\"Upper\""), 4000);
    folder.addPackage(".Hidden.vantora", pretty("\"Hidden\""), 4000);
    test::writeFile(folder.path() / "notes.txt", "x");
    test::writeFile(folder.path() / "Single.vantora", R"({"name":"Single"})");
    // 2500 places the single file between New at 3000 and Mid at 2000, which shows files and
    // packages are sorted together.
    ProjectsFolder::setTime(folder.path() / "Single.vantora", 2500);
    const auto entries = ProjectStorage::listProjects();
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.displayName);
    EXPECT_EQ(names, (std::vector<std::string>{"New", "Single", "Mid", "Old"}));
    EXPECT_EQ(entries[0].url, folder.path() / "New.vantora");
}

TEST(ProjectStorage, NewLocationsAreUpperCaseUUIDsInTheFolderAndCreateNothing) {
    ProjectsFolder folder;
    const auto url = ProjectStorage::newProjectURL();
    EXPECT_EQ(url.parent_path(), folder.path());
    EXPECT_EQ(url.extension(), ".vantora");
    const std::string stem = url.stem().string();
    // 32 hex digits and 4 hyphens; the next check rules out lower-case hex digits.
    EXPECT_EQ(stem.size(), 36u);
    EXPECT_EQ(stem.find_first_of("abcdef"), std::string::npos);
    EXPECT_FALSE(fs::exists(url));
}

TEST(ProjectStorage, TheFolderComesFromTheOverrideOrAFreshTestFolder) {
    test::TemporaryFolder tmp;
    setenv("VANTORA_PROJECTS_DIR", (tmp.path() / "deep" / "projects").c_str(), 1);
    ProjectStorage::resetForTesting();
    // This call creates the missing folders, both levels of them, so it has to come before the
    // directory check.
    EXPECT_EQ(ProjectStorage::projectsDirectory(), tmp.path() / "deep" / "projects");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "deep" / "projects"));

    setenv("VANTORA_PROJECTS_DIR", "", 1);  // empty: ignored
    setenv("XCTestConfigurationFilePath", "", 1);
    ProjectStorage::resetForTesting();
    const auto first = ProjectStorage::projectsDirectory();
    ProjectStorage::resetForTesting();
    const auto second = ProjectStorage::projectsDirectory();
    // After a reset the folder is chosen anew, so two lookups separated by one give different
    // folders.
    EXPECT_NE(first, second);
    EXPECT_NE(first.filename().string().find("VantoraTests-Projects-"), std::string::npos);
    // The path is already resolved: passing it through realPath changes nothing.
    EXPECT_EQ(first.string(), realPath(first));
    // No TemporaryFolder owns these two, so the test deletes them itself.
    fs::remove_all(first);
    fs::remove_all(second);
    unsetenv("XCTestConfigurationFilePath");
    unsetenv("VANTORA_PROJECTS_DIR");
    ProjectStorage::resetForTesting();
}

TEST(ProjectStorage, RemovingDeletesPackagesAndReportsMissingOnes) {
    ProjectsFolder folder;
    const auto pkg = folder.addPackage("X.vantora", pretty("\"X\""), 1000);
    EXPECT_EQ(ProjectStorage::remove(pkg), std::nullopt);
    EXPECT_FALSE(fs::exists(pkg));
    // The second removal finds nothing and returns an error, whereas success is the empty
    // optional.
    EXPECT_TRUE(ProjectStorage::remove(pkg).has_value());
}

TEST(ProjectStorage, RealPathResolvesLinksAndDotsOrKeepsThePath) {
    test::TemporaryFolder tmp;
    fs::create_directories(tmp.path() / "real" / "sub");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    // The expected value goes through realPath too, because the temporary folder may itself lie
    // behind a link.
    const std::string canonical = realPath(tmp.path() / "real");
    EXPECT_EQ(realPath(tmp.path() / "link"), canonical);
    EXPECT_EQ(realPath(tmp.path() / "real" / "sub" / ".."), canonical);
    EXPECT_EQ(realPath("/no/such/place"), "/no/such/place");
}
