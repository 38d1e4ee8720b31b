#include "platform/ChildProcessWatchdog.hpp"
#include "ConnectorTestSupport.hpp"

#include <gio/gio.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

using namespace vantora;

namespace {

GSubprocess* launch(const std::pair<std::filesystem::path, std::vector<std::string>>& wrapped) {
    std::vector<const char*> argv{wrapped.first.c_str()};
    for (const auto& argument : wrapped.second) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, nullptr);
}

} // namespace

TEST(ChildProcessWatchdog, TheArgumentsFollowTheScript) {
    EXPECT_EQ(ChildProcessWatchdog::script().back(), '"');
    auto [program, arguments] = ChildProcessWatchdog::wrap("/usr/bin/npm", {"run", "dev server", "it's"});
    EXPECT_EQ(program, "/bin/sh");
    EXPECT_EQ(arguments, (std::vector<std::string>{"-c", ChildProcessWatchdog::script(), "vantora-watchdog",
                                                   "/usr/bin/npm", "run", "dev server", "it's"}));
}

TEST(ChildProcessWatchdog, TheShellExitsWithTheCommandsStatusAndArgumentsArriveUnchanged) {
    test::TemporaryFolder tmp;
    auto out = tmp.path() / "args";
    auto* process = launch(ChildProcessWatchdog::wrap(
        "/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"; exit 3", out.string(), "a b", "it's \"quoted\""}));
    ASSERT_NE(process, nullptr);
    bool done = false;
    g_subprocess_wait_async(process, nullptr, [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return done; }));
    EXPECT_EQ(g_subprocess_get_exit_status(process), 3);
    EXPECT_EQ(test::readFile(out), "a b|it's \"quoted\"|");
    g_object_unref(process);
}

TEST(ChildProcessWatchdog, TerminatingTheShellEndsTheWholeTree) {
    test::TemporaryFolder tmp;
    auto pids = tmp.path() / "pids";
    // A command that starts a child of its own (a package manager starting a server).
    auto* process = launch(ChildProcessWatchdog::wrap(
        "/bin/sh", {"-c", "sleep 300 & echo $! >> \"$0\"; echo $$ >> \"$0\"; wait", pids.string()}));
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        std::string text = std::filesystem::exists(pids) ? test::readFile(pids) : "";
        return std::count(text.begin(), text.end(), '\n') == 2;
    }));
    std::vector<int> tree;
    std::istringstream lines(test::readFile(pids));
    for (int pid; lines >> pid;) tree.push_back(pid);
    // Whatever happens below, nothing of the tree outlives the test (a stray `sleep` would hold
    // the test's output open and stall the runner).
    struct EndTree {
        const std::vector<int>& pids;
        ~EndTree() {
            for (int pid : pids) kill(pid, SIGKILL);
        }
    } endTree{tree};
    // The script starts the command before it installs its trap: signal it only once the shell
    // catches TERM, as it does for the whole of a real run.
    const int watchdog = std::stoi(g_subprocess_get_identifier(process));
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        std::ifstream status("/proc/" + std::to_string(watchdog) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
        }
        return false;
    }));
    g_subprocess_send_signal(process, SIGTERM);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return std::none_of(tree.begin(), tree.end(), [](int pid) {
            // A zombie of ours counts as gone: look at its state.
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string content((std::istreambuf_iterator<char>(stat)), {});
            auto close = content.rfind(')');
            return !content.empty() && close != std::string::npos && content[close + 2] != 'Z';
        });
    }));
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
}
