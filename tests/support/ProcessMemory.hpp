#pragma once
// Memory of a process and the processes it started (WebKit's helper processes), for benchmarks.

#include <cstddef>
#include <vector>

namespace vantora::test {

// Proportional memory (PSS, KiB) of `pid` and all its descendants: shared pages are split among
// the processes that map them, so a library is not counted once per process.
long processTreeMemoryKiB(int pid);
// How many descendants `pid` has.
std::size_t descendantCount(int pid);
// The WebKit web processes among the descendants of `pid` (by their command name).
std::vector<int> webProcessesBelow(int pid);

} // namespace vantora::test
