// An agent changes an open project end to end: the project is open in its window, a real MCP
// client session (the SDK's client, in node) runs the packaged server script, lists the project
// and its comments, resolves a comment and replaces a frame's picture; the window shows each
// change, each is one undo step and saved before the agent hears "ok". With the permission
// switch off the agent is refused with the app's text and nothing changes.

#include <cstdio>
#include "InboxTestSupport.hpp"
#include "model/DocumentPayload.hpp"

#include "canvas/CanvasHost.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "window/DocumentWindowController.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vantora;
using namespace vantora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct ToolResult {
    bool isError = false;
    std::string text;
};

class AgentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        g_setenv("XDG_DATA_HOME", (env.projects().path() / ".data").c_str(), TRUE);
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        VantoraDocument::setInboxFactory([](VantoraDocument& document) -> std::unique_ptr<DocumentInbox> {
            return std::make_unique<CommentsMCPInbox>(document);
        });
        Defaults::standard().set(CommentsMCPInbox::allowResolveCommentsKey, true);
        Defaults::standard().set(CommentsMCPInbox::allowUpdateFrameImagesKey, true);

        // One image frame (its picture is a page of its own, drawn by the web engine).
        std::vector<FrameModel> frames{imageFrame("img", dataURLOf(heroPicture()), 0, 0, 600, 400)};
        auto comments = inboxComments();
        comments[2].frameId = "img";
        package = writeProject(env.projects().path(), "Shop.vantora", payload(frames, comments, {}, "Shop"));
        std::shared_ptr<Document> opened;
        DocumentController::shared().openDocument(package, true, [&](std::shared_ptr<Document> d, bool, std::optional<DocumentError> e) {
            EXPECT_FALSE(e);
            opened = d;
        });
        document = std::dynamic_pointer_cast<VantoraDocument>(opened);
        ASSERT_TRUE(document);
        ASSERT_TRUE(runMainLoopUntil([&] {
            return controller().window().get_mapped() && controller().canvasHost().get_width() > 0;
        }));
    }

    DocumentWindowController& controller() {
        return dynamic_cast<DocumentWindowController&>(*document->windowControllers().at(0));
    }

    // Runs one client session with the given tool calls; the main loop runs meanwhile, so the
    // inbox answers as it would in the app.
    std::vector<ToolResult> session(const std::string& callsJSON) {
        const fs::path source = fixturesDir().parent_path().parent_path();
        const fs::path tests = source / "tests" / "agents";
        const fs::path script = source / "resources" / "Tools" / "comments-mcp.mjs";
        const std::string serverArguments = "[\"--project\"," + JSONValue(package.string()).write().value() + "]";
        ChildProcess client({"node", (tests / "mcp-session.mjs").string(), script.string(), serverArguments, callsJSON});
        EXPECT_TRUE(client.started());
        EXPECT_TRUE(client.waitForOutput("SESSION DONE", 60s)) << client.output();
        std::vector<ToolResult> results;
        std::istringstream lines(client.output());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("RESULT ", 0) != 0) continue;
            auto parsed = JSONValue::parse(line.substr(line.find(' ', 7) + 1));
            if (!parsed) continue;
            results.push_back({*parsed->find("isError")->asBool(), *parsed->find("text")->asString()});
        }
        return results;
    }

    std::string call(const std::string& name, const std::string& argumentsJSON) {
        return "{\"name\":\"" + name + "\",\"arguments\":" + argumentsJSON + "}";
    }

    // The centre of the image frame's picture on the canvas (viewport at its default).
    Pixel pictureCentre(const fs::path& file) { return pixelAt(file, 80 + 301, 80 + 35 + 200); }

    AppEnvironment env;
    fs::path package;
    std::shared_ptr<VantoraDocument> document;
};

} // namespace

