#pragma once
// Ties a child process tree to the app. Instead of the command, the caller launches /bin/sh with
// a small script ("vantora-watchdog") that starts the command and waits on it, with
// `prepareChild` as the child set-up. That set-up makes the shell the leader of a new process
// group, a child subreaper (so every descendant, even one that double-forked and left the group
// with setsid, stays below the shell while it lives) and asks for SIGHUP when the app goes away
// (the parent-death signal, which also fires when the app is killed with SIGKILL).
//
// The script:
// - waits on the command itself, so it notices the command's end at once;
// - on INT or TERM passes TERM on to every descendant;
// - on HUP (the app is gone) sends TERM to every descendant, KILL two seconds later, and exits;
// - when the command has ended, reports its status (on descriptor 3 when the caller asked for
//   it, see `statusDescriptor`), then stays as long as any descendant is left (a server the
//   command backgrounded, a tool's daemon), so those still end with the app; it then exits with
//   the command's status.
//
// `endTree` is the app's side of a forced stop: KILL (or any signal) to every descendant of the
// shell and to its group, whether or not the command itself has already gone.
//
// When the shell itself is killed (SIGKILL: no trap runs), what it watched is orphaned (handed
// to init). Every process below the shell carries the tree's mark in its environment
// (VANTORA_WATCHDOG_TREE=<app pid>-<shell pid>), whatever group or session it moved to, so
// `endLeftovers` still finds it (the connector calls it when its shell ends) and
// `endAllLeftovers` ends what is left of any tree when the app quits. A process that clears
// its environment escapes both; so does everything when the shell and then the app are killed
// outright.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora {

class ChildProcessWatchdog {
public:
    static const std::string& script();  // the script text
    // The program to launch instead ("/bin/sh") and its complete argument list.
    static std::pair<std::filesystem::path, std::vector<std::string>> wrap(const std::filesystem::path& executable,
                                                                           const std::vector<std::string>& arguments);

    // The child set-up every launch of a wrapped command uses (GLib's GSpawnChildSetupFunc, run
    // between fork and exec, async-signal-safe): `appPid` is GINT_TO_POINTER(getpid()) of the
    // launching app. Launch from the main thread: the parent-death signal follows the thread
    // that forked. Also restores default signal dispositions and an empty signal mask.
    static void prepareChild(void* appPid);

    // With this variable set to "3" in the shell's environment (and a pipe's write end on
    // descriptor 3), the script writes the command's exit status there as a decimal line the
    // moment the command ends, and closes it; the command itself never gets the descriptor.
    static constexpr const char* statusVariable = "VANTORA_WATCHDOG_STATUS_FD";
    static constexpr int statusDescriptor = 3;
    // Watches the read end of that pipe (taking it over) on the main context and calls `ended`
    // once: with the command's exit status when the script reports it, with nothing when the pipe
    // closes without a report (the shell was killed). Main thread only.
    static void watchStatus(int readEnd, std::function<void(std::optional<int> status)> ended);

    // Sends `signal` to every process below `shell` (found through /proc, repeated until none is
    // left when the signal is SIGKILL, since the shell adopts the orphans of killed processes),
    // then to the shell's process group. Harmless when nothing is left.
    static void endTree(pid_t shell, int signal);
    // The processes below `pid` (its children, theirs, and so on), from /proc.
    static std::vector<pid_t> descendants(pid_t pid);

    static constexpr std::string_view markVariable = "VANTORA_WATCHDOG_TREE";
    // "VANTORA_WATCHDOG_TREE=<this process's id>-<shell>": the mark of a tree this app watches.
    static std::string treeMark(pid_t shell);
    // The processes (of this user) that carry the mark of `shell`'s tree.
    static std::vector<pid_t> marked(pid_t shell);
    // Sends `signal` to every process carrying the mark of `shell`'s tree (again until none is
    // left for SIGKILL). Safe once the shell is gone and its id may be someone else's: only the
    // mark counts.
    static void endLeftovers(pid_t shell, int signal);
    // Ends every process carrying the mark of any tree of this app: TERM, KILL after `grace`
    // for what is left. The app calls it when it quits.
    static void endAllLeftovers(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // The processes whose environment holds a VANTORA_WATCHDOG_TREE entry that `matches`.
    static std::vector<pid_t> withMark(const std::function<bool(const std::string&)>& matches);
};

} // namespace vantora
