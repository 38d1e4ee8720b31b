/*
 * Exercises the workspace on real files below a temporary "site" folder, from opening it through
 * resolving, reading, listing and replacing. Tests put their files first and then open the folder,
 * and check a refusal by its whole sentence, since the sentence shows which rule fired. Resolving
 * and reading refuse a bad path with an error, while listing leaves it out without one. Replacing
 * also needs the digest of the text that the caller believes is on disk.
 */
#include "review/OrvexWorkspace.hpp"
#include "ReviewTestSupport.hpp"

#include "model/AgentProvider.hpp"
#include "model/ProjectStorage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

class OrvexWorkspaceTest : public test::SourceFolderTest {};

// Compared word for word, so a changed sentence in the workspace needs the same change here. The
// third one also answers for a FIFO and a folder, not just for size.
constexpr const char* outside = "Path is outside the allowed source scope.";
constexpr const char* links = "Symlinks and paths outside the source folder are not allowed.";
constexpr const char* tooLarge = "Source must be a regular text file smaller than 128 KB.";

} // namespace

TEST_F(OrvexWorkspaceTest, ReadGivesTheTextAndItsLowerCaseDigest) {
    const std::string text(1024, 'a');
    put("src/a.css", text);
    auto ws = workspace();
    ASSERT_TRUE(ws);
    // The root is the real path, so it can differ from the path that was opened when a link lies
    // on the way.
    EXPECT_EQ(ws->root(), fs::path(realPath(site)));
    auto source = ws->read("src/a.css");
    ASSERT_TRUE(source) << test::failureText(source);
    EXPECT_EQ(source->text, text);
    EXPECT_EQ(source->hash, OrvexWorkspace::hash(text));
    EXPECT_EQ(OrvexWorkspace::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Line by line, the read test only shows that two digests agree; these fixed SHA-256 values
    // pin the algorithm and the lower-case hex form.
    EXPECT_EQ(OrvexWorkspace::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(OrvexWorkspaceTest, PathsOutsideTheScopeAreRefusedWithOneSentence) {
    put("src/a.css", "a{}");
    put("notes.md", "# notes");
    auto ws = workspace();
    ASSERT_TRUE(ws);
    // Several of these files were never created, such as dist/a.css, yet they get the scope
    // sentence and not a missing-file error: the path's text is judged before the disk is asked.
    // "src//a.css" would reach an existing file and is refused for its spelling alone.
    for (const char* path : {"src/../a.css", "./a.css", "src//a.css", "src/a.css/", "/tmp/a.css", "", "src\\a.css",
                             "node_modules/pkg/a.css", "src/build/a.css", ".hidden/a.css", "notes.md", "src/a.scss",
                             "dist/a.css", "vendor/x.js", "coverage/x.html", "out/x.ts", "src/.env.json"}) {
        auto resolved = ws->resolve(path, false);
        EXPECT_EQ(test::failureText(resolved), outside) << path;
    }
    put("Node_Modules/x.css", "x{}");
    EXPECT_TRUE(ws->resolve("Node_Modules/x.css", false)) << "excluded names compare exactly";
}

TEST_F(OrvexWorkspaceTest, CredentialNamesAreRefusedNamingTheCurrentAgent) {
    put("firebase-adminsdk-x1.json", "{}");
    auto ws = workspace();
    ASSERT_TRUE(ws);
    EXPECT_EQ(test::failureText(ws->read("firebase-adminsdk-x1.json")), "Credential files are never read or sent to Codex.");
    // The workspace stays open across this switch, so the agent's name must be looked up when the
    // error is made, not when the folder is opened.
    AgentProvider::setCurrent(AgentProvider::claude);
    EXPECT_EQ(test::failureText(ws->read("firebase-adminsdk-x1.json")), "Credential files are never read or sent to Claude.");
    EXPECT_TRUE(ws->files().empty());
}

TEST_F(OrvexWorkspaceTest, ExtensionsCompareLowerCasedAndOnlyCSSIsWritable) {
    put("Styles.CSS", "a{}");
    put("index.html", "<p>");
    auto ws = workspace();
    ASSERT_TRUE(ws);
    EXPECT_TRUE(ws->resolve("Styles.CSS", false));
    // The second argument asks for write access. An upper-case extension passes both ways, unlike
    // excluded folder names, which compare exactly.
    EXPECT_TRUE(ws->resolve("Styles.CSS", true));
    EXPECT_TRUE(ws->resolve("index.html", false));
    EXPECT_EQ(test::failureText(ws->resolve("index.html", true)), "This preview only applies changes to one CSS file.");
    // The CSS rule comes before the file system's error for a missing file.
    EXPECT_EQ(test::failureText(ws->resolve("missing.html", true)), "This preview only applies changes to one CSS file.");
}

TEST_F(OrvexWorkspaceTest, LinksAnywhereAlongThePathAreRefused) {
    put("src/real.css", "a{}");
    put("other/b.css", "b{}");
    // The first two links point inside the source folder, so they are refused for being links and
    // not for where they lead.
    fs::create_symlink(site / "src/real.css", site / "src/alias.css");
    fs::create_symlink(site / "other", site / "linked");
    fs::create_symlink("/etc/passwd", site / "src/escape.css");
    auto ws = workspace();
    ASSERT_TRUE(ws);
    for (const char* path : {"src/alias.css", "linked/b.css", "src/escape.css"}) {
        EXPECT_EQ(test::failureText(ws->resolve(path, false)), links) << path;
        EXPECT_EQ(test::failureText(ws->read(path)), links) << path;
    }
    EXPECT_EQ(ws->files(), (std::vector<std::string>{"other/b.css", "src/real.css"}));
}

TEST_F(OrvexWorkspaceTest, TheSizeLimitIs131072Bytes) {
    // 128 * 1024 = 131,072 bytes: a file of exactly that size is accepted, one byte more is not.
    put("at-limit.css", std::string(131'072, 'a'));
    put("over-limit.css", std::string(131'073, 'a'));
    auto ws = workspace();
    ASSERT_TRUE(ws);
    EXPECT_TRUE(ws->resolve("at-limit.css", false));
    auto read = ws->read("at-limit.css");
    ASSERT_TRUE(read) << test::failureText(read);
    EXPECT_EQ(read->text.size(), 131'072u);
    EXPECT_EQ(test::failureText(ws->resolve("over-limit.css", false)), tooLarge);
    EXPECT_EQ(test::failureText(ws->read("over-limit.css")), tooLarge);
}

TEST_F(OrvexWorkspaceTest, SpecialFilesAndMissingFiles) {
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo((site / "pipe.css").c_str(), 0600), 0);
    fs::create_directories(site / "folder.css");
    // The bytes 0xff and 0xfe never occur in UTF-8. Resolving accepts the file because only
    // reading looks at its text.
    put("bad.css", std::string("a{}\xff\xfe", 5));
    // The explicit length keeps the bytes after the NUL, which is itself valid UTF-8 and therefore
    // readable.
    put("nul.css", std::string("a\0b", 3));
    auto ws = workspace();
    ASSERT_TRUE(ws);
    EXPECT_EQ(test::failureText(ws->read("pipe.css")), tooLarge) << "a FIFO is never waited on";
    EXPECT_EQ(test::failureText(ws->read("folder.css")), tooLarge);
    EXPECT_TRUE(ws->resolve("bad.css", false));
    EXPECT_EQ(test::failureText(ws->read("bad.css")), "Cannot read this source as UTF-8 text.");
    EXPECT_TRUE(ws->read("nul.css"));
    auto missing = ws->read("src/missing.css");
    ASSERT_FALSE(missing);
    // A missing file keeps its system code, so callers can tell ENOENT from the workspace's own
    // refusals.
    EXPECT_TRUE(missing.error().isSystemError());
    EXPECT_EQ(missing.error().systemCode(), ENOENT);
}

TEST_F(OrvexWorkspaceTest, AFolderThatIsNotThereCannotBeOpened) {
    EXPECT_EQ(test::failureText(OrvexWorkspace::open(tmp.path() / "nowhere")), "Choose a source folder.");
    test::writeFile(tmp.path() / "file", "x");
    EXPECT_EQ(test::failureText(OrvexWorkspace::open(tmp.path() / "file")), "Choose a source folder.");
    // A link to a folder opens the folder it names.
    fs::create_symlink(site, tmp.path() / "alias");
    auto ws = OrvexWorkspace::open(tmp.path() / "alias");
    ASSERT_TRUE(ws);
    EXPECT_EQ((*ws)->root(), fs::path(realPath(site)));
    // The root is resolved, but the selected path stays as it was given, link included.
    EXPECT_EQ((*ws)->selectedURL(), tmp.path() / "alias");
}

TEST_F(OrvexWorkspaceTest, ListingIsCappedSortedAndSkipsWhatItMayNotRead) {
    put("b.css", "b");
    put("a/index.html", "a");
    put("node_modules/x/y.js", "y");
    put(".git/config.json", "{}");
    put("README.md", "r");
    put("src/private-key.json", "{}");
    auto ws = workspace();
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->files(), (std::vector<std::string>{"a/index.html", "b.css"}));

    // Even numbers give 2,500 .css files, odd ones .md files. With the two from above, 2,502 files
    // qualify, far over the cap of 200.
    for (int i = 0; i < 5000; ++i) put("many/f" + std::to_string(i) + (i % 2 ? ".md" : ".css"), "x");
    const auto listed = ws->files();
    EXPECT_EQ(listed.size(), 200u);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(OrvexWorkspaceTest, ReplaceKeepsTheModeAndChecksTheDigestRightBeforeWriting) {
    put("a.css", "a{}");
    ::chmod((site / "a.css").c_str(), 0640);
    auto ws = workspace();
    ASSERT_TRUE(ws);
    const auto before = OrvexWorkspace::hash("a{}");
    // The digest names the text being replaced, and the last argument is the message returned when
    // the file no longer matches it.
    auto written = ws->replace("a.css", true, "b{}", before, "changed");
    ASSERT_TRUE(written) << test::failureText(written);
    EXPECT_EQ(contents("a.css"), "b{}");
    struct stat info {};
    ::stat((site / "a.css").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The file now holds "b{}", so the old digest no longer fits and nothing is written.
    EXPECT_EQ(test::failureText(ws->replace("a.css", true, "c{}", before, "changed")), "changed");
    EXPECT_EQ(contents("a.css"), "b{}");
    // A name that became a link is never written through.
    put("target.css", "t{}");
    fs::remove(site / "a.css");
    fs::create_symlink(site / "target.css", site / "a.css");
    // The digest matches the link target's text, so the digest check would pass and only the link
    // rule can stop this write.
    EXPECT_EQ(test::failureText(ws->replace("a.css", true, "x{}", OrvexWorkspace::hash("t{}"), "changed")), links);
    EXPECT_EQ(contents("target.css"), "t{}");
    // Runs after one successful and two refused writes, so both outcomes must leave the folder
    // without a temporary.
    for (const auto& entry : fs::directory_iterator(site)) {
        EXPECT_EQ(entry.path().filename().string().find(".a.css."), std::string::npos) << "no temporary file is left";
    }
}
