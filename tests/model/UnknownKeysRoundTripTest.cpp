#include <gtest/gtest.h>

#include "model/DocumentPayload.hpp"
#include "model/WorkspaceStore.hpp"
#include "support/TestSupport.hpp"

using namespace vantora;

// A project written by a newer program: every record, and objects nested inside them, carry keys
// this program does not know. Loading it into a store and serializing it again gives the same
// bytes in the project form.
TEST(UnknownKeys, AreKeptAtEveryLevelAndWrittenBackByteForByte) {
    const std::string original = test::readFile(test::fixturesDir() / "model" / "payload-with-unknown-keys.json");
    auto payload = DocumentPayload::decode(original);
    ASSERT_TRUE(payload.ok()) << payload.error().description;
    std::string text = original;
    while (!text.empty() && (text.back() == '\n')) text.pop_back();

    EXPECT_EQ(*payload->encode(JSONWriteOptions::projectFile()), text);

    WorkspaceStore store;
    store.apply(*payload);
    EXPECT_EQ(*store.serialize().encode(JSONWriteOptions::projectFile()), text);
}

TEST(UnknownKeys, TopLevelKeysAndEmptySectionListsDoNotSurviveTheStore) {
    auto payload = DocumentPayload::decode(
        R"({"version":1,"name":"P","frames":[],"annotations":[],"links":[],"canvas":null,"nextNum":1,"annNext":1,)"
        R"("sections":[],"futureTopLevel":{"x":1}})");
    ASSERT_TRUE(payload.ok());
    ASSERT_TRUE(payload->sections);
    WorkspaceStore store;
    store.apply(*payload);
    const std::string text = *store.serialize().encode(JSONWriteOptions::compact());
    EXPECT_EQ(text.find("sections"), std::string::npos);
    EXPECT_EQ(text.find("futureTopLevel"), std::string::npos);
    EXPECT_EQ(store.serialize().withCurrentVersion().version, 2);
}
