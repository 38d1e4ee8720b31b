// A save after a small change reuses what earlier saves made (each record's JSON, its
// externalised form and its text in document.json): what it writes must be byte for byte what
// a save made from nothing writes.

#include "model/DocumentPackage.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Fixture that gives each test a fresh document package path, in-memory defaults and a virtual
// clock. SetUp changes process-wide state (an environment variable, the standard defaults and the
// shared controller), and TearDown puts back the first two and clears the controller again so that
// the next test starts from the same point.
class SaveReuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set before the test body creates a document, and it names a folder that
        // belongs to this test object, so the user's real projects folder is left out of it.
        setenv("VANTORA_PROJECTS_DIR", tmp.path().c_str(), 1);
        Defaults::setStandardForTesting(Defaults::inMemory());
        DocumentController::setSharedForTesting(nullptr);
    }
    void TearDown() override {
        DocumentController::setSharedForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
        unsetenv("VANTORA_PROJECTS_DIR");
    }

    // Returns a PNG data URL whose bytes are the fill character repeated, not a real image. The
    // default 4096 bytes become 5464 base64 characters (1366 groups of four). Equal arguments give
    // equal text, so a picture can be named again later by its letter.
    static std::string picture(char fill, std::size_t bytes = 4096) {
        return "data:image/png;base64," + StrictBase64::encode(std::string(bytes, fill));
    }
    // Without a fill letter the frame is a plain web frame. With one it becomes an image frame and
    // carries its picture inline under "imgUrl", which gives the save something to externalise.
    static FrameModel frame(const std::string& id, double x, std::optional<char> pictureFill = std::nullopt) {
        FrameModel f;
        f.id = id;
        f.url = "https://example.com/" + id;
        f.label = "Label " + id;
        f.x = x;
        f.w = 390;
        f.h = 844;
        if (pictureFill) {
            f.isImage = true;
            f.extras["imgUrl"] = JSONValue(picture(*pictureFill));
        }
        return f;
    }

    // Saves, and checks document.json against the payload written from nothing.
    void saveAndCompare(const std::shared_ptr<VantoraDocument>& doc, const std::string& step) {
        // Both variables are captured by reference in the completion handler, so this function
        // must not return before the handler has run. The loop below waits for that.
        std::optional<DocumentError> failure;
        bool done = false;
        doc->saveToURL(url, VantoraDocument::typeIdentifier, Document::SaveOperation::save,
                       [&](std::optional<DocumentError> error) {
                           failure = error;
                           done = true;
                       });
        // The save reports back through its handler, so the main loop is run until done is set.
        // Due timers on the virtual clock are fired on each check; a save that waits on one would
        // otherwise stall here. A failed ASSERT leaves only this helper, and the test then goes on
        // to its next step.
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            clock.runDue();
            return done;
        })) << step;
        ASSERT_FALSE(failure) << step << ": " << failure->description;
        // The store's records written from nothing, not through any cache.
        DocumentPayload fresh = doc->payload();
        // Only the frame and annotation records are rebuilt from the models with jsonValue(). The
        // other parts of the expected payload still come from payload().
        fresh.frames.clear();
        for (const auto& f : doc->workspace().frames()) fresh.frames.push_back(f.jsonValue());
        fresh.annotations.clear();
        for (const auto& a : doc->workspace().annotations()) fresh.annotations.push_back(a.jsonValue());
        // The first part of the externalised result is the payload that goes into document.json,
        // so the comparison covers the text after the pictures have been dealt with.
        const std::string expected = DocumentPackage::encode(DocumentPackage::externalized(fresh).first).value();
        EXPECT_EQ(test::readFile(url / "document.json"), expected) << step;
    }

    // Declaration order matters for these members: url is built from tmp, and scoped takes a
    // reference to clock, so each must come after what it uses. Destruction runs the other way,
    // which ends scoped while clock still exists.
    test::TemporaryFolder tmp;
    VirtualClock clock;
    ScopedClock scoped{clock};
    fs::path url = tmp.path() / "Reuse.vantora";
};

} // namespace

