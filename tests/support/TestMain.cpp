// The main of every test executable. Tests that need a display set themselves up (see
// tests/support/gui); listing tests never touches GTK, so test discovery works without a display.
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // Where this tree's sources, build and resources are, unless the environment says otherwise.
    setenv("VANTORA_SOURCE_DIR", VANTORA_TEST_SOURCE_DIR, 0);
    setenv("VANTORA_BINARY_DIR", VANTORA_TEST_BINARY_DIR, 0);
    setenv("VANTORA_RESOURCES_DIR", (std::string(VANTORA_TEST_SOURCE_DIR) + "/resources").c_str(), 0);
    // Helpers of the test kit report what went wrong as failures of the running test.
    vantora::test::setFailureReporter([](const std::string& message) { ADD_FAILURE() << message; });
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
