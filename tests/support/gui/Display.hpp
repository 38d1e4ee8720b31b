#pragma once
// Displays for GUI tests and benchmarks: GTK on the display the process was given (scripts/test
// runs the suite under Xvfb), or a private X server for tests that send real input.

namespace vantora::test {

// Initialises GTK and gtkmm once; false when there is no display.
bool displayAvailable();

// Tests that move the pointer or type run on an X server of their own: CTest runs the display
// tests in parallel on one shared server, where another test's input would mix with theirs.
// ensure() starts Xvfb (it dies with the process) and points DISPLAY at it, before GTK opens a
// display; when GTK is up already (several tests in one process, run one after another) the
// process keeps the display it has.
class PrivateDisplay {
public:
    static bool ensure();
};

} // namespace vantora::test

// The first line of a test that needs a display (GoogleTest's ASSERT_TRUE: include gtest).
#define VANTORA_REQUIRE_DISPLAY() \
    ASSERT_TRUE(::vantora::test::displayAvailable()) << "this test needs a display (scripts/test runs it under Xvfb)"

