// The project's name has one home, the store: a rename through the document is what the store,
// the payload, the window title and the file say, before and after later changes.

#include "model/DocumentPayload.hpp"
#include "model/ProjectStorage.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"
#include "DocumentEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ProjectNameTest : public ::testing::Test {
protected:
    // Returns the document handed to the completion callback. The callback writes to a local by
    // reference, so this works only because openDocument answers before it returns; a failed open
    // is expected to leave the result null, which the caller asserts on.
    std::shared_ptr<VantoraDocument> reopen(const fs::path& url) {
        std::shared_ptr<VantoraDocument> result;
        DocumentController::shared().openDocument(
            url, false, [&](std::shared_ptr<Document> d, bool, std::optional<DocumentError>) {
                result = std::static_pointer_cast<VantoraDocument>(d);
            });
        return result;
    }

    // Declared before tmp, which is a reference obtained from env; members are initialised in
    // declaration order.
    test::DocumentEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    VirtualClock clock;
    // Declared after clock, so it is destroyed first and never refers to a dead clock.
    ScopedClock scoped{clock};
};

FrameModel pageFrame(const std::string& id) {
    FrameModel frame;
    frame.id = id;
    frame.url = "https://example.com/" + id;
    frame.w = 390;
    frame.h = 844;
    return frame;
}

} // namespace

TEST_F(ProjectNameTest, ARenameIsTheStoresNameAndSurvivesLaterChangesSavingAndReopening) {
    auto doc = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
    doc->makeWindowControllers();
    // The surrounding spaces are trimmed on the way in: every later check expects plain
    // "Checkout".
    doc->setName("  Checkout  ");
    ASSERT_TRUE(test::waitForSaves(*doc));  // the new project's first save
    EXPECT_EQ(doc->workspace().name(), "Checkout") << "the store never holds a stale name";
    EXPECT_EQ(doc->displayName(), "Checkout");

    doc->workspace().createFrame(pageFrame("a"));  // the payload is rebuilt from the store
    EXPECT_EQ(doc->payload().name, "Checkout");
    EXPECT_EQ(doc->workspace().serialize().name, "Checkout");

    doc->setName("Checkout v2");
    clock.advance(3s);  // autosave
    ASSERT_TRUE(test::waitForSaves(*doc));
    const fs::path url = *doc->fileURL();
    const std::string file = test::readFile(url / "document.json");
    // The search text has spaces around the colon because the file is written in the pretty
    // layout, not the compact one.
    EXPECT_NE(file.find(R"("name" : "Checkout v2")"), std::string::npos) << file;
    // Closing first means the name checked below comes from opening the url again, not from this
    // instance.
    doc->close();

    auto again = reopen(url);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->workspace().name(), "Checkout v2");
    EXPECT_EQ(again->displayName(), "Checkout v2");
    EXPECT_EQ(again->payload().name, "Checkout v2");
    again->close();
}