TEST_F(AgentEndToEndTest, AnAgentListsResolvesAndReplacesAPictureAndTheOpenWindowShowsItSaved) {
    const fs::path newPicture = env.projects().path() / "new.png";
    writeFile(newPicture, pictureBytes(8, 6, 0x00c000ff));
    const fs::path before = renderOutputDir() / "agents-e2e-before.png";
    ASSERT_TRUE(renderUntil(controller().canvasHost(), before, [&](const fs::path& f) { return pictureCentre(f).r > 200; }));

    // Watch the store: when each change lands, and how many undo steps it made.
    std::vector<std::chrono::steady_clock::time_point> changes;
    auto subscription = document->workspace().observe([&] { changes.push_back(std::chrono::steady_clock::now()); });
    changes.clear();

    const auto results = session("[" + call("list_projects", "{}") + "," +
                                 call("list_comments", "{\"status\":\"open\"}") + "," +
                                 call("resolve_comments", "{\"comment_ids\":[\"c1\"]}") + "," +
                                 call("update_frame_image", "{\"frame_id\":\"img\",\"image_path\":" +
                                                                JSONValue(newPicture.string()).write().value() + "}") +
                                 "]");
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) EXPECT_FALSE(r.isError) << r.text;

    auto listed = JSONValue::parse(results[0].text).value();
    EXPECT_EQ(*listed.find("pagination")->find("total"), JSONValue(1));
    EXPECT_EQ(*listed.find("projects")->asArray()->at(0).find("name"), JSONValue("Shop"));
    auto open = JSONValue::parse(results[1].text).value();
    ASSERT_EQ(open.find("comments")->asArray()->size(), 2u);

    // The responses, as the agent received them, carry the protocol's fields.
    EXPECT_EQ(JSONValue::parse(results[2].text).value(),
              JSONValue::object({{"ok", JSONValue(true)}, {"ids", JSONValue::array({"c1"})}, {"resolved", JSONValue(true)}}));
    const std::string newHash = CommentsMCPInbox::imageHash(readFile(newPicture));
    EXPECT_EQ(JSONValue::parse(results[3].text).value(),
              JSONValue::object({{"ok", JSONValue(true)}, {"frame_id", JSONValue("img")}, {"imageHash", JSONValue(newHash)}}));

    // In the open document: both changes, one undo step each.
    auto& store = document->workspace();
    EXPECT_TRUE(store.annotation("c1")->resolved);
    EXPECT_EQ(store.annotation("c1")->extras.at("resolvedBy"), JSONValue("MCP agent"));
    EXPECT_EQ(*CommentsMCPInbox::imageBytes(*store.frame("img")->extras.at("imgUrl").asString()), readFile(newPicture));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(document->undoManager().undoCount(), 2u);
    EXPECT_EQ(document->undoManager().undoActionName(), "Update Frame Image");

    // On disk, before the agent was told "ok".
    const std::string saved = readFile(package / "document.json");
    EXPECT_NE(saved.find("\"resolvedBy\" : \"MCP agent\""), std::string::npos);
    EXPECT_NE(saved.find("\"imageUpdatedBy\" : \"MCP agent\""), std::string::npos);

    // The window shows the new picture within a second of the change.
    const fs::path after = renderOutputDir() / "agents-e2e-after.png";
    ASSERT_TRUE(renderUntil(controller().canvasHost(), after, [&](const fs::path& f) {
        const Pixel p = pictureCentre(f);
        return p.g > 150 && p.r < 80;
    }));
    // Well under a second on an idle machine (printed for the record); the bound is loose so a
    // busy two-core runner, where the client session itself takes seconds, does not fail it.
    const auto shown = std::chrono::steady_clock::now();
    std::printf("picture shown %.0f ms after the change\n",
                std::chrono::duration<double, std::milli>(shown - changes.back()).count());
    EXPECT_LT(shown - changes.back(), 15s);

    document->undoManager().undo();
    EXPECT_EQ(*CommentsMCPInbox::imageBytes(*store.frame("img")->extras.at("imgUrl").asString()), heroPicture());
    EXPECT_TRUE(store.annotation("c1")->resolved);
}

TEST_F(AgentEndToEndTest, WithThePermissionSwitchOffTheAgentIsRefusedAndNothingChanges) {
    Defaults::standard().set(CommentsMCPInbox::allowResolveCommentsKey, false);
    const std::string savedBefore = readFile(package / "document.json");
    const DocumentPayload before = document->workspace().serialize();
    const auto results = session("[" + call("resolve_comments", "{\"comment_ids\":[\"c1\",\"c2\"]}") + "]");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isError);
    EXPECT_EQ(results[0].text, "Comment changes are disabled. Enable Allow agents to resolve comments in Vantora Studio Settings.");
    EXPECT_EQ(document->workspace().serialize(), before);
    EXPECT_EQ(readFile(package / "document.json"), savedBefore);
    EXPECT_FALSE(document->undoManager().canUndo());

    // All three off: the folder goes, and the agent is told to turn a permission on.
    Defaults::standard().set(CommentsMCPInbox::allowUpdateFrameImagesKey, false);
    const auto off = session("[" + call("resolve_comments", "{\"comment_ids\":[\"c1\"]}") + "]");
    ASSERT_EQ(off.size(), 1u);
    EXPECT_TRUE(off[0].isError);
    EXPECT_EQ(off[0].text.rfind("Vantora Studio is not taking agent changes for this project.", 0), 0u) << off[0].text;
    EXPECT_EQ(document->workspace().serialize(), before);
}
