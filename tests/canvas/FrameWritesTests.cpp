// The undo-grouped frame writes of the canvas's features, without a window.

#include "canvas/FrameWrites.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "model/VantoraDocument.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using test::webFrame;

namespace {

struct Scene {
    std::shared_ptr<VantoraDocument> document = std::make_shared<VantoraDocument>();
    std::weak_ptr<VantoraDocument> weak = document;
    FrameWrites writes{weak};

    Scene() {
        for (const char* id : {"a", "b", "c"}) document->workspace().createFrame(webFrame(id, "https://x.test"));
        document->undoManager().removeAllActions();
    }
    Point at(const std::string& id) const {
        auto frame = document->workspace().frame(id);
        return frame ? Point{frame->x, frame->y} : Point{-1, -1};
    }
};

} // namespace

TEST(FrameWrites, AMoveOfSeveralFramesIsOneNamedUndoStep) {
    Scene s;
    s.writes.moveFrames({{"a", {100, 0}}, {"b", {0, 200}}}, "Move Frames");
    EXPECT_EQ(s.at("a"), (Point{100, 0}));
    EXPECT_EQ(s.at("b"), (Point{0, 200}));
    UndoManager& undo = s.document->undoManager();
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.undoActionName(), "Move Frames");
    undo.undo();
    EXPECT_EQ(s.at("a"), (Point{0, 0}));
    EXPECT_EQ(s.at("b"), (Point{0, 0}));
}

TEST(FrameWrites, ADeletionOfSeveralFramesIsOneNamedUndoStepAndNothingIsWrittenWithoutFramesOrADocument) {
    Scene s;
    s.writes.moveFrames({}, "Move Frames");
    s.writes.deleteFrames({}, "Delete Frames");
    EXPECT_EQ(s.document->undoManager().undoCount(), 0u) << "no frames: no step";
    s.writes.deleteFrames({"a", "c"}, "Delete Frames");
    EXPECT_EQ(s.document->workspace().frames().size(), 1u);
    EXPECT_EQ(s.document->undoManager().undoCount(), 1u);
    EXPECT_EQ(s.document->undoManager().undoActionName(), "Delete Frames");
    s.document->undoManager().undo();
    EXPECT_EQ(s.document->workspace().frames().size(), 3u);
    s.document.reset();
    EXPECT_FALSE(s.writes.group("Anything", [](WorkspaceStore&) { ADD_FAILURE() << "written without a document"; }));
}
