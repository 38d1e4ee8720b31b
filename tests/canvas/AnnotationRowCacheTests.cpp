// The comments panel's rows are made once and reused while neither the comment nor its frame's
// label or size changes; rows of deleted comments are forgotten. No window.

#include "canvas/comments/AnnotationRowCache.hpp"
#include "canvas/CanvasFixtures.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using test::webFrame;

TEST(AnnotationRowCache, RowsAreMadeAgainOnlyForWhatChanged) {
    WorkspaceStore store;
    store.apply(test::payload({webFrame("a", "https://a.test"), webFrame("b", "https://b.test")},
                              {test::comment("c1", "a", "first", test::pngDataURL()), test::comment("c2", "b", "second"),
                               test::comment("orphan", "gone", "no frame")}));
    AnnotationRowCache cache;
    const auto first = cache.rows(store);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(cache.builtCount(), 3);
    EXPECT_EQ(first[0]->frameLabel, "a");

    const auto again = cache.rows(store);
    EXPECT_EQ(cache.builtCount(), 3) << "nothing changed: every row reused";
    EXPECT_EQ(again[0], first[0]);

    store.renameFrame("b", "Checkout");
    const auto renamed = cache.rows(store);
    EXPECT_EQ(cache.builtCount(), 4) << "only the row of the renamed frame's comment is made again";
    EXPECT_EQ(renamed[0], first[0]);
    EXPECT_EQ(renamed[1]->frameLabel, "Checkout");

    store.deleteFrame("a");
    const auto afterDelete = cache.rows(store);
    EXPECT_EQ(afterDelete.size(), store.annotations().size());
    EXPECT_EQ(cache.size(), store.annotations().size()) << "rows of deleted comments are forgotten";
}

// Rows follow a new order of the comments and of the frames without being made again, and a
// comment added in the middle is the only row made.
TEST(AnnotationRowCache, ReorderedCommentsAndFramesKeepTheirRows) {
    WorkspaceStore store;
    const std::vector<FrameModel> frames{webFrame("a", "https://a.test"), webFrame("b", "https://b.test")};
    store.apply(test::payload(frames, {test::comment("c1", "a", "first"), test::comment("c2", "b", "second"),
                                       test::comment("c3", "a", "third")}));
    AnnotationRowCache cache;
    const auto first = cache.rows(store);
    ASSERT_EQ(cache.builtCount(), 3);

    store.apply(test::payload({frames[1], frames[0]}, {test::comment("c3", "a", "third"), test::comment("c1", "a", "first"),
                                                       test::comment("new", "b", "added"), test::comment("c2", "b", "second")}));
    const auto reordered = cache.rows(store);
    ASSERT_EQ(reordered.size(), 4u);
    EXPECT_EQ(cache.builtCount(), 4) << "only the added comment's row is made";
    EXPECT_EQ(reordered[0], first[2]);
    EXPECT_EQ(reordered[1], first[0]);
    EXPECT_EQ(reordered[2]->frameLabel, "b");
    EXPECT_EQ(reordered[3], first[1]);
    EXPECT_EQ(cache.size(), 4u);

    store.renameFrame("a", "Renamed");
    const auto renamed = cache.rows(store);
    EXPECT_EQ(cache.builtCount(), 6) << "the two comments on the renamed frame, found at its new place";
    EXPECT_EQ(renamed[0]->frameLabel, "Renamed");
    EXPECT_EQ(renamed[3], first[1]);
}
