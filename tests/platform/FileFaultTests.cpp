// What odd files and cut-short writes do to the file layer: FIFOs are never waited on, a
// folder replacing a single file is swapped in so that a crash at any step leaves something
// that opens, and unusual entries inside a package never stop a save or get written through.

#include "platform/AtomicFile.hpp"
#include "platform/Defaults.hpp"
#include "platform/FileWrapper.hpp"
#include "platform/Paths.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace vantora;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs `read` on a thread; a read that is still blocked after a while is released by opening
// the FIFO for writing (so a failing test ends instead of hanging) and reported as blocked.
template <class F>
bool finishesWithoutBlocking(const fs::path& fifo, F read) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(5s) == std::future_status::ready) return true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    done.wait();
    return false;
}

std::shared_ptr<FileWrapper> package(const std::string& json) {
    auto root = FileWrapper::directory();
    root->addChild("document.json", FileWrapper::regularFile(json));
    auto images = FileWrapper::directory();
    images->addChild("a.png", FileWrapper::regularFile("picture a"));
    root->addChild("images", images);
    return root;
}

bool hiddenLeftovers(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().front() == '.') return true;
    }
    return false;
}

struct ReplacementGuard {
    ~ReplacementGuard() {
        FileWrapper::setReplacementStopForTesting(std::nullopt);
        FileWrapper::setExchangeSupportedForTesting(std::nullopt);
    }
};

} // namespace

TEST(FileFaults, AFIFOIsNeverWaitedOn) {
    test::TemporaryFolder tmp;
    const auto fifo = tmp.path() / "document.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_TRUE(finishesWithoutBlocking(fifo, [&] { return readFileCapped(fifo, 1024, &error).has_value(); }));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // A package holding one: the FIFO is skipped, like a link.
    EXPECT_TRUE(finishesWithoutBlocking(fifo, [&] { return FileWrapper::read(tmp.path()) != nullptr; }));
}

