// A new project's first save on a disk that is full: the failure is shown, nothing the save
// made is left in the projects folder (so the project list shows nothing that cannot be
// opened), and once there is room again the next save writes the whole project.
//
// The disk is a real small file system (tmpfs, mounted over the projects folder) filled to the
// last byte. Where mounting is not allowed (no privilege), every file is capped at a few bytes
// for the process instead (RLIMIT_FSIZE), which fails the writes the same way while folders
// are still made.

#include "model/JSONValue.hpp"
#include "model/ProjectStorage.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"
#include "DocumentEnvironment.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A folder whose disk can be made full and given room again.
class SmallDisk {
public:
    explicit SmallDisk(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0700") == 0;
    }
    ~SmallDisk() {
        makeRoom();
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isRealDisk() const { return mounted_; }

    // Fills the disk to its last byte (or caps every file at a few bytes).
    void fill() {
        if (!mounted_) {
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &saved_);
            struct rlimit capped = saved_;
            capped.rlim_cur = 16;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0) << std::strerror(errno);
            capped_ = true;
            return;
        }
        const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'x');
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        EXPECT_EQ(::write(fd, "x", 1), -1);
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    // Frees `bytes` (whole pages) of a full disk again: room for them and nothing more.
    void leaveRoomFor(std::size_t bytes) {
        if (!mounted_ || bytes == 0) return;
        const auto page = static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
        const std::uintmax_t size = fs::file_size(folder_ / "filler");
        const std::uintmax_t freed = (bytes + page - 1) / page * page;
        ASSERT_GT(size, freed);
        fs::resize_file(folder_ / "filler", size - freed);
    }
    void makeRoom() {
        if (capped_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            capped_ = false;
        }
        std::error_code ec;
        fs::remove(folder_ / "filler", ec);
    }

    // Every entry of the folder but the filler, hidden ones included.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().filename() != "filler") names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    bool capped_ = false;
    struct rlimit saved_ {};
};

class FullDisk : public ::testing::Test {
protected:
    FullDisk() {
        setenv("VANTORA_PROJECTS_DIR", projects.c_str(), 1);
        ProjectStorage::resetForTesting();
    }

    // A frame holding a picture of `bytes` random bytes.
    static FrameModel pictureFrame(const std::string& id, std::size_t bytes) {
        std::mt19937_64 random(bytes);
        std::string raw(bytes, '\0');
        for (std::size_t b = 0; b + 8 <= raw.size(); b += 8) {
            const auto r = random();
            std::memcpy(raw.data() + b, &r, 8);
        }
        FrameModel f;
        f.id = id;
        f.url = "https://example.com/" + id;
        f.w = 390;
        f.h = 844;
        f.isImage = true;
        f.extras["imgUrl"] = JSONValue("data:image/png;base64," + StrictBase64::encode(raw));
        return f;
    }
    static FrameModel pageFrame(const std::string& id) {
        FrameModel f;
        f.id = id;
        f.url = "https://example.com/" + id;
        f.w = 390;
        f.h = 844;
        return f;
    }

    bool saved(const std::shared_ptr<VantoraDocument>& doc) {
        return test::runMainLoopUntil([&] {
            clock.runDue();
            return !doc->isSaving();
        });
    }

    test::DocumentEnvironment env;
    const fs::path projects = env.projects().path() / "Projects";
    SmallDisk disk{projects};  // after `env`: unmounted before its folder goes
    VirtualClock clock;
    ScopedClock scoped{clock};
    std::vector<std::string>& presented = env.presented;
};

} // namespace

TEST_F(FullDisk, AFirstSaveThatFailsLeavesNothingAndTheNextSaveWritesTheProject) {
    if (!disk.isRealDisk()) std::printf("no tmpfs here (no privilege): files are capped instead\n");
    struct Case {
        const char* name;
        std::size_t picture;  // bytes of a picture in the first change, 0 for none
        bool roomForThePicture;  // the picture fits, document.json does not
    };
    // No picture: made and written by a save writer. A picture of 5 MB: decoded, hashed and
    // written ahead on a worker (failing, or written before document.json fails).
    const Case cases[] = {{"a page frame", 0, false},
                          {"a large picture", 5u << 20, false},
                          {"a large picture that fits", 5u << 20, true}};
    for (const Case& c : cases) {
        if (c.roomForThePicture && !disk.isRealDisk()) continue;  // a cap fails every file alike
        SCOPED_TRACE(c.name);
        presented.clear();
        ASSERT_NO_FATAL_FAILURE(disk.fill());
        if (c.roomForThePicture) {
            ASSERT_NO_FATAL_FAILURE(disk.leaveRoomFor(c.picture));
        }
        auto doc = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
        ASSERT_TRUE(doc->fileURL());
        const fs::path url = *doc->fileURL();
        ASSERT_EQ(url.parent_path(), projects);
        doc->makeWindowControllers();
        doc->workspace().createFrame(c.picture ? pictureFrame("shot", c.picture) : pageFrame("home"));
        ASSERT_TRUE(saved(doc));
        disk.makeRoom();

        ASSERT_EQ(presented.size(), 1u) << "the failure is shown once";
        EXPECT_NE(presented[0].find("could not be saved"), std::string::npos) << presented[0];
        EXPECT_EQ(presented[0].find(".vantora.new"), std::string::npos) << "names no hidden folder: " << presented[0];
        EXPECT_TRUE(doc->isDocumentEdited());
        EXPECT_EQ(disk.entries(), std::vector<std::string>{}) << "nothing the save made is left";
        EXPECT_TRUE(ProjectStorage::listProjects().empty()) << "the list shows no project";

        // With room again, the next change saves everything.
        doc->workspace().createFrame(pageFrame("next"));
        clock.advance(3s);
        ASSERT_TRUE(saved(doc));
        EXPECT_EQ(presented.size(), 1u);
        EXPECT_FALSE(doc->isDocumentEdited());
        EXPECT_EQ(disk.entries(), std::vector<std::string>{url.filename().string()});
        const auto listed = ProjectStorage::listProjects();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].url, url);
        auto reopened = std::make_shared<VantoraDocument>();
        ASSERT_FALSE(reopened->readFromURL(url, VantoraDocument::typeIdentifier));
        EXPECT_EQ(reopened->workspace().frames().size(), 2u);
        if (c.picture) {
            EXPECT_EQ(std::distance(fs::directory_iterator(url / "images"), fs::directory_iterator()), 1);
        }

        doc->closeDiscardingChanges();
        fs::remove_all(url);
    }
}
