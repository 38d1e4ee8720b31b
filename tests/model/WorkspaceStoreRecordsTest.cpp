// The store's record lists mark every record handed out for writing, so a save compares only
// those with what it wrote last.

#include "model/WorkspaceStoreRecords.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace vantora;

namespace {

struct Item {
    std::string id;
    int value = 0;
};

// Sorts a copy of the marks and drops repeats, so a test compares which indices were marked,
// whatever their order and even if one was marked twice.
std::vector<std::size_t> sortedMarks(const TrackedRecords<Item>& list) {
    auto marks = list.changed();
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    return marks;
}

// Item n gets the id "i" plus n and the value n. The pushes leave marks of their own, so
// markSerialized clears them and a test sees just what its own edit marks.
TrackedRecords<Item> serializedList(int count) {
    TrackedRecords<Item> list;
    for (int i = 0; i < count; ++i) list.push_back({"i" + std::to_string(i), i});
    list.markSerialized();
    return list;
}

} // namespace

TEST(WorkspaceStoreRecords, ANewListCountsAsWhollyChanged) {
    TrackedRecords<Item> list;
    EXPECT_TRUE(list.everyChanged());
    list.markSerialized();
    EXPECT_FALSE(list.everyChanged());
    EXPECT_TRUE(list.changed().empty());
}

TEST(WorkspaceStoreRecords, ReadingMarksNothing) {
    auto list = serializedList(4);
    // Reads go through a const reference because non-const iteration marks the whole list, as the
    // edits test below shows.
    const auto& reader = list;
    int sum = 0;
    for (const Item& item : reader) sum += item.value;
    sum += reader[2].value + static_cast<int>(reader.all().size());
    EXPECT_EQ(sum, 0 + 1 + 2 + 3 + 2 + 4);
    EXPECT_FALSE(list.everyChanged());
    EXPECT_TRUE(list.changed().empty());
}

TEST(WorkspaceStoreRecords, WritingOneRecordMarksOnlyIt) {
    auto list = serializedList(4);
    list.at(2).value = 20;
    // An appended record counts as written: four items hold indices 0 to 3, so the new one is
    // marked as 4, next to the 2 from at().
    list.push_back({"i4", 4});
    EXPECT_FALSE(list.everyChanged());
    EXPECT_EQ(sortedMarks(list), (std::vector<std::size_t>{2, 4}));
    list.markSerialized();
    EXPECT_TRUE(list.changed().empty());
}

TEST(WorkspaceStoreRecords, EditingTheListMarksEveryRecord) {
    const std::vector<std::pair<std::string, std::function<void(TrackedRecords<Item>&)>>> edits = {
        {"erase", [](TrackedRecords<Item>& l) { std::erase_if(l.edit(), [](const Item& i) { return i.value == 1; }); }},
        {"non-const iteration", [](TrackedRecords<Item>& l) {
             for (Item& item : l) item.value += 1;
         }},
        {"assignment", [](TrackedRecords<Item>& l) { l = std::vector<Item>{{"x", 9}}; }},
        {"many single writes", [](TrackedRecords<Item>& l) {
             // Cycles through indices 0 to 3, 25 times each. One at() leaves everyChanged false,
             // but this many writes must turn it true.
             for (int k = 0; k < 100; ++k) l.at(static_cast<std::size_t>(k % 4)).value = k;
         }},
    };
    for (const auto& [name, edit] : edits) {
        // A fresh list for each edit, so marks left by one cannot satisfy the check for the next.
        auto list = serializedList(4);
        edit(list);
        EXPECT_TRUE(list.everyChanged()) << name;
    }
}
