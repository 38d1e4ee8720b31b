/*
 * Builds small package folders in a temporary folder, writes them, reads them back and compares
 * the tree in memory with the bytes on disk. The usual course is to make a tree with package(),
 * write it, disturb the tree or the disk, and write or read again, so the second step shows what
 * was kept, mended or refused. Hooks on FileWrapper stop or count file writes; they are static, so
 * the tests that set one also clear it. The write-ahead tests take a second path, where pictures
 * reach the disk through a FileWriteAhead before the tree itself is written.
 */
#include "platform/FileWrapper.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

using namespace vantora;
namespace fs = std::filesystem;

namespace {
// Each picture's bytes come from its name ("a.png" holds "bytes of a.png"), so a check can tell a
// mixed-up file from the right one. An empty list still gives an "images" folder, which callers
// rely on when they add pictures to it or put a link inside it.
std::shared_ptr<FileWrapper> package(const std::string& json, const std::vector<std::string>& images) {
    auto root = FileWrapper::directory();
    root->addChild("document.json", FileWrapper::regularFile(json));
    auto folder = FileWrapper::directory();
    for (const auto& name : images) folder->addChild(name, FileWrapper::regularFile("bytes of " + name));
    root->addChild("images", folder);
    return root;
}
// Tells whether a file was replaced or left alone: a new file renamed over the old one brings
// another inode number even when the bytes are equal, which comparing contents would not show.
ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}
} // namespace

TEST(FileWrapper, ATreeRoundTripsThroughTheDisk) {
    test::TemporaryFolder tmp;
    const auto path = tmp.path() / "P.vantora";
    ASSERT_TRUE(package("{}", {"a.png", "b.jpg"})->write(path));
    auto read = FileWrapper::read(path);
    ASSERT_TRUE(read && read->isDirectory());
    EXPECT_EQ(*read->child("document.json")->contents(), "{}");
    EXPECT_EQ(*read->child("images")->child("b.jpg")->contents(), "bytes of b.jpg");
    // A path to a plain file gives a regular-file node, not a folder with one child.
    auto single = FileWrapper::read(path / "document.json");
    ASSERT_TRUE(single && single->isRegularFile());
    std::string error;
    EXPECT_FALSE(FileWrapper::read(tmp.path() / "missing", &error));
    EXPECT_FALSE(error.empty());
}

TEST(FileWrapper, UnchangedFilesAreNotRewrittenAndStaleOnesGoLast) {
    test::TemporaryFolder tmp;
    const auto path = tmp.path() / "P.vantora";
    ASSERT_TRUE(package("{}", {"keep.png", "drop.png"})->write(path));
    // Put there before the read, so it is part of the tree that is written back and has to survive
    // the save.
    test::writeFile(path / "notes.txt", "the user's own file");
    auto tree = FileWrapper::read(path);
    // Taken before the second write; keep.png is the one picture the edits below do not touch.
    const auto keptInode = inode(path / "images" / "keep.png");
    tree->child("images")->removeChild("drop.png");
    tree->child("images")->addChild("new.png", FileWrapper::regularFile("new"));
    // Replacing a file in the tree is a removal followed by an addition of a new node under the
    // same name.
    tree->removeChild("document.json");
    tree->addChild("document.json", FileWrapper::regularFile("{\"v\":2}"));
    ASSERT_TRUE(tree->write(path));
    EXPECT_EQ(inode(path / "images" / "keep.png"), keptInode) << "unchanged image left untouched";
    EXPECT_FALSE(fs::exists(path / "images" / "drop.png"));
    EXPECT_TRUE(fs::exists(path / "images" / "new.png"));
    EXPECT_EQ(test::readFile(path / "notes.txt"), "the user's own file");
    EXPECT_EQ(test::readFile(path / "document.json"), "{\"v\":2}");
}

// Pins the order of a write: pictures first, then document.json, then the removal of files the
// tree no longer names. With the document written earlier, a stop halfway could leave it naming
// pictures that are not there yet.
TEST(FileWrapper, AWriteStoppedBeforeTheDocumentLeavesThePreviousPackageReadable) {
    test::TemporaryFolder tmp;
    const auto path = tmp.path() / "P.vantora";
    ASSERT_TRUE(package("old", {"old.png"})->write(path));
    auto next = package("new", {"new1.png", "new2.png"});  // old.png is no longer named
    // The tree has three files, so two writes succeed and the third, document.json, fails.
    FileWrapper::setWriteFaultAfterForTesting(2);           // both images, then stop
    std::string error;
    EXPECT_FALSE(next->write(path, &error));
    // Cleared before the retry, which would otherwise run with the fault still set. The check
    // above is an EXPECT, so this line is reached even when it fails.
    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    EXPECT_EQ(test::readFile(path / "document.json"), "old");
    EXPECT_TRUE(fs::exists(path / "images" / "old.png")) << "stale files are removed only after success";
    // The same tree can be written again after a failed write; now the document is replaced and
    // old.png goes.
    ASSERT_TRUE(next->write(path));
    EXPECT_EQ(test::readFile(path / "document.json"), "new");
    EXPECT_FALSE(fs::exists(path / "images" / "old.png"));
}

