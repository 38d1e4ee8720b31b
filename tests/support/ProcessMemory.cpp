/*
 * Walks process trees through /proc to add up memory, count descendants and pick out WebKit's web
 * processes. The three public functions recurse over the same child lookup, which scans /proc
 * afresh for each process visited, so a result is put together from slightly different moments.
 */
#include "support/ProcessMemory.hpp"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantora::test {

namespace {

// Only the line starting with "Pss:" counts, not relatives such as "Pss_Anon:". From "Pss:  1234
// kB" it reads 1234; a process that has gone or cannot be read adds 0.
long ownMemoryKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long kib = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Pss:", 0) == 0) kib = std::atol(line.c_str() + 4);
    }
    return kib;
}

std::vector<int> children(int parent) {
    std::vector<int> out;
    GDir* dir = g_dir_open("/proc", 0, nullptr);
    if (!dir) return out;
    while (const char* name = g_dir_read_name(dir)) {
        if (!g_ascii_isdigit(name[0])) continue;
        std::ifstream stat(std::string("/proc/") + name + "/stat");
        std::string text;
        std::getline(stat, text);
        // The command name stands in parentheses and may itself hold spaces or ")", so fields are
        // read after the last one: "42 (a) b) S 7" leaves "S 7", parent 7.
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 2 > text.size()) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(std::atoi(name));
    }
    g_dir_close(dir);
    return out;
}

} // namespace

long processTreeMemoryKiB(int pid) {
    long total = ownMemoryKiB(pid);
    for (int child : children(pid)) total += processTreeMemoryKiB(child);
    return total;
}

std::size_t descendantCount(int pid) {
    std::size_t n = 0;
    for (int child : children(pid)) n += 1 + descendantCount(child);
    return n;
}

std::vector<int> webProcessesBelow(int pid) {
    std::vector<int> found;
    for (int child : children(pid)) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) == 0) found.push_back(child);  // the name is cut at 15 bytes
        // Searches below every child, matching or not, so deeper web processes are found too.
        auto below = webProcessesBelow(child);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

} // namespace vantora::test
