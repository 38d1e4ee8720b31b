// kill -9 in the middle of writing a comment fix into the user's source folder, at every step
// of the write: after the next start's recovery, the folder holds either every old text or
// every new text, never a mix, and none of the writer's temporary files.
//
// The writer is a real child process: this test binary run again with only the "Child" test
// selected, told through the environment where to write and at which step to stop; it says
// "stopped" on its output there and waits to be killed.

#include "review/CodexCommentFix.hpp"
#include "ReviewTestSupport.hpp"

#include "agents/EvidenceStore.hpp"
#include "review/OrvexRunArtifacts.hpp"
#include "review/OrvexWriteJournal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<std::string, std::string>> oldTexts{
    {"a.css", "a { color: red; }\n"}, {"b.js", "const b = 1;\n"}, {"c.html", "<p>c</p>\n"}};
const std::vector<std::pair<std::string, std::string>> newTexts{
    {"a.css", "a { color: blue; }\n"}, {"b.js", "const b = 2;\n"}, {"c.html", "<p>C</p>\n"}};

constexpr const char* stoppedLine = "@@stopped@@";

// Counts the writer's steps (the write-fault hook and the step hook are both asked at each
// one) and stops the process for good at step `stopAt`.
void stopAtStep(long stopAt) {
    static long reached = 0;
    static long target = 0;
    target = stopAt;
    const auto step = [] {
        if (++reached != target) return;
        std::fputs(stoppedLine, stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        for (;;) ::pause();
    };
    OrvexWorkspace::setWriteFaultForTesting([step](const std::string&) {
        step();
        return 0;
    });
    OrvexWorkspace::setStepHookForTesting([step](const std::string&) { step(); });
}

struct ChildResult {
    bool stopped = false;  // it reached its step (and was killed there)
    bool finished = false; // it ran to the end and exited 0
};

// Runs this binary's Child test with `mode` and waits until it stops (then kills it with
// SIGKILL) or ends.
ChildResult runChild(const fs::path& site, const fs::path& run, long stopAt, const std::string& mode) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=SourceWriteKillChild.Child";
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back("VANTORA_KILL_SITE=" + site.string());
    environment.push_back("VANTORA_KILL_RUN=" + run.string());
    environment.push_back("VANTORA_KILL_AT=" + std::to_string(stopAt));
    environment.push_back("VANTORA_KILL_MODE=" + mode);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execve(self.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ChildResult result;
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{out[0], POLLIN, 0};
        if (::poll(&wait, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find(stoppedLine) != std::string::npos) {
            result.stopped = true;
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    if (!result.stopped && std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.finished = !result.stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::vector<std::string> strayFiles(const fs::path& folder) {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.front() == '.') stray.push_back(name);
    }
    return stray;
}

class SourceWriteKillTest : public test::SourceFolderTest {
protected:
    void putAll(const std::vector<std::pair<std::string, std::string>>& texts) {
        for (const auto& [path, text] : texts) put(path, text);
    }
    // "old", "new" or "mixed".
    std::string folderState() const {
        std::size_t olds = 0;
        std::size_t news = 0;
        for (std::size_t i = 0; i < oldTexts.size(); ++i) {
            const auto text = contents(oldTexts[i].first);
            olds += text == oldTexts[i].second;
            news += text == newTexts[i].second;
        }
        if (olds == oldTexts.size()) return "old";
        if (news == newTexts.size()) return "new";
        return "mixed";
    }
};

} // namespace

// The child: applies the three-file fix (or, in the mode "single", writes one file) and stops at
// its step. Skipped unless run by the tests below.
TEST(SourceWriteKillChild, Child) {
    const char* site = std::getenv("VANTORA_KILL_SITE");
    if (!site) {
        GTEST_SKIP() << "run by the kill tests only";
    }
    const fs::path run = std::getenv("VANTORA_KILL_RUN");
    const std::string mode = std::getenv("VANTORA_KILL_MODE");
    stopAtStep(std::strtol(std::getenv("VANTORA_KILL_AT"), nullptr, 10));
    auto workspace = OrvexWorkspace::open(site);
    ASSERT_TRUE(workspace);
    if (mode == "single") {
        const auto& [path, text] = newTexts.front();
        ASSERT_TRUE((*workspace)->replace(path, true, text, OrvexWorkspace::hash(oldTexts.front().second), "changed", run));
        return;
    }
    CodexCommentFixProposal proposal{"Fix.", {"c1"}, {}};
    for (std::size_t i = 0; i < oldTexts.size(); ++i) {
        proposal.files.push_back(
            {oldTexts[i].first, OrvexWorkspace::hash(oldTexts[i].second), {{oldTexts[i].second, newTexts[i].second}}});
    }
    CodexCommentFixService service;
    auto patch = service.prepare(proposal, {"c1"}, **workspace);
    ASSERT_TRUE(patch) << test::failureText(patch);
    ASSERT_TRUE(service.apply(*patch, patch->id, false, **workspace, OrvexRunArtifacts(run)));
    if (mode == "apply-undo") {
        ASSERT_TRUE(service.undo(**workspace));
    }
}

TEST_F(SourceWriteKillTest, AKillAtAnyStepOfAMultiFileApplyLeavesAllOldOrAllNewAfterTheNextStart) {
    bool sawMixedBeforeRecovery = false;
    bool sawNew = false;
    for (long step = 1;; ++step) {
        putAll(oldTexts);
        auto run = OrvexRunArtifacts::make();
        ASSERT_TRUE(run);
        const auto child = runChild(site, run->url(), step, "apply");
        ASSERT_TRUE(child.stopped || child.finished) << "step " << step;
        sawMixedBeforeRecovery = sawMixedBeforeRecovery || folderState() == "mixed";

        OrvexWriteJournal::recoverAll(EvidenceStore::runsDirectory());  // the next start
        const auto state = folderState();
        EXPECT_NE(state, "mixed") << "step " << step;
        EXPECT_EQ(strayFiles(site), std::vector<std::string>{}) << "step " << step;
        EXPECT_FALSE(fs::exists(run->url() / OrvexWriteJournal::fileName)) << "step " << step;
        sawNew = sawNew || state == "new";
        if (child.finished) {
            EXPECT_EQ(state, "new");
            EXPECT_GE(step, 10) << "every step of a three-file write was a kill point";
            break;
        }
        ASSERT_LT(step, 40) << "the child never ran to its end";
    }
    EXPECT_TRUE(sawMixedBeforeRecovery) << "some kills landed between two renames";
    EXPECT_TRUE(sawNew);
}

TEST_F(SourceWriteKillTest, AKillDuringUndoIsFinishedTooAndTheRecoveryNeverTouchesOtherFiles) {
    // A user's own file that looks like a temporary, and one of ours not named in any journal.
    put(".a.css.12345.tmp", "the user's own\n");
    for (long step = 13;; ++step) {  // past the twelve steps of the apply: inside the undo
        putAll(oldTexts);
        auto run = OrvexRunArtifacts::make();
        ASSERT_TRUE(run);
        const auto child = runChild(site, run->url(), step, "apply-undo");
        ASSERT_TRUE(child.stopped || child.finished) << "step " << step;
        OrvexWriteJournal::recoverAll(EvidenceStore::runsDirectory());
        EXPECT_NE(folderState(), "mixed") << "step " << step;
        EXPECT_EQ(strayFiles(site), std::vector<std::string>{".a.css.12345.tmp"}) << "step " << step;
        if (child.finished) {
            EXPECT_EQ(folderState(), "old");
            break;
        }
        ASSERT_LT(step, 40);
    }
    EXPECT_EQ(contents(".a.css.12345.tmp"), "the user's own\n");
}

TEST_F(SourceWriteKillTest, ASingleFileWriteKilledBeforeItsRenameLeavesNoTemporaryFile) {
    putAll(oldTexts);
    auto run = OrvexRunArtifacts::make();
    ASSERT_TRUE(run);
    // Steps: "staging", the write of a.css, "committing": stopped at the last, the new text is
    // complete beside the file.
    const auto child = runChild(site, run->url(), 3, "single");
    ASSERT_TRUE(child.stopped);
    ASSERT_EQ(strayFiles(site).size(), 1u) << "the temporary is there before the next start";
    OrvexWriteJournal::recoverAll(EvidenceStore::runsDirectory());
    EXPECT_EQ(strayFiles(site), std::vector<std::string>{});
    EXPECT_EQ(contents("a.css"), newTexts.front().second) << "a committed write is completed";
}
