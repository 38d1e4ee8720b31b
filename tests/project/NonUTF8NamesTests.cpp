// A web project folder holding names that are not UTF-8 text (any byte is legal in a Linux file
// name): the scan passes them over with a note, and the project the scan builds is saved and
// opens again, whatever its records hold.

#include "model/DocumentEnvironment.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/DocumentController.hpp"
#include "project/ProjectMapBuilder.hpp"
#include "project/WebProjectScanner.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vantora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes one file under the root and makes its parent folders first. On Linux the bytes of the
// name go to the file system unchanged, which lets the tests create names that are not UTF-8.
void put(const fs::path& root, const std::string& relative, const std::string& text) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class NonUTF8NamesTest : public ::testing::Test {
protected:
    test::DocumentEnvironment env;
    VirtualClock clock;
    // Declared after the clock it refers to, so it is destroyed before that clock.
    ScopedClock scoped{clock};
    test::TemporaryFolder site;

    // The result is returned as soon as openDocument comes back, so this counts on the callback
    // having run by then. On an error the pointer may be null and the failure tells why.
    std::shared_ptr<VantoraDocument> reopen(const fs::path& url, std::optional<DocumentError>& failure) {
        std::shared_ptr<VantoraDocument> result;
        DocumentController::shared().openDocument(url, false, [&](std::shared_ptr<Document> d, bool, std::optional<DocumentError> e) {
            result = std::static_pointer_cast<VantoraDocument>(d);
            failure = e;
        });
        return result;
    }
};

TEST_F(NonUTF8NamesTest, AFolderWithNamesThatAreNotUTF8IsScannedSavedAndReopened) {
    put(site.path(), "index.html", "<a href=\"/about.html\">About</a>");
    put(site.path(), "about.html", "<p>About</p>");
    put(site.path(), "bad\xff.html", "<p>Latin-1 name</p>");
    put(site.path(), "docs\xfe/page.html", "<p>inside a folder with a Latin-1 name</p>");
    put(site.path(), "photo\xff.png", "not scanned, no note");

    auto snapshot = WebProjectScanner::scan(site.path());
    std::vector<std::string> paths;
    // A build accepts only a map with selected pages, so both routes are chosen here and each gets
    // a frame.
    for (auto& route : snapshot.routes) {
        paths.push_back(route.path);
        route.selected = true;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/about.html"}));
    const std::string prefix = WebProjectScanner::nonUTF8NamePrefix;
    // The byte that cannot be decoded shows as U+FFFD, which keeps the note itself valid UTF-8.
    EXPECT_EQ(std::count(snapshot.warnings.begin(), snapshot.warnings.end(), prefix + "bad\uFFFD.html"), 1);
    // The folder is noted once, by its own name, and the page inside it adds no note.
    EXPECT_EQ(std::count(snapshot.warnings.begin(), snapshot.warnings.end(), prefix + "docs\uFFFD"), 1);
    EXPECT_EQ(snapshot.warnings.size(), 3u) << "the two notes and the closing note";

    auto doc = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
    doc->makeWindowControllers();
    ProjectMapBuilder::build(snapshot, doc->workspace());
    // Outside text that reached a record by another way is still written as text the reader takes.
    const auto frames = doc->workspace().frames();
    ASSERT_EQ(frames.size(), 2u);
    // C3 opens a two-byte sequence but a space follows it, and FF never occurs in UTF-8. Each is
    // expected back as one U+FFFD after the save.
    doc->workspace().renameFrame(frames[0].id, "label \xC3 from a tool\xff");
    // Time moves only by hand here: the clock is put ten seconds on, then the work that has fallen
    // due is run before the test waits for the saves.
    clock.advance(10s);
    clock.runDue();
    ASSERT_TRUE(test::waitForSaves(*doc));
    // The address is copied out before the document closes, because the reopening needs it.
    const fs::path url = *doc->fileURL();
    doc->close();

    std::optional<DocumentError> failure;
    auto again = reopen(url, failure);
    ASSERT_TRUE(again) << (failure ? failure->description : "");
    ASSERT_TRUE(again->workspace().projectMap());
    EXPECT_EQ(again->workspace().projectMap()->routes.size(), 2u);
    // The notes were valid text before the save, so they come back equal, replacement characters
    // included.
    EXPECT_EQ(again->workspace().projectMap()->warnings, snapshot.warnings);
    EXPECT_EQ(again->workspace().frames().size(), 2u);
    EXPECT_EQ(again->workspace().frame(frames[0].id)->label, "label \uFFFD from a tool\uFFFD");
    again->closeDiscardingChanges();
}

TEST_F(NonUTF8NamesTest, ARootWhosePathIsNotUTF8IsRefusedWithItsText) {
    const fs::path root = site.path() / "site\xe9";
    // The folder holds a normal page, so the refusal can only come from the byte E9 in the root's
    // own name.
    put(root, "index.html", "<p>x</p>");
    try {
        (void)WebProjectScanner::scan(root);
        FAIL() << "the scan went through";
    } catch (const ProjectMapError& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), WebProjectScanner::nonUTF8RootText);
    }
}

} // namespace
} // namespace vantora
