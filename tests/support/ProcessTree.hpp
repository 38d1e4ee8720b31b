#pragma once
// Finding the processes of a tree by a mark in their environment: every descendant inherits it,
// whatever group, session or parent it ends up with (a daemon that double-forked and called
// setsid keeps it too). Zombies do not count: they have ended.

#include <string>
#include <vector>

namespace vantora::test {

// A fresh "NAME=VALUE" mark to put in a command's environment.
std::string freshProcessMark();
// The live (not zombie) processes whose environment holds the mark.
std::vector<int> processesMarked(const std::string& mark);

// Kills, when it goes, every process still marked with `mark`: what a failed test left does
// not outlive the test.
struct EndMarked {
    std::string mark;
    ~EndMarked();
};

} // namespace vantora::test
