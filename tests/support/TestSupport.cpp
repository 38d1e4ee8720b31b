/*
 * Provides the waits, temporary folders, file access and failure reporting that test helpers
 * share. Each wait polls: a pass runs one iteration of the default GLib main context without
 * blocking, and sleeps a millisecond when nothing was ready. Deadlines use GLib's monotonic clock,
 * so a virtual clock installed by a test does not change a timeout.
 */
#include "support/TestSupport.hpp"

#include "platform/Document.hpp"
#include "platform/Task.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantora::test {

bool processRuns(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The command name in parentheses may itself hold spaces or ')', so the state letter is found
    // from the last one: in "42 (a) b) S 1" it is the S two characters on.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    // The condition is asked before the deadline, so a zero timeout still succeeds when it already
    // holds.
    while (!done()) {
        if (g_get_monotonic_time() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration) {
    const gint64 deadline = g_get_monotonic_time() + duration.count() * 1000;
    while (g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

bool waitForSaves(const Document& document, std::chrono::milliseconds timeout) {
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    while (true) {
        // With a virtual clock, due timers run before the state is read, so whatever they start or
        // finish counts in this pass.
        if (auto* clock = dynamic_cast<VirtualClock*>(&Clock::current())) clock->runDue();
        if (!document.isSaving()) return true;
        if (g_get_monotonic_time() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

void drainMainLoop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TemporaryFolder::TemporaryFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantora-test-XXXXXX").string();
    // The call writes the final name over the X's in place, hence the mutable string.
    if (!g_mkdtemp_full(tmpl.data(), 0700)) throw std::runtime_error("cannot create a temporary folder");
    path_ = tmpl;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    // Make everything removable again in case a test took write bits away.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the second test a link would change permissions
        // outside this folder.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            // The iterator enters a folder only on the next increment, so access must be given
            // back first.
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened reads as an empty string.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::filesystem::path fixturesDir() {
    const char* src = std::getenv("VANTORA_SOURCE_DIR");
    return std::filesystem::path(src ? src : ".") / "tests" / "fixtures";
}

namespace {
std::function<void(const std::string&)>& failureReporter() {
    static std::function<void(const std::string&)> reporter;
    return reporter;
}
} // namespace

void reportFailure(const std::string& message) {
    if (failureReporter()) failureReporter()(message);
    else std::fprintf(stderr, "failure: %s\n", message.c_str());
}

void setFailureReporter(std::function<void(const std::string&)> reporter) { failureReporter() = std::move(reporter); }

} // namespace vantora::test
