// The comments panel's rows are made once and reused while neither the comment nor its frame's
// label or size changes; rows of deleted comments are forgotten. No window.

#include "canvas/AnnotationRowCache.hpp"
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
