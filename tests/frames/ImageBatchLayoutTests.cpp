#include "frames/ImageBatchLayout.hpp"
#include "GeometryPrinters.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vantora {
namespace {

using Points = std::vector<Point>;

FrameModel frame(double w, double h, double x = 0, double y = 0) {
    FrameModel f;
    f.id = "f";
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    return f;
}

std::vector<FrameModel> batch(size_t count, double w, double h) { return std::vector<FrameModel>(count, frame(w, h)); }

TEST(ImageBatchLayout, AnEmptyBatchHasNoPositions) {
    EXPECT_TRUE(ImageBatchLayout::positions({}, {0, 0}, 1000, {}).empty());
}

TEST(ImageBatchLayout, BlocksAreCentredAndRoundedHalvesAwayFromZero) {
    struct Case {
        const char* name;
        std::vector<FrameModel> frames;
        Point centre;
        double availableWidth;
        Points expected;
    };
    const std::vector<Case> cases = {
        // Card 1282 × 835: origin (round(-641), round(-417.5)).
        {"one desktop frame", batch(1, 1280, 800), {0, 0}, 5000, {{-641, -418}}},
        // fit = 2048 / 450 → 4, at most ⌈√4⌉ = 2 columns; block 852 × 718.
        {"four frames in a square", batch(4, 400, 300), {1000, 1000}, 2000,
         {{574, 641}, {1024, 641}, {574, 1024}, {1024, 1024}}},
        // fit = 648 / 450 → 1: one column of four rows, block 402 × 1484.
        {"four frames in a narrow view", batch(4, 400, 300), {1000, 1000}, 600,
         {{799, 258}, {799, 641}, {799, 1024}, {799, 1407}}},
        // At most ⌈√5⌉ = 3 columns: rows of 3 and 2.
        {"five frames with ample width", batch(5, 400, 300), {1000, 1000}, 100000,
         {{349, 641}, {799, 641}, {1249, 641}, {349, 1024}, {799, 1024}}},
        // No room at all still gives one column.
        {"zero width", batch(2, 400, 300), {0, 0}, 0, {{-201, -359}, {-201, 24}}},
        {"negative width", batch(2, 400, 300), {0, 0}, -500, {{-201, -359}, {-201, 24}}},
        {"width not a number", batch(2, 400, 300), {0, 0}, std::numeric_limits<double>::quiet_NaN(),
         {{-201, -359}, {-201, 24}}},
        {"infinite width", batch(2, 400, 300), {0, 0}, std::numeric_limits<double>::infinity(),
         {{-426, -168}, {24, -168}}},
        // Block 402 × 335 centred at (0.5, 0.5): -200.5 → -201 and -167 exactly.
        {"negative halves round away from zero", batch(1, 400, 300), {0.5, 0.5}, 5000, {{-201, -167}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageBatchLayout::positions(c.frames, c.centre, c.availableWidth, {}), c.expected) << c.name;
    }
}

TEST(ImageBatchLayout, ColumnsTakeTheWidestCardAndRowsTheTallest) {
    // Two columns: column 0 holds cards 102 and 302 wide, column 1 cards 202 and 52 wide.
    const std::vector<FrameModel> frames = {frame(100, 100), frame(200, 50), frame(300, 20), frame(50, 200)};
    // Column widths 302, 202; row heights 135, 235; block 552 × 418 centred at (276, 209).
    EXPECT_EQ(ImageBatchLayout::positions(frames, {276, 209}, 100000, {}),
              (Points{{0, 0}, {350, 0}, {0, 183}, {350, 183}}));
}

TEST(ImageBatchLayout, ACollidingBlockMovesToTheNearestSideOfAllFrames) {
    const std::vector<FrameModel> existing = {frame(1280, 800, 0, 0)};
    // Block (440, 250, 402, 335) collides; right and left are 890 away, below and above 633;
    // below comes before above.
    EXPECT_EQ(ImageBatchLayout::positions(batch(1, 400, 300), {641, 417.5}, 5000, existing), (Points{{440, 883}}));
    // Far enough to the right (1799 is more than 48 beyond 1282): it stays.
    EXPECT_EQ(ImageBatchLayout::positions(batch(1, 400, 300), {2000, 417.5}, 5000, existing), (Points{{1799, 250}}));
}

TEST(ImageBatchLayout, TheClearanceIsFortyEightUnits) {
    const std::vector<FrameModel> existing = {frame(1280, 800, 0, 0)};  // card right edge 1282
    // Block left edge exactly 48 beyond the card: touching the grown card is no collision.
    EXPECT_EQ(ImageBatchLayout::positions(batch(1, 400, 300), {1330 + 201, 417.5}, 5000, existing),
              (Points{{1330, 250}}));
    // One unit closer collides and moves; the nearest place is right of everything, at 1330.
    EXPECT_EQ(ImageBatchLayout::positions(batch(1, 400, 300), {1329 + 201, 417.5}, 5000, existing),
              (Points{{1330, 250}}));
}

TEST(ImageBatchLayout, TheMoveClearsTheUnionOfAllFrames) {
    // Two cards: (0, 0, 102, 135) and (1000, 500, 102, 135); union (0, 0, 1102, 635).
    const std::vector<FrameModel> existing = {frame(100, 100, 0, 0), frame(100, 100, 1000, 500)};
    // Block 402 × 335 centred on the first card at (-150, -100): collides with the first only.
    // Candidates: right (1150, -100) 1300 away, left (-450, -100) 300, below (-150, 683) 783,
    // above (-150, -383) 283: above wins.
    const Points got = ImageBatchLayout::positions(batch(1, 400, 300), {51, 67.5}, 5000, existing);
    EXPECT_EQ(got, (Points{{-150, -383}}));
    // The moved block keeps 48 units from every card.
    const Rect block{got[0].x, got[0].y, 402, 335};
    for (const FrameModel& f : existing) {
        EXPECT_FALSE(block.intersects(Rect{f.x - 48, f.y - 48, f.w + 2 + 96, f.h + 35 + 96}));
    }
}

} // namespace
} // namespace vantora
