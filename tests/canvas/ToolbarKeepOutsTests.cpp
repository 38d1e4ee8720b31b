#include "canvas/ToolbarKeepOuts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace vantora;

namespace {

struct Added {
    Rect rect;
    std::uintptr_t owner;
    std::uint64_t rank;
};

// What a walk over every rectangle gives: those meeting `area`, not the asker's, by rank (then
// in the order added).
std::vector<Rect> walk(std::vector<Added> all, const Rect& area, std::uintptr_t asker) {
    std::stable_sort(all.begin(), all.end(), [](const Added& a, const Added& b) { return a.rank < b.rank; });
    std::vector<Rect> out;
    for (const Added& a : all) {
        if (asker != 0 && a.owner == asker) continue;
        if (area.intersects(a.rect)) out.push_back(a.rect);
    }
    return out;
}

} // namespace

TEST(ToolbarKeepOuts, AQueryFindsWhatAWalkOverEveryRectangleFindsInTheSameOrder) {
    const std::vector<Added> added = {
        {{0, 0, 64, 42}, 1, 100},             // a card
        {{70, 0, 64, 42}, 2, 101},            // its neighbour
        {{-300, -300, 40, 40}, 3, 102},       // far up left, negative cells
        {{10, -40, 200, 30}, 0, 0},           // a toolbar placed before (ranked first)
        {{-1e6, -1e6, 2e6, 2e6}, 4, 103},     // a card larger than the grid lists
        {{255.5, 255.5, 1, 1}, 5, 104},       // on a cell corner
        {{500, 500, 0, 0}, 6, 105},           // empty
        {{0, 0, 64, 42}, 0, 1},               // a floating bar's, equal to the card
    };
    struct Row {
        const char* what;
        Rect area;
        std::uintptr_t asker;
    };
    const Row rows[] = {
        {"around the first card, asked by it", {-20, -60, 120, 140}, 1},
        {"around the first card, asked by nobody", {-20, -60, 120, 140}, 0},
        {"the neighbour's reach", {60, -40, 200, 100}, 2},
        {"far up left", {-310, -310, 30, 30}, 0},
        {"across a cell corner", {250, 250, 10, 10}, 0},
        {"nothing near but the huge card", {5000, 5000, 10, 10}, 0},
        {"a query larger than the grid lists", {-1e5, -1e5, 2e5, 2e5}, 2},
        {"touching an edge only", {134, 0, 10, 10}, 0},
    };
    ToolbarKeepOuts index;
    for (int pass = 0; pass < 2; ++pass) {  // a cleared index answers as a new one
        index.clear();
        for (const Added& a : added) index.add(a.rect, a.owner, a.rank);
        for (const Row& row : rows) {
            const std::vector<Rect> want = walk(added, row.area, row.asker);
            const std::vector<Rect>& have = index.near(row.area, row.asker);
            ASSERT_EQ(have.size(), want.size()) << row.what;
            for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(have[i], want[i]) << row.what << " #" << i;
        }
    }
}

TEST(ToolbarKeepOuts, ManyCardsInAGridEachSeeOnlyTheirNeighbours) {
    ToolbarKeepOuts index;
    std::vector<Added> added;
    for (int i = 0; i < 500; ++i) {
        const Rect card{(i % 25) * 67.5, (i / 25) * 45.0, 64, 42};
        added.push_back({card, static_cast<std::uintptr_t>(i + 1), static_cast<std::uint64_t>(i)});
        index.add(card, static_cast<std::uintptr_t>(i + 1), static_cast<std::uint64_t>(i));
    }
    for (int i : {0, 24, 260, 499}) {
        const Rect reach{(i % 25) * 67.5 - 100, (i / 25) * 45.0 - 40, 264, 130};
        const std::vector<Rect> want = walk(added, reach, static_cast<std::uintptr_t>(i + 1));
        const std::vector<Rect>& have = index.near(reach, static_cast<std::uintptr_t>(i + 1));
        EXPECT_EQ(have, want) << i;
        EXPECT_LT(have.size(), 40u) << i;
    }
}