TEST(FileWrapper, ReadingNeverFollowsSymbolicLinks) {
    test::TemporaryFolder tmp;
    const auto path = tmp.path() / "P.vantora";
    ASSERT_TRUE(package("{}", {})->write(path));
    test::writeFile(tmp.path() / "secret.txt", "private");
    // A link inside the package is left out of the tree while the rest is still read; a link in
    // place of the package, further down, fails the whole read.
    fs::create_symlink(tmp.path() / "secret.txt", path / "images" / "stolen.png");
    auto tree = FileWrapper::read(path);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->child("images")->child("stolen.png"));
    fs::create_symlink(path, tmp.path() / "Link.vantora");
    EXPECT_FALSE(FileWrapper::read(tmp.path() / "Link.vantora")) << "a linked package is refused";
    FileWrapper::ReadLimits small;
    // document.json holds the two bytes "{}", one more than this limit, so the read fails as a
    // whole instead of leaving the file out.
    small.maximumFileSize = 1;
    std::string error;
    EXPECT_FALSE(FileWrapper::read(path, &error, small));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

namespace {
// Waits until the file system's clock has moved on past the trust age since `folder` last
// changed, so a write now trusts the folder's time stamps.
bool folderTimesAged(const fs::path& folder, const fs::path& probe) {
    // The age is measured with the file system's own stamps: each round rewrites the probe and
    // compares its time with the folder's, so a coarse or differing system clock does not matter.
    // The probe has to lie outside the folder, since creating it inside would renew the very times
    // being watched.
    return test::runMainLoopUntil([&] {
        test::writeFile(probe, "tick");
        struct stat f {}, p {};
        ::stat(folder.c_str(), &f);
        ::stat(probe.c_str(), &p);
        const auto ns = [](const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
        // The later of the two stamps counts, because a change to the folder's attributes moves
        // its change time but not its modification time.
        const auto age = std::chrono::nanoseconds(ns(p.st_mtim) - std::max(ns(f.st_mtim), ns(f.st_ctim)));
        return age > FileWrapper::folderTrustAge + std::chrono::milliseconds(20);
    });
}
} // namespace

// After a write that found the pictures folder complete and old enough, later writes trust the
// folder's time stamps instead of checking each file; what happens to the folder behind our
// back still changes them, and the next write mends it as before.
TEST(FileWrapper, AWriteAfterTrustingAFolderStillMendsWhatChangedBehindItsBack) {
    // `change` disturbs the folder after it has become trusted, and `check` looks at it after the
    // next write. Both get the picture folder and a file outside the package that a link can point
    // to.
    struct Case {
        const char* name;
        std::function<void(const fs::path& images, const fs::path& outside)> change;
        std::function<void(const fs::path& images, const fs::path& outside)> check;
    };
    const std::vector<Case> cases = {
        {"a picture removed",
         [](const fs::path& images, const fs::path&) { fs::remove(images / "a.png"); },
         [](const fs::path& images, const fs::path&) { EXPECT_EQ(test::readFile(images / "a.png"), "bytes of a.png"); }},
        {"a picture replaced by a link",
         [](const fs::path& images, const fs::path& outside) {
             // The name has to be free first, as creating a symbolic link fails when something is
             // already there.
             fs::remove(images / "a.png");
             fs::create_symlink(outside, images / "a.png");
         },
         [](const fs::path& images, const fs::path& outside) {
             EXPECT_FALSE(fs::is_symlink(images / "a.png"));
             EXPECT_EQ(test::readFile(images / "a.png"), "bytes of a.png");
             EXPECT_EQ(test::readFile(outside), "outside") << "never written through the link";
         }},
        {"a stray file added",
         [](const fs::path& images, const fs::path&) { test::writeFile(images / ".a.png.Ab12Cd", "partial"); },
         [](const fs::path& images, const fs::path&) { EXPECT_FALSE(fs::exists(images / ".a.png.Ab12Cd")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder tmp;
        const auto path = tmp.path() / "P.vantora";
        const auto images = path / "images";
        const auto outside = tmp.path() / "outside.png";
        test::writeFile(outside, "outside");
        auto tree = package("{}", {"a.png", "b.png"});
        // Three writes lead up to the change: this one creates the folder, the next finds it
        // complete and old enough, and the third runs with the folder trusted and must write no
        // file.
        ASSERT_TRUE(tree->write(path));
        ASSERT_TRUE(folderTimesAged(images, tmp.path() / "probe"));
        ASSERT_TRUE(tree->write(path));  // finds the folder complete and old: trusts it from now
        int writes = 0;
        FileWrapper::setBeforeFileWriteForTesting([&] { ++writes; });
        ASSERT_TRUE(tree->write(path));
        EXPECT_EQ(writes, 0) << "nothing changed, nothing written";
        c.change(images, outside);
        ASSERT_TRUE(tree->write(path));
        // The hook holds a reference to `writes`, which ends with this round of the loop.
        FileWrapper::setBeforeFileWriteForTesting(nullptr);
        c.check(images, outside);
        EXPECT_EQ(test::readFile(images / "b.png"), "bytes of b.png");
    }
}

// A file written ahead that fails fails the write with that failure before it touches anything:
// what was there (a package folder or a single file) stays readable, and no picture is left
// half-written under its final name, nor a folder being built beside a single file.
TEST(FileWrapper, AFailedWriteAheadLeavesWhatWasThere) {
    // What lies at the target path before the write: each case has its own state that must come
    // through the failure.
    enum class There { nothing, package, singleFile };
    for (const There there : {There::nothing, There::package, There::singleFile}) {
        SCOPED_TRACE(static_cast<int>(there));
        test::TemporaryFolder tmp;
        const auto path = tmp.path() / "P.vantora";
        if (there == There::singleFile) test::writeFile(path, "the project as one file");
        if (there == There::package) {
            ASSERT_TRUE(package("old", {"old.png"})->write(path));
        }
        auto next = package("new", {});
        FileWriteAhead ahead(path);
        // The count covers files written ahead too: new1.png gets through and new2.png fails. The
        // hook is cleared before new3.png, so that refusal comes from the failure `ahead`
        // remembers, not from the hook.
        FileWrapper::setWriteFaultAfterForTesting(1);  // one picture, then the disk fails
        auto first = ahead.write("images/new1.png", std::make_shared<const std::string>("one"));
        auto second = ahead.write("images/new2.png", std::make_shared<const std::string>("two"));
        FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
        ASSERT_TRUE(first);
        EXPECT_FALSE(second);
        EXPECT_FALSE(ahead.write("images/new3.png", std::make_shared<const std::string>("three")))
            << "nothing more is written after a failure";
        ASSERT_TRUE(ahead.failure());
        // new1.png enters the tree as the node the write-ahead returned, new2.png as an ordinary
        // node with its bytes in memory. The tree is therefore complete, and only the remembered
        // failure can make the write below fail.
        next->child("images")->addChild("new1.png", first);
        next->child("images")->addChild("new2.png", FileWrapper::regularFile(std::string("two")));
        std::string error;
        EXPECT_FALSE(next->write(path, &error, {}, &ahead));
        // The write passes on the first failure's own text, so the cause is not lost behind a more
        // general message.
        EXPECT_EQ(error, *ahead.failure());
        if (there == There::nothing) {
            EXPECT_TRUE(fs::is_empty(tmp.path())) << "the folder made for the new package is gone";
        } else if (there == There::singleFile) {
            EXPECT_EQ(test::readFile(path), "the project as one file");
            // One entry means that only the single file is left in the temporary folder.
            EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1)
                << "the folder being built is gone";
        } else {
            EXPECT_EQ(test::readFile(path / "document.json"), "old");
            EXPECT_TRUE(fs::exists(path / "images" / "old.png"));
            EXPECT_FALSE(fs::exists(path / "images" / "new2.png"));
            // What reached the disk is whole (under its final name) and read back as written.
            EXPECT_EQ(test::readFile(path / "images" / "new1.png"), "one");
            auto reread = FileWrapper::read(path);
            ASSERT_TRUE(reread);
            // The two are old.png, which a failed write does not remove, and new1.png; a leftover
            // temporary file would make three.
            EXPECT_EQ(reread->child("images")->children().size(), 2u) << "no temporary file is taken in";
        }
    }
}

// The files that make a new state current, nested paths and a place claimed twice are the
// write's alone.
TEST(FileWrapper, AWriteAheadLeavesSomeFilesToTheWrite) {
    test::TemporaryFolder tmp;
    const auto path = tmp.path() / "P.vantora";
    FileWriteAhead ahead(path);
    auto bytes = std::make_shared<const std::string>("x");
    EXPECT_FALSE(ahead.write("document.json", bytes));
    EXPECT_FALSE(ahead.write("images/deeper/a.png", bytes));
    // Names that climb out of their folder are turned down, both at the start of the path and as
    // its last part.
    EXPECT_FALSE(ahead.write("../outside.png", bytes));
    EXPECT_FALSE(ahead.write("images/..", bytes));
    EXPECT_TRUE(ahead.write("images/a.png", bytes));
    EXPECT_FALSE(ahead.write("images/a.png", bytes)) << "claimed already";
    EXPECT_TRUE(ahead.written("images/a.png"));
    // Being turned down is not a failure: had the refusals above been recorded as one, a write
    // given this object would fail as well.
    EXPECT_FALSE(ahead.failure());
    EXPECT_FALSE(fs::exists(path / "document.json"));
    EXPECT_FALSE(fs::exists(tmp.path() / "outside.png"));
    // The link points at the temporary folder itself, so following it would create an "images"
    // folder right there, which the last check looks for.
    fs::create_symlink(tmp.path(), tmp.path() / "Link.vantora");
    FileWriteAhead throughALink(tmp.path() / "Link.vantora");
    EXPECT_FALSE(throughALink.write("images/a.png", bytes)) << "a link is never written through";
    EXPECT_FALSE(fs::exists(tmp.path() / "images"));
}
