// The undo-grouped frame writes of the canvas's features, without a window.

#include "canvas/FrameWrites.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "model/VantoraDocument.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using test::webFrame;

namespace {

// A document with three frames at the origin and the writes under test, which reach it through a
// weak pointer. The members are set up in the order they are declared, so the document has to stay
// first.
struct Scene {
    std::shared_ptr<VantoraDocument> document = std::make_shared<VantoraDocument>();
    std::weak_ptr<VantoraDocument> weak = document;
    FrameWrites writes{weak};

    Scene() {
        for (const char* id : {"a", "b", "c"}) document->workspace().createFrame(webFrame(id, "https://x.test"));
        // Creating the frames leaves undo steps of its own; clearing them lets the tests count
        // from zero.
        document->undoManager().removeAllActions();
    }
    Point at(const std::string& id) const {
        auto frame = document->workspace().frame(id);
        // A missing frame gives a point that differs from the origin, where the frames start, so a
        // lost frame is not mistaken for an unmoved one.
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
    // An empty list must leave the undo history untouched, or the user would meet an undo that
    // changes nothing.
    s.writes.moveFrames({}, "Move Frames");
    s.writes.deleteFrames({}, "Delete Frames");
    EXPECT_EQ(s.document->undoManager().undoCount(), 0u) << "no frames: no step";
    s.writes.deleteFrames({"a", "c"}, "Delete Frames");
    EXPECT_EQ(s.document->workspace().frames().size(), 1u);
    EXPECT_EQ(s.document->undoManager().undoCount(), 1u);
    EXPECT_EQ(s.document->undoManager().undoActionName(), "Delete Frames");
    s.document->undoManager().undo();
    EXPECT_EQ(s.document->workspace().frames().size(), 3u);
    // This drops the scene's owning pointer. The group must then return false without calling its
    // function, and at() can no longer be used, since it reads the document.
    s.document.reset();
    EXPECT_FALSE(s.writes.group("Anything", [](WorkspaceStore&) { ADD_FAILURE() << "written without a document"; }));
}

TEST(FrameWrites, TheViewsHearAMoveOfManyFramesItsUndoAndItsRedoOnceEachWhileEveryMoveIsStillReported) {
    Scene s;
    for (int i = 0; i < 20; ++i) s.document->workspace().createFrame(webFrame("m" + std::to_string(i), "https://x.test"));
    s.document->undoManager().removeAllActions();
    WorkspaceStore& store = s.document->workspace();
    int reports = 0, views = 0;
    // Two observers of the same store: the first hears each move, the second is called after a
    // batch has ended.
    auto each = store.observe([&] { ++reports; });
    auto batched = store.observe([&] { ++views; }, WorkspaceStore::Delivery::afterBatch);
    reports = views = 0;
    std::vector<std::pair<std::string, Point>> targets;
    // The 5 makes m0 move as well: its x stays 0, so with a y of 0 it would not change at all and
    // there might be fewer than 20 reports.
    for (int i = 0; i < 20; ++i) targets.emplace_back("m" + std::to_string(i), Point{10.0 * i, 5});
    const auto changesBefore = s.document->changeCount();

    s.writes.moveFrames(targets, "Move Frames");
    EXPECT_EQ(reports, 20) << "every move is reported";
    EXPECT_EQ(views, 1) << "the views look once, at the end";
    EXPECT_EQ(s.document->changeCount(), changesBefore + 1) << "one edit, one change";
    EXPECT_EQ(s.at("m19"), (Point{190, 5}));
    UndoManager& undo = s.document->undoManager();
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.undoActionName(), "Move Frames");

    reports = views = 0;
    // The undo is delivered as a batch like the edit itself, and the change count goes back down
    // by one instead of rising.
    undo.undo();
    EXPECT_EQ(reports, 20);
    EXPECT_EQ(views, 1) << "an undo of the group is one look";
    EXPECT_EQ(s.at("m19"), (Point{0, 0}));
    EXPECT_EQ(s.document->changeCount(), changesBefore) << "undone, the project reads as it was";
    EXPECT_EQ(undo.redoActionName(), "Move Frames");
    reports = views = 0;
    undo.redo();
    EXPECT_EQ(reports, 20);
    EXPECT_EQ(views, 1);
    EXPECT_EQ(s.at("m19"), (Point{190, 5}));
    EXPECT_EQ(undo.undoCount(), 1u) << "still one step";
    EXPECT_EQ(s.document->changeCount(), changesBefore + 1);

    // A single change keeps its mutation for the views (a part may skip what it did not touch).
    std::optional<WorkspaceMutation::Kind> seen;
    // The mutation is read inside the callback, while it is in flight, and its kind is copied out.
    // If there were none, the optional would stay empty and the check below would fail.
    auto kinds = store.observe(
        [&] {
            if (const WorkspaceMutation* m = store.mutationInFlight()) seen = m->kind();
        },
        WorkspaceStore::Delivery::afterBatch);
    s.writes.moveFrames({{"a", {7, 7}}}, "Move Frames");
    EXPECT_EQ(seen, WorkspaceMutation::Kind::frameMoved);
}