TEST_F(SaveReuseTest, EverySaveWritesTheSameTextAsASaveFromNothing) {
    auto doc = std::make_shared<VantoraDocument>();
    doc->setFileURL(url);
    auto& store = doc->workspace();
    // Frames f0 to f5 stand 100 apart. The odd ones carry pictures: f1 gets 'b', f3 gets 'd' and
    // f5 gets 'f', so the first save mixes records with and without a picture.
    for (int i = 0; i < 6; ++i) {
        store.createFrame(frame("f" + std::to_string(i), 100.0 * i, i % 2 ? std::optional<char>('a' + i) : std::nullopt));
    }
    AnnotationModel note;
    note.id = "n1";
    note.frameId = "f1";
    note.xPct = 10;
    note.yPct = 20;
    // The quotes and the line break must be escaped in JSON, so reused text with different
    // escaping would show up as a byte difference.
    note.comment = "first \"note\"\nwith a line break";
    store.createAnnotation(note);
    saveAndCompare(doc, "first save");

    // One step of each kind, each saved on its own.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"move", [&] { store.moveFrame("f2", {1234.5, -7}); }},
        {"move to minus zero", [&] { store.moveFrame("f3", {-0.0, 0}); }},
        {"rename", [&] { store.renameFrame("f4", "Renamed / with slash"); }},
        {"new picture", [&] {
             store.updateFrameImage("f1", picture('z'), {10, 20}, std::chrono::system_clock::time_point(), "tester");
         }},
        {"comment edited", [&] { store.updateAnnotation("n1", std::string("changed"), std::nullopt, std::nullopt); }},
        {"frame deleted", [&] { store.deleteFrame("f0"); }},
        {"frame added", [&] { store.createFrame(frame("f9", 9, 'q')); }},
        {"reordered", [&] { store.reorderFrames({"f9", "f5", "f4", "f3", "f2", "f1"}); }},
        {"project renamed", [&] { doc->setName("Another name"); }},
        {"nothing changed", [] {}},
        {"resized", [&] { store.resizeFrame("f5", {400, 900}); }},
        {"two frames changed", [&] {
             store.moveFrame("f2", {1, 2});
             store.renameFrame("f9", "Nine");
         }},
        {"address changed", [&] { store.setFrameSource("f2", "https://example.com/other"); }},
        {"web source set", [&] { store.setFrameWebSource("f2", std::string("source-1")); }},
        {"snapshot taken", [&] { store.convertFrameToSnapshot("f2", picture('s'), "https://example.com/f2", {30, 40}); }},
        {"screen recipe set", [&] { store.setFrameScreenRecipe("f2", std::string("Checkout"), std::nullopt); }},
        {"live again", [&] { store.restoreLiveFrame("f2"); }},
        {"frame image restored", [&] { store.restoreFrameImage(frame("f9", 9, 'r')); }},
        {"comment added", [&] {
             // Copies the first note and changes its id, frame and text. Frame f9 exists by now
             // because an earlier step added it.
             AnnotationModel second = note;
             second.id = "n2";
             second.frameId = "f9";
             second.comment = "second";
             store.createAnnotation(second);
         }},
        {"comment resolved", [&] { store.toggleAnnotationResolved("n2"); }},
        {"comments resolved by an agent", [&] {
             store.setAgentCommentStatuses({"n1", "n2"}, false, std::chrono::system_clock::time_point());
         }},
        {"pictures replaced", [&] {
             store.replaceImages({{picture('e'), picture('f')}, {picture('q'), picture('g')}});
         }},
        {"counters reset", [&] { store.resetCounters(); }},
        {"comment deleted", [&] { store.deleteAnnotation("n1"); }},
        {"every frame moved", [&] {
             // Iterates over a copy, because moveFrame changes the store's own list while the loop
             // runs.
             for (const auto& f : std::vector<FrameModel>(store.frames())) store.moveFrame(f.id, {f.x + 3, f.y});
         }},
        {"many frames moved", [&] {
             // Six frames are left at this point (f1 to f5 and f9), so 30 rounds make 180 moves
             // before a single save. Each frame ends 30 lower than it began.
             for (int round = 0; round < 30; ++round) {
                 for (const auto& f : std::vector<FrameModel>(store.frames())) store.moveFrame(f.id, {f.x, f.y + 1});
             }
         }},
        {"content replaced", [&] { store.apply(doc->payload()); }},
        {"moved after the content was replaced", [&] { store.moveFrame("f4", {5, 5}); }},
    };
    // The steps share one document and build on each other, so their order is part of the test: f9
    // must be added before it is reordered or renamed, and n2 before it is resolved.
    for (const auto& [name, change] : steps) {
        change();
        // Every record that changed is marked: a record written without a mark would keep its
        // old text in the next save.
        EXPECT_TRUE(store.changeMarksHold()) << name;
        saveAndCompare(doc, name);
        // Minus zero compares equal to zero, so a comparison of numbers would miss a lost sign.
        // The byte comparison would miss it too if both texts had lost it, hence this direct look
        // at the file.
        if (name == "move to minus zero") {
            EXPECT_NE(test::readFile(url / "document.json").find("\"x\" : -0"), std::string::npos);
        }
    }
}
