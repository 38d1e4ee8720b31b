/*
 * Makes a unique environment entry, finds the live processes that carry it by scanning /proc, and
 * kills them when an EndMarked goes out of scope. The mark has to be in a command's environment
 * when it starts, since that is what the scan reads.
 */
#include "support/ProcessTree.hpp"

#include <glib.h>

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vantora::test {

std::string freshProcessMark() {
    gchar* uuid = g_uuid_string_random();
    std::string mark = std::string("VANTORA_TEST_TREE=") + uuid;
    g_free(uuid);
    return mark;
}

std::vector<int> processesMarked(const std::string& mark) {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        std::ifstream environ(base + "/environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), {});
        // Entries are separated by NUL bytes.
        const std::string needle = std::string(1, '\0') + mark + std::string(1, '\0');
        // NUL bytes around both sides make only whole entries match, first and last included:
        // "A=1" finds neither "A=12" nor "BA=1". An unreadable environment is empty and does not
        // match a real mark.
        if ((std::string(1, '\0') + text + std::string(1, '\0')).find(needle) == std::string::npos) continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        // The state letter follows the last ")" and a space; the command name may hold parentheses
        // itself.
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
        found.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return found;
}

EndMarked::~EndMarked() {
    for (int pid : processesMarked(mark)) ::kill(pid, SIGKILL);
}

} // namespace vantora::test
