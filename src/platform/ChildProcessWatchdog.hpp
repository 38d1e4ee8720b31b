#pragma once
// Ties a long-running child process tree to the app: instead of the command, the caller
// launches /bin/sh with a small script that starts the command, watches both the command and
// the app, and tears down the command's whole tree when the shell is told to stop or the app is
// gone (TERM, then KILL two seconds later). The shell exits with the command's status.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vantora {

class ChildProcessWatchdog {
public:
    static const std::string& script();  // the script text, byte for byte
    // The program to launch instead ("/bin/sh") and its complete argument list.
    static std::pair<std::filesystem::path, std::vector<std::string>> wrap(const std::filesystem::path& executable,
                                                                           const std::vector<std::string>& arguments);
};

} // namespace vantora
