// The main of every test executable. Tests that need a display set themselves up (see
// tests/app); listing tests never touches GTK, so test discovery works without a display.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
