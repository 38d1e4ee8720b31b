#include "devserver/WebProcessCPU.hpp"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantora {

namespace {

long ticksPerSecond() {
    static const long ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100;
    }();
    return ticks;
}

// Clock ticks since boot, the clock of a process's start time in /proc.
long long bootTicks() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * ticksPerSecond() +
           static_cast<long long>(now.tv_nsec) * ticksPerSecond() / 1'000'000'000LL;
}

// The fields of a /proc stat file from the state on (field 3 first), read after the command
// name's last ')', since the name may hold spaces and parentheses. Empty when it cannot be read.
std::vector<std::string> statFields(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!file || !std::getline(file, text)) return {};
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream stream(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; fields.size() < 20 && stream >> field;) fields.push_back(std::move(field));
    return fields;
}

// A stat field by its number in proc(5) (3 is the state), when it is there and a number.
std::optional<long long> statNumber(const std::vector<std::string>& fields, std::size_t number) {
    if (number < 3 || number - 3 >= fields.size()) return std::nullopt;
    const std::string& text = fields[number - 3];
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

std::string procStat(int pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

// Field 22 of /proc/<pid>/stat: when the process started, in ticks since boot.
std::optional<long long> startTicks(int pid) { return statNumber(statFields(procStat(pid)), 22); }

struct Start {
    WebProcessCPU* watcher;
    long long ticks;
    bool used = false;  // a process went to it
};

// Every watcher's starts of a process (recent ones), and which watcher each process went to.
std::vector<Start>& starts() {
    static std::vector<Start> list;
    return list;
}
std::map<int, WebProcessCPU*>& owners() {
    static std::map<int, WebProcessCPU*> map;
    return map;
}

// Puts each web process of this app that has no watcher yet on a start of a process within a
// second of its own start: one process per start, the earliest processes to the earliest starts
// (contexts that start one each at the same moment get theirs in the order they asked).
// Processes started by no watcher's start are another context's.
void assign() {
    const long long now = bootTicks();
    std::erase_if(starts(), [&](const Start& start) { return now - start.ticks > 60 * ticksPerSecond(); });
    std::vector<std::pair<long long, int>> fresh;
    for (const int pid : WebProcessCPU::webProcesses())
        if (!owners().contains(pid))
            if (const auto started = startTicks(pid)) fresh.emplace_back(*started, pid);
    std::sort(fresh.begin(), fresh.end());
    for (const auto& [started, pid] : fresh) {
        auto start = std::find_if(starts().begin(), starts().end(), [&](const Start& s) {
            return !s.used && std::llabs(s.ticks - started) <= ticksPerSecond();
        });
        if (start != starts().end()) {
            start->used = true;
            owners()[pid] = start->watcher;
        } else if (now - started > 2 * ticksPerSecond()) {
            owners()[pid] = nullptr;
        }
    }
}

} // namespace

WebProcessCPU::~WebProcessCPU() {
    std::erase_if(starts(), [&](const Start& start) { return start.watcher == this; });
    for (auto& [pid, owner] : owners())
        if (owner == this) owner = nullptr;
}

void WebProcessCPU::processStarting() { starts().push_back({this, bootTicks()}); }

std::vector<int> WebProcessCPU::pids() const {
    std::vector<int> list;
    for (const auto& [pid, owner] : owners())
        if (owner == this) list.push_back(pid);
    return list;
}

std::optional<std::chrono::milliseconds> WebProcessCPU::mainThreadTotal(std::map<int, std::chrono::milliseconds>& kept,
                                                                        std::optional<std::chrono::milliseconds> (*read)(int)) {
    assign();
    for (const int pid : pids()) {
        auto& last = kept.try_emplace(pid, std::chrono::milliseconds(0)).first->second;
        // A process that ended keeps what it had.
        if (const auto value = read(pid)) last = std::max(last, *value);
    }
    if (kept.empty()) return std::nullopt;
    std::chrono::milliseconds total{0};
    for (const auto& [pid, value] : kept) total += value;
    return total;
}

std::optional<std::chrono::milliseconds> WebProcessCPU::mainThreadTime() { return mainThreadTotal(owned_, threadTime); }

std::optional<std::chrono::milliseconds> WebProcessCPU::mainThreadWait() { return mainThreadTotal(waited_, threadWait); }

std::optional<std::uint64_t> WebProcessCPU::residentMiB() {
    assign();
    std::optional<std::uint64_t> total;
    for (const auto& [pid, owner] : owners())
        if (owner == this)
            if (const auto kib = residentKiB(pid)) total = total.value_or(0) + *kib;
    if (total) *total /= 1024;
    return total;
}

std::optional<std::uint64_t> WebProcessCPU::residentKiB(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/statm");
    unsigned long long size = 0, resident = 0, shared = 0;
    if (!file || !(file >> size >> resident >> shared)) return std::nullopt;
    // Less its pages shared with files (the libraries it runs, mostly): what its pages allocated.
    resident -= std::min(shared, resident);
    static const long page = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? value : 4096;
    }();
    return resident * static_cast<std::uint64_t>(page) / 1024;
}

std::optional<std::chrono::milliseconds> WebProcessCPU::threadWait(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long running = 0, waiting = 0;
    if (!(file >> running >> waiting)) return std::nullopt;
    return std::chrono::milliseconds(waiting / 1'000'000ULL);
}

std::optional<std::chrono::milliseconds> WebProcessCPU::threadTime(int pid) {
    const auto fields = statFields("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    if (fields.empty() || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    const auto utime = statNumber(fields, 14), stime = statNumber(fields, 15);
    if (!utime || !stime || *utime < 0 || *stime < 0) return std::nullopt;
    return std::chrono::milliseconds((*utime + *stime) * 1000 / ticksPerSecond());
}

namespace {

// The parent of a process (0 when it cannot be read).
int parentOf(int pid) {
    const auto parent = statNumber(statFields(procStat(pid)), 4);
    return parent && *parent > 0 && *parent <= INT32_MAX ? static_cast<int>(*parent) : 0;
}

// Started by this process: its child, or a child of a child (a sandbox launcher in between).
bool startedHere(int pid) {
    const int self = static_cast<int>(::getpid());
    for (int level = 0, at = pid; level < 4 && at > 1; ++level) {
        at = parentOf(at);
        if (at == self) return true;
    }
    return false;
}

} // namespace

std::vector<int> WebProcessCPU::webProcesses() {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string name;
        // The kernel keeps 15 characters of "WebKitWebProcess".
        if (comm && std::getline(comm, name) && name.starts_with("WebKitWebProces") && startedHere(static_cast<int>(pid)))
            pids.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return pids;
}

} // namespace vantora
