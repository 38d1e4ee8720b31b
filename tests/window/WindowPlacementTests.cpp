// Where a new project window opens and the name its frame is remembered under.

#include "window/WindowPlacement.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using namespace vantora::WindowPlacement;

namespace {
// The origin is off zero in y, so a frame that ignored the visible area's own offset would fail
// the checks below.
const Rect screen{0, 40, 1920, 1040};  // a visible frame below a menu bar, bottom-left origin
}

TEST(WindowPlacement, TheFirstWindowFillsTheVisibleFrameInsetBySixteen) {
    // The inset applies on all four sides: y is 40 + 16 = 56, width 1920 - 32 = 1888 and height
    // 1040 - 32 = 1008.
    EXPECT_EQ(defaultFrame(screen, 0), (Rect{16, 56, 1888, 1008}));
}

TEST(WindowPlacement, EachOtherProjectWindowCascadesTwentyEightAndKeepsTheBottomEdge) {
    const Rect first = defaultFrame(screen, 0);
    const Rect third = defaultFrame(screen, 2);
    // Two other windows give 2 * 28 = 56. The width shrinks by the same amount, so the right edge
    // stays put as well.
    EXPECT_DOUBLE_EQ(third.x - first.x, 56);
    EXPECT_DOUBLE_EQ(first.width - third.width, 56);
    EXPECT_DOUBLE_EQ(first.height - third.height, 56);
    EXPECT_DOUBLE_EQ(third.y, first.y) << "bottom edge unchanged";
    EXPECT_DOUBLE_EQ(third.y + third.height, first.y + first.height - 56) << "top edge 56 lower";
}

TEST(WindowPlacement, TheCascadeStopsAfterEightSteps) {
    const Rect first = defaultFrame(screen, 0);
    // Eight is the last count that still moves the frame, 8 * 28 = 224; 9 and 40 must give the
    // same offset.
    for (int others : {8, 9, 40}) {
        EXPECT_DOUBLE_EQ(defaultFrame(screen, others).x - first.x, 224) << others;
    }
    // A negative count is treated as zero.
    EXPECT_EQ(defaultFrame(screen, -3), first);
}

TEST(WindowPlacement, TopLeftCoordinatesMoveTheTopEdgeDown) {
    const Rect visible{0, 0, 1280, 1024};
    EXPECT_EQ(defaultFrameTopLeft(visible, 0), (Rect{16, 16, 1248, 992}));
    // Here y grows downward, so the step is added to y: 16 + 28 = 44. The bottom edge stays at 44
    // + 964 = 1008, which is 1024 - 16.
    EXPECT_EQ(defaultFrameTopLeft(visible, 1), (Rect{44, 44, 1220, 964}));
}

TEST(AutosaveName, UntitledWindowsShareOneName) {
    EXPECT_EQ(autosaveName(std::nullopt), "VantoraWindow.Untitled");
}

TEST(AutosaveName, TheSamePathGivesTheSameNameInEveryLaunch) {
    const std::filesystem::path path = "/home/me/Projects/Shop.vantora";
    EXPECT_EQ(autosaveName(path), autosaveName(std::filesystem::path("/home/me/Projects/Shop.vantora")));
    // FNV-1a is fixed, so the name is too (no per-process seed).
    EXPECT_EQ(pathHash(""), 1469598103934665603ULL);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(autosaveName(path).rfind("VantoraWindow.", 0), 0u);
    EXPECT_NE(autosaveName(path), autosaveName(std::filesystem::path("/home/me/Projects/Shop2.vantora")));
}

TEST(AutosaveName, DigitsAreLowerCaseBase36OfTheHashMagnitude) {
    EXPECT_EQ(base36(0), "0");
    EXPECT_EQ(base36(35), "z");
    EXPECT_EQ(base36(36), "10");
    // 2^63 is the magnitude of the lowest signed 64-bit value and fits only in an unsigned type;
    // it takes 13 digits.
    EXPECT_EQ(base36(1ULL << 63), "1y2p0ij32e8e8");
    for (const char* path : {"/a", "/b.vantora", "/tmp/x/y/z.vantora", "/ünïcode/é.vantora"}) {
        const std::string name = autosaveName(std::filesystem::path(path));
        const std::string digits = name.substr(std::string("VantoraWindow.").size());
        EXPECT_FALSE(digits.empty());
        for (char c : digits) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << name;
        EXPECT_LE(digits.size(), 13u) << "at most 2^63";
    }
}

TEST(WindowPlacement, RectanglesPrintInThePlatformForm) {
    // Whole numbers print without a decimal point, while a fraction is kept.
    EXPECT_EQ(describe(Rect{16, 56, 1888, 1008.5}), "{{16, 56}, {1888, 1008.5}}");
}