TEST(FileFaults, AFolderReplacingASingleFileLeavesAnOpenableItemWhereverACrashStopsIt) {
    ReplacementGuard guard;
    struct Case {
        const char* name;
        std::optional<bool> exchange;
        FileWrapper::ReplacementStep stop;
        bool newFolderExpected;
    };
    const Case cases[] = {
        {"swap: before the swap", std::nullopt, FileWrapper::ReplacementStep::beforeSwap, false},
        {"swap: after the swap", std::nullopt, FileWrapper::ReplacementStep::afterSwap, true},
        {"step by step: before the first rename", false, FileWrapper::ReplacementStep::beforeSwap, false},
        {"step by step: between the renames", false, FileWrapper::ReplacementStep::betweenRenames, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder tmp;
        const auto path = tmp.path() / "P.vantora";
        test::writeFile(path, "{\"single\":true}");
        FileWrapper::setExchangeSupportedForTesting(c.exchange);
        FileWrapper::setReplacementStopForTesting(c.stop);
        EXPECT_FALSE(package("{\"package\":true}")->write(path)) << "the simulated crash stops the write";
        FileWrapper::setReplacementStopForTesting(std::nullopt);
        // What the crash left is made whole again the next time the project is opened.
        FileWrapper::recoverInterruptedReplacement(path);
        EXPECT_FALSE(hiddenLeftovers(tmp.path()));
        auto read = FileWrapper::read(path);
        ASSERT_TRUE(read);
        if (c.newFolderExpected) {
            ASSERT_TRUE(read->isDirectory());
            EXPECT_EQ(*read->child("document.json")->contents(), "{\"package\":true}");
            EXPECT_EQ(*read->child("images")->child("a.png")->contents(), "picture a");
        } else {
            ASSERT_TRUE(read->isRegularFile());
            EXPECT_EQ(*read->contents(), "{\"single\":true}");
        }
    }
}

TEST(FileFaults, AFolderReplacingASingleFileIsSwappedInWhole) {
    for (std::optional<bool> exchange : {std::optional<bool>(), std::optional<bool>(false)}) {
        ReplacementGuard guard;
        FileWrapper::setExchangeSupportedForTesting(exchange);
        test::TemporaryFolder tmp;
        const auto path = tmp.path() / "P.vantora";
        test::writeFile(path, "{}");
        auto tree = package("{\"package\":true}");
        ASSERT_TRUE(tree->write(path));
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_FALSE(hiddenLeftovers(tmp.path()));
        EXPECT_EQ(tree->child("document.json")->diskPath(), path / "document.json") << "the nodes know their new place";
    }
}

TEST(FileFaults, UnusualEntriesInAPackageAreSkippedCleanedOrReplacedAndNeverWrittenThrough) {
    test::TemporaryFolder tmp;
    const auto outside = tmp.path() / "outside";
    fs::create_directories(outside);
    test::writeFile(outside / "a.png", "the user's own picture");
    const auto path = tmp.path() / "P.vantora";
    fs::create_directories(path);
    test::writeFile(path / "document.json", "{}");
    fs::create_directory_symlink(outside, path / "images");                       // a link where a folder belongs
    test::writeFile(path / ".document.json.Ab12Cd", "half a write");             // a stray temporary file
    fs::create_directories(path / "unexpected" / "deeper");                       // a folder we never made
    test::writeFile(path / "unexpected" / "deeper" / "notes.txt", "kept");
    ASSERT_EQ(::mkfifo((path / "pipe").c_str(), 0600), 0);                        // a FIFO
    fs::create_symlink(outside / "a.png", path / "linked.png");                   // a link to a file

    auto tree = FileWrapper::read(path);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->child("images")) << "links are not taken in";
    EXPECT_FALSE(tree->child(".document.json.Ab12Cd"));
    EXPECT_FALSE(tree->child("pipe"));
    ASSERT_TRUE(tree->child("unexpected"));

    // The save makes the folder it needs, writes through no link and leaves no stray file.
    auto images = FileWrapper::directory();
    images->addChild("a.png", FileWrapper::regularFile("the project's picture"));
    tree->addChild("images", images);
    tree->removeChild("document.json");
    tree->addChild("document.json", FileWrapper::regularFile("{\"saved\":true}"));
    tree->addChild("linked.png", FileWrapper::regularFile("replaces the link"));
    std::string error;
    ASSERT_TRUE(tree->write(path, &error)) << error;
    EXPECT_EQ(test::readFile(outside / "a.png"), "the user's own picture") << "nothing written through a link";
    EXPECT_FALSE(fs::is_symlink(path / "images"));
    EXPECT_EQ(test::readFile(path / "images" / "a.png"), "the project's picture");
    EXPECT_FALSE(fs::is_symlink(path / "linked.png"));
    EXPECT_EQ(test::readFile(path / "linked.png"), "replaces the link");
    EXPECT_FALSE(fs::exists(path / ".document.json.Ab12Cd"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path / "pipe")));
    EXPECT_EQ(test::readFile(path / "unexpected" / "deeper" / "notes.txt"), "kept");
    EXPECT_EQ(test::readFile(path / "document.json"), "{\"saved\":true}");
    // And it saves again.
    ASSERT_TRUE(FileWrapper::read(path)->write(path, &error)) << error;
}

TEST(FileFaults, ThePackageItselfIsNeverWrittenThroughALink) {
    test::TemporaryFolder tmp;
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "P.vantora");
    std::string error;
    EXPECT_FALSE(package("{}")->write(tmp.path() / "P.vantora", &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
}

TEST(FileFaults, PathsThatAreNotUTF8AreShownReadablyAndStoredWithoutLoss) {
    const fs::path odd = "/tmp/bad\xff name.vantora";
    EXPECT_TRUE(g_utf8_validate(Paths::displayName(odd).c_str(), -1, nullptr));
    EXPECT_EQ(Paths::displayBasename(odd).rfind("bad", 0), 0u);
    const std::string stored = Paths::toStoredText(odd);
    EXPECT_EQ(stored, "file:///tmp/bad%FF%20name.vantora");
    EXPECT_EQ(Paths::fromStoredText(stored), odd);
    EXPECT_EQ(Paths::fromStoredText("/plain/older/form.vantora"), fs::path("/plain/older/form.vantora"));
    EXPECT_FALSE(Paths::fromStoredText("relative/path"));

    // The defaults file is JSON text: bytes that are not UTF-8 are refused, never thrown.
    test::TemporaryFolder tmp;
    Defaults defaults(tmp.path() / "defaults.json");
    EXPECT_FALSE(defaults.set("vantora.list", std::vector<std::string>{odd.string()}));
    EXPECT_FALSE(defaults.value("vantora.list"));
    EXPECT_TRUE(defaults.set("vantora.list", std::vector<std::string>{stored}));
}
