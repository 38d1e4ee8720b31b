#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "model/DocumentPayload.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/WorkspaceStore.hpp"

using namespace vantora;
using Kind = WorkspaceMutation::Kind;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

std::chrono::system_clock::time_point fixedTime() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1738314300));  // 2025-01-31T09:05:00Z
}

struct RecordingDelegate : WorkspaceStoreDelegate {
    std::vector<WorkspaceMutation> mutations;
    void workspaceStoreDidApplyMutation(WorkspaceStore&, const WorkspaceMutation& mutation) override {
        mutations.push_back(mutation);
    }
};

FrameModel frame(std::string id, double x = 0, double y = 0, std::int64_t num = 1) {
    return FrameModel{.id = std::move(id), .url = "https://a.test/" + std::to_string(num), .label = "L", .x = x, .y = y,
                      .w = 100, .h = 65, .num = num};
}

FrameModel imageFrame(std::string id, std::int64_t num = 1) {
    FrameModel f = frame(std::move(id), 0, 0, num);
    f.isImage = true;
    f.url = "image://x";
    f.extras["imgUrl"] = JSONValue("data:image/png;base64,AAAA");
    f.extras["natW"] = JSONValue(10);
    f.filePath = "/tmp/a.png";
    return f;
}

AnnotationModel comment(std::string id, std::string frameId, std::int64_t num = 1) {
    return AnnotationModel{.id = std::move(id), .num = num, .frameId = std::move(frameId), .comment = "text"};
}

// A store with frames a (live), b (live), img (image); comments c1 on a, c2 on b, c3 on img
// (with a screenshot); links a→b, b→img; one section around a; counters one past the numbers.
struct Scene {
    WorkspaceStore store;
    RecordingDelegate delegate;

    Scene() : store(environment()) {
        // Each new frame goes on top (to the front of the list): the list ends a, b, img.
        store.createFrame(imageFrame("img", 3));
        store.createFrame(frame("b", 300, 0, 2));
        store.createFrame(frame("a", 0, 0, 1));
        store.createAnnotation(comment("c1", "a", 1));
        store.createAnnotation(comment("c2", "b", 2));
        AnnotationModel shot = comment("c3", "img", 3);
        shot.extras["element"] = JSONValue::object({{"selector", "h1"}, {"screenshot", "data:image/png;base64,BBBB"}});
        store.createAnnotation(shot);
        store.createLink(LinkModel{.id = "l1", .fromId = "a", .toId = "b"});
        store.createLink(LinkModel{.id = "l2", .fromId = "b", .toId = "img"});
        store.createSection("Around a", {-10, -10, 150, 150});
        store.setDelegate(&delegate);
    }
    ~Scene() { store.setDelegate(nullptr); }

    static WorkspaceStoreEnvironment environment() {
        WorkspaceStoreEnvironment e;
        e.now = [] { return fixedTime(); };
        auto counter = std::make_shared<int>(0);
        e.newUUID = [counter] {
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "0000000A-0000-4000-8000-%012d", ++*counter);
            return std::string(buffer);
        };
        return e;
    }
    std::string text() const { return *store.serialize().encode(JSONWriteOptions::compact()); }
    std::optional<Kind> reported() const {
        if (delegate.mutations.empty()) return std::nullopt;
        EXPECT_EQ(delegate.mutations.size(), 1u);
        return delegate.mutations.back().kind();
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Refusals: each of these changes nothing and reports nothing.

TEST(WorkspaceStoreOperations, RefusedOrUnchangedInputReportsNothing) {
    struct Case {
        const char* name;
        std::function<void(WorkspaceStore&)> operation;
    } cases[] = {
        {"create a frame with a used id", [](WorkspaceStore& s) { EXPECT_FALSE(s.createFrame(frame("a"))); }},
        {"create a frame at an infinite position", [](WorkspaceStore& s) { EXPECT_FALSE(s.createFrame(frame("z", infinity))); }},
        {"delete a missing frame", [](WorkspaceStore& s) { s.deleteFrame("zz"); }},
        {"move to where it is", [](WorkspaceStore& s) { s.moveFrame("a", {0, 0}); }},
        {"move to NaN", [](WorkspaceStore& s) { s.moveFrame("a", {notANumber, 1}); }},
        {"move to infinity", [](WorkspaceStore& s) { s.moveFrame("a", {1, infinity}); }},
        {"resize to the current size", [](WorkspaceStore& s) { s.resizeFrame("a", {100, 65}); }},
        {"resize to infinity", [](WorkspaceStore& s) { s.resizeFrame("a", {infinity, 10}); }},
        {"rename to the same label", [](WorkspaceStore& s) { s.renameFrame("a", "L"); }},
        {"reorder to the current order", [](WorkspaceStore& s) { s.reorderFrames({"a", "b", "img"}); }},
        {"reorder with an id missing", [](WorkspaceStore& s) { s.reorderFrames({"b", "a"}); }},
        {"reorder with a repeated id", [](WorkspaceStore& s) { s.reorderFrames({"b", "a", "a"}); }},
        {"reorder with an unknown id", [](WorkspaceStore& s) { s.reorderFrames({"b", "a", "zz"}); }},
        {"same frame source", [](WorkspaceStore& s) { s.setFrameSource("a", "https://a.test/1"); }},
        {"clear an absent web source", [](WorkspaceStore& s) { s.setFrameWebSource("a", std::nullopt); }},
        {"freeze an image frame", [](WorkspaceStore& s) { s.convertFrameToSnapshot("img", "data:x", "u", {1, 1}); }},
        {"freeze with an empty data address", [](WorkspaceStore& s) { s.convertFrameToSnapshot("a", "", "u", {1, 1}); }},
        {"restore a live frame", [](WorkspaceStore& s) { s.restoreLiveFrame("a"); }},
        {"restore an image without source", [](WorkspaceStore& s) { s.restoreLiveFrame("img"); }},
        {"recipe on a live frame", [](WorkspaceStore& s) { s.setSimulatorCapture("a", SimulatorCaptureRecipe{.deviceID = "d"}); }},
        {"clear an absent recipe", [](WorkspaceStore& s) { s.setSimulatorCapture("img", std::nullopt); }},
        {"blank screen recipe on a frame without one", [](WorkspaceStore& s) { s.setFrameScreenRecipe("img", "  ", "\n"); }},
        {"screen recipe on a live frame", [](WorkspaceStore& s) { s.setFrameScreenRecipe("a", "Flow", std::nullopt); }},
        {"picture update on a live frame", [](WorkspaceStore& s) { s.updateFrameImage("a", "data:image/png;base64,", {1, 1}, fixedTime(), "Simulator"); }},
        {"picture update with an infinite size", [](WorkspaceStore& s) { s.updateFrameImage("img", "data:image/png;base64,", {infinity, 1}, fixedTime(), "Simulator"); }},
        {"link a frame to itself", [](WorkspaceStore& s) { EXPECT_FALSE(s.createLink({.id = "x", .fromId = "a", .toId = "a"})); }},
        {"link from a missing frame", [](WorkspaceStore& s) { EXPECT_FALSE(s.createLink({.id = "x", .fromId = "zz", .toId = "a"})); }},
        {"link to a missing frame", [](WorkspaceStore& s) { EXPECT_FALSE(s.createLink({.id = "x", .fromId = "a", .toId = "zz"})); }},
        {"duplicate ends and sides", [](WorkspaceStore& s) { EXPECT_FALSE(s.createLink({.id = "x", .fromId = "a", .toId = "b"})); }},
        {"duplicate link id", [](WorkspaceStore& s) { EXPECT_FALSE(s.createLink({.id = "l1", .fromId = "b", .toId = "a"})); }},
        {"delete a missing link", [](WorkspaceStore& s) { s.deleteLink("zz"); }},
        {"empty bends on a link without bends", [](WorkspaceStore& s) { s.setLinkBends("l1", std::vector<double>{}); }},
        {"non-finite bends", [](WorkspaceStore& s) { s.setLinkBends("l1", std::vector<double>{1, notANumber}); }},
        {"the stored viewport", [](WorkspaceStore& s) { s.setViewport(ViewportModel::identity()); }},
        {"a zero scale", [](WorkspaceStore& s) { s.setViewport({.scale = 0, .panX = 1, .panY = 1}); }},
        {"a NaN pan", [](WorkspaceStore& s) { s.setViewport({.scale = 1, .panX = notANumber, .panY = 1}); }},
        {"comment on a missing frame", [](WorkspaceStore& s) { EXPECT_FALSE(s.createAnnotation(comment("new", "zz"))); }},
        {"comment with a used id", [](WorkspaceStore& s) { EXPECT_FALSE(s.createAnnotation(comment("c1", "a"))); }},
        {"comment at a NaN position", [](WorkspaceStore& s) { auto c = comment("new", "a"); c.xPct = notANumber; EXPECT_FALSE(s.createAnnotation(c)); }},
        {"update with nothing", [](WorkspaceStore& s) { s.updateAnnotation("c1", std::nullopt, std::nullopt, std::nullopt); }},
        {"update with equal values", [](WorkspaceStore& s) { s.updateAnnotation("c1", "text", "blue", std::map<std::string, std::string>{}); }},
        {"toggle a missing comment", [](WorkspaceStore& s) { s.toggleAnnotationResolved("zz"); }},
        {"resolve to the current value", [](WorkspaceStore& s) { s.setAnnotationResolved("c1", false); }},
        {"delete a missing comment", [](WorkspaceStore& s) { s.deleteAnnotation("zz"); }},
        {"a section below one unit wide", [](WorkspaceStore& s) { EXPECT_FALSE(s.createSection("n", {0, 0, 0.5, 10})); }},
        {"a section with an infinite side", [](WorkspaceStore& s) { EXPECT_FALSE(s.createSection("n", {0, 0, infinity, 10})); }},
        {"the stored section rectangle", [](WorkspaceStore& s) { s.setSectionRect(s.sections()[0].id, {-10, -10, 150, 150}, "Move Section"); }},
        {"rename a section to its name", [](WorkspaceStore& s) { s.renameSection(s.sections()[0].id, "Around a"); }},
        {"reference a frame outside the section", [](WorkspaceStore& s) { s.setSectionReference(s.sections()[0].id, "b"); }},
        {"reference a missing frame", [](WorkspaceStore& s) { s.setSectionReference(s.sections()[0].id, "zz"); }},
        {"clear an absent reference", [](WorkspaceStore& s) { s.setSectionReference(s.sections()[0].id, std::nullopt); }},
        {"blank task when empty", [](WorkspaceStore& s) { s.setSectionTask(s.sections()[0].id, "   "); }},
        {"collapse state unchanged", [](WorkspaceStore& s) { s.setSectionCollapsed(s.sections()[0].id, false); }},
        {"delete a missing section", [](WorkspaceStore& s) { s.deleteSection("zz"); }},
        {"counters already in order", [](WorkspaceStore& s) { s.resetCounters(); }},
        {"agent status already set", [](WorkspaceStore& s) { s.setAgentCommentStatuses({"c1", "zz"}, false, fixedTime()); }},
        {"restore an equal comment", [](WorkspaceStore& s) { s.restoreCommentStatuses({*s.annotation("c1")}); }},
        {"no image replacements", [](WorkspaceStore& s) { s.replaceImages({}); }},
        {"identity image replacements", [](WorkspaceStore& s) { s.replaceImages({{"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"}}); }},
        {"restore the picture of a live frame", [](WorkspaceStore& s) { s.restoreFrameImage(frame("a")); }},
        {"restore the recipe of a missing frame", [](WorkspaceStore& s) { s.restoreScreenRecipe(imageFrame("zz")); }},
    };
    for (const Case& c : cases) {
        Scene scene;
        const std::string before = scene.text();
        const auto nextFrame = scene.store.nextFrameNum();
        c.operation(scene.store);
        EXPECT_TRUE(scene.delegate.mutations.empty()) << c.name;
        EXPECT_EQ(scene.text(), before) << c.name;
        EXPECT_EQ(scene.store.nextFrameNum(), nextFrame) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Every reversible mutation: apply, reverse, and the serialization is as before.

TEST(WorkspaceStoreOperations, EveryMutationIsReversedByItsStoreOperation) {
    struct Case {
        Kind kind;
        std::function<void(WorkspaceStore&)> operation;
    } cases[] = {
        {Kind::commentStatusesChanged, [](WorkspaceStore& s) { s.setAgentCommentStatuses({"c1", "c2"}, true, fixedTime()); }},
        {Kind::framesReordered, [](WorkspaceStore& s) { s.reorderFrames({"img", "a", "b"}); }},
        {Kind::frameCreated, [](WorkspaceStore& s) { s.createFrame(frame("new", 5, 5, 2)); }},
        {Kind::frameMoved, [](WorkspaceStore& s) { s.moveFrame("b", {-40, 12.5}); }},
        // Undo puts the frame back in its place (its comment and link are the last ones).
        {Kind::frameDeleted, [](WorkspaceStore& s) { s.deleteFrame("img"); }},
        {Kind::linkCreated, [](WorkspaceStore& s) { s.createLink({.id = "l3", .fromId = "b", .toId = "a"}); }},
        {Kind::linkDeleted, [](WorkspaceStore& s) { s.deleteLink("l2"); }},
        {Kind::linkBendsChanged, [](WorkspaceStore& s) { s.setLinkBends("l1", std::vector<double>{10, 20}); }},
        {Kind::imagesReplaced, [](WorkspaceStore& s) { s.replaceImages({{"data:image/png;base64,AAAA", "data:image/png;base64,CC"}, {"data:image/png;base64,BBBB", "data:image/png;base64,DD"}}); }},
        {Kind::frameImageUpdated, [](WorkspaceStore& s) { s.updateAgentFrameImage("img", "data:image/png;base64,EE", {640, 480}, fixedTime()); }},
        {Kind::frameScreenRecipeChanged, [](WorkspaceStore& s) { s.setFrameScreenRecipe("img", " Checkout\n", "app://cart"); }},
        {Kind::frameScreenRecipeChanged, [](WorkspaceStore& s) { s.setSimulatorCapture("img", SimulatorCaptureRecipe{.deviceName = "Phone"}); }},
        {Kind::annotationCreated, [](WorkspaceStore& s) { s.createAnnotation(comment("c9", "b", 2)); }},
        {Kind::annotationUpdated, [](WorkspaceStore& s) { s.updateAnnotation("c2", "new text", "red", std::map<std::string, std::string>{{"color", "red"}}); }},
        {Kind::annotationResolvedToggled, [](WorkspaceStore& s) { s.toggleAnnotationResolved("c1"); }},
        {Kind::annotationDeleted, [](WorkspaceStore& s) { s.deleteAnnotation("c3"); }},
        {Kind::sectionsChanged, [](WorkspaceStore& s) { s.createSection("More", {500, 500, 10, 10}); }},
        {Kind::sectionsChanged, [](WorkspaceStore& s) { s.setSectionRect(s.sections()[0].id, {0, 0, -30, 40}, "Resize Section"); }},
        {Kind::sectionsChanged, [](WorkspaceStore& s) { s.deleteSection(s.sections()[0].id); }},
        {Kind::sectionsChanged, [](WorkspaceStore& s) { s.renameSection(s.sections()[0].id, ""); }},
        {Kind::sectionsChanged, [](WorkspaceStore& s) { s.setSectionReference(s.sections()[0].id, "a"); }},
        {Kind::sectionsChanged, [](WorkspaceStore& s) { s.setSectionTask(s.sections()[0].id, " Review\n"); }},
    };
    for (const Case& c : cases) {
        Scene scene;
        const std::string before = scene.text();
        c.operation(scene.store);
        ASSERT_EQ(scene.delegate.mutations.size(), 1u) << static_cast<int>(c.kind);
        const WorkspaceMutation mutation = scene.delegate.mutations[0];
        EXPECT_EQ(mutation.kind(), c.kind);
        EXPECT_NE(scene.text(), before) << static_cast<int>(c.kind);
        scene.store.reverse(mutation);
        EXPECT_EQ(scene.text(), before) << "reversing " << static_cast<int>(c.kind);
        ASSERT_GE(scene.delegate.mutations.size(), 2u);
        // The reversal reports a mutation of its own (the redo step); reversing that redoes.
        const WorkspaceMutation redo = scene.delegate.mutations[1];
        scene.store.reverse(redo);
        if (c.kind != Kind::frameDeleted) {
            EXPECT_EQ(scene.delegate.mutations.back().kind(), c.kind);
        }
    }
}

TEST(WorkspaceStoreOperations, MutationsWithoutReversalHaveNoUndoName) {
    struct Case {
        Kind kind;
        std::function<void(WorkspaceStore&)> operation;
    } cases[] = {
        {Kind::frameResized, [](WorkspaceStore& s) { s.resizeFrame("a", {0, -5}); }},
        {Kind::frameRenamed, [](WorkspaceStore& s) { s.renameFrame("a", ""); }},
        {Kind::viewportChanged, [](WorkspaceStore& s) { s.setViewport(ViewportModel::identity().withPan(1, 2)); }},
        {Kind::projectMapChanged, [](WorkspaceStore& s) { s.setFrameSource("a", "https://b.test/"); }},
        {Kind::countersReset, [](WorkspaceStore& s) { s.deleteFrame("a"); s.resetCounters(); }},
        {Kind::sectionCollapseChanged, [](WorkspaceStore& s) { s.setSectionCollapsed(s.sections()[0].id, true); }},
    };
    for (const Case& c : cases) {
        Scene scene;
        c.operation(scene.store);
        ASSERT_FALSE(scene.delegate.mutations.empty());
        const WorkspaceMutation& mutation = scene.delegate.mutations.back();
        EXPECT_EQ(mutation.kind(), c.kind);
        EXPECT_FALSE(mutation.undoActionName()) << static_cast<int>(c.kind);
        const std::string before = scene.text();
        scene.store.reverse(mutation);
        EXPECT_EQ(scene.text(), before);
    }
}

TEST(WorkspaceStoreOperations, UndoActionNames) {
    EXPECT_EQ(WorkspaceMutation(WorkspaceMutation::FrameMoved{}).undoActionName(), "Move Frames");
    EXPECT_EQ(WorkspaceMutation(WorkspaceMutation::CommentStatusesChanged{}).undoActionName(), "Change Agent Comment Status");
    EXPECT_EQ(WorkspaceMutation(WorkspaceMutation::ImagesReplaced{}).undoActionName(), "Reduce Image Sizes");
    EXPECT_EQ(WorkspaceMutation(WorkspaceMutation::FrameScreenRecipeChanged{}).undoActionName(), "Edit Screen Flow");
    EXPECT_EQ(WorkspaceMutation(WorkspaceMutation::SectionsChanged{{}, "Move Section"}).undoActionName(), "Move Section");
}

// ---------------------------------------------------------------------------------------------
// Frames

TEST(WorkspaceStoreOperations, CreateFrameRaisesTheNextNumberOnlyUpwardsAndSaturates) {
    struct Case {
        std::int64_t start, num, expected;
    } cases[] = {
        {3, 7, 8},
        {3, 2, 3},
        {1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        WorkspaceStore store;
        DocumentPayload payload;
        payload.nextNum = c.start;
        store.apply(payload);
        EXPECT_TRUE(store.createFrame(frame("f", 0, 0, c.num)));
        EXPECT_EQ(store.nextFrameNum(), c.expected);
    }
    WorkspaceStore store;
    DocumentPayload payload;
    payload.nextNum = std::numeric_limits<std::int64_t>::max();
    store.apply(payload);
    EXPECT_EQ(store.allocateFrameNum(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(store.nextFrameNum(), std::numeric_limits<std::int64_t>::max());
}

TEST(WorkspaceStoreOperations, DeletingAFrameTakesItsCommentsAndLinksAndLeavesSections) {
    Scene scene;
    scene.store.setSectionReference(scene.store.sections()[0].id, "a");
    scene.delegate.mutations.clear();
    scene.store.deleteFrame("b");
    const auto* deleted = scene.delegate.mutations.at(0).as<WorkspaceMutation::FrameDeleted>();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->frame.id, "b");
    ASSERT_EQ(deleted->annotations.size(), 1u);
    EXPECT_EQ(deleted->annotations[0].id, "c2");
    ASSERT_EQ(deleted->links.size(), 2u);
    EXPECT_EQ(deleted->links[0].id, "l1");
    EXPECT_EQ(deleted->links[1].id, "l2");
    EXPECT_TRUE(scene.store.links().empty());
    scene.store.deleteFrame("a");
    EXPECT_EQ(scene.store.sections()[0].referenceFrameID, "a");
    EXPECT_FALSE(scene.store.referenceFrame(scene.store.sections()[0]));
}

// The first frame of the list is drawn on top: a new frame goes above every frame there, and
// undoing a deletion puts the frame back at its place in the stacking.
TEST(WorkspaceStoreOperations, NewFramesGoOnTopAndUndoneDeletionsBackInPlace) {
    Scene scene;
    const auto order = [&] {
        std::vector<std::string> ids;
        for (const FrameModel& f : scene.store.frames()) ids.push_back(f.id);
        return ids;
    };
    ASSERT_EQ(order(), (std::vector<std::string>{"a", "b", "img"}));
    scene.store.createFrame(frame("new", 5, 5, 4));
    EXPECT_EQ(order(), (std::vector<std::string>{"new", "a", "b", "img"}));
    scene.store.reverse(scene.delegate.mutations.back());  // undo the add
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "img"}));
    scene.store.reverse(scene.delegate.mutations.back());  // redo: on top again
    EXPECT_EQ(order(), (std::vector<std::string>{"new", "a", "b", "img"}));

    for (const char* id : {"new", "b", "img"}) {
        const auto before = order();
        const std::string text = scene.text();
        scene.store.deleteFrame(id);
        const WorkspaceMutation deleted = scene.delegate.mutations.back();
        scene.store.reverse(deleted);
        EXPECT_EQ(order(), before) << id;
        scene.store.reverse(scene.delegate.mutations.back());  // redo the deletion
        scene.store.reverse(scene.delegate.mutations.back());  // and undo it once more
        EXPECT_EQ(order(), before) << id;
        if (std::string(id) == "new") {  // the others' comments and links come back last
            EXPECT_EQ(scene.text(), text) << id;
        }
    }

    // A project saved after frames were added, moved in the stacking and deleted is the same
    // text as the same content serialised afresh (the cache follows records, not places).
    scene.store.createFrame(frame("top", 1, 1, 5));
    scene.store.reorderFrames({"a", "new", "top", "b", "img"});
    scene.store.deleteFrame("new");
    const std::string cached = scene.text();
    WorkspaceStore fresh;
    fresh.apply(*DocumentPayload::decode(cached));
    EXPECT_EQ(*fresh.serialize().encode(JSONWriteOptions::compact()), cached);
    ASSERT_EQ(order(), (std::vector<std::string>{"a", "top", "b", "img"}));
    EXPECT_NE(cached.find(R"("id":"a")"), std::string::npos);
    EXPECT_LT(cached.find(R"("id":"a")"), cached.find(R"("id":"top")"));
    EXPECT_LT(cached.find(R"("id":"top")"), cached.find(R"("id":"b")"));
}

TEST(WorkspaceStoreOperations, ResizeBoundsTheSizeToAtLeastOne) {
    struct Case {
        Size given, stored;
    } cases[] = {{{0, -5}, {1, 1}}, {{notANumber, 20}, {1, 20}}, {{-infinity, 3.5}, {1, 3.5}}, {{400, 300}, {400, 300}}};
    for (const Case& c : cases) {
        Scene scene;
        scene.store.resizeFrame("a", c.given);
        EXPECT_EQ(scene.store.frame("a")->w, c.stored.width);
        EXPECT_EQ(scene.store.frame("a")->h, c.stored.height);
        EXPECT_EQ(scene.delegate.mutations.at(0).as<WorkspaceMutation::FrameResized>()->oldSize, (Size{100, 65}));
    }
}

TEST(WorkspaceStoreOperations, ReorderingReportsTheOldOrder) {
    Scene scene;
    scene.store.reorderFrames({"b", "img", "a"});
    EXPECT_EQ(scene.delegate.mutations.at(0).as<WorkspaceMutation::FramesReordered>()->previousIDs,
              (std::vector<std::string>{"a", "b", "img"}));
    EXPECT_EQ(scene.store.frames()[0].id, "b");
}

TEST(WorkspaceStoreOperations, FreezingAndRestoringALiveFrame) {
    Scene scene;
    scene.store.convertFrameToSnapshot("a", "data:image/png;base64,SNAP", "https://a.test/live", {0, 0});
    const FrameModel frozen = *scene.store.frame("a");
    EXPECT_EQ(scene.reported(), Kind::projectMapChanged);
    EXPECT_EQ(frozen.url, "image://snapshot-a");
    EXPECT_TRUE(frozen.isImage);
    EXPECT_FALSE(frozen.filePath);
    EXPECT_EQ(frozen.extras.at("natW"), JSONValue(1));
    EXPECT_EQ(frozen.extras.at("natH"), JSONValue(1));
    EXPECT_EQ(frozen.extras.at("snapshotCapturedAt"), JSONValue("2025-01-31T09:05:00Z"));
    EXPECT_EQ(frozen.extras.at("snapshotSourceURL"), JSONValue("https://a.test/live"));
    scene.store.restoreLiveFrame("a");
    const FrameModel live = *scene.store.frame("a");
    EXPECT_EQ(live.url, "https://a.test/live");
    EXPECT_FALSE(live.isImage);
    for (const char* key : {"snapshotSourceURL", "snapshotCapturedAt", "imgUrl", "natW", "natH"}) {
        EXPECT_EQ(live.extras.count(key), 0u) << key;
    }
    // An empty source address cannot be restored.
    Scene other;
    other.store.convertFrameToSnapshot("a", "data:image/png;base64,SNAP", "", {10, 10});
    other.delegate.mutations.clear();
    other.store.restoreLiveFrame("a");
    EXPECT_TRUE(other.delegate.mutations.empty());
}

TEST(WorkspaceStoreOperations, ScreenRecipeTextsAreTrimmedAndBlankMeansNone) {
    Scene scene;
    scene.store.setFrameScreenRecipe("img", "\n  Checkout flow \n", "  ");
    EXPECT_EQ(scene.store.frame("img")->flow(), "Checkout flow");
    EXPECT_FALSE(scene.store.frame("img")->deeplink());
    EXPECT_EQ(scene.reported(), Kind::frameScreenRecipeChanged);
}

TEST(WorkspaceStoreOperations, PictureUpdatesWriteFiveEntriesAndUndoRestoresSixFieldsOnly) {
    Scene scene;
    scene.store.updateFrameImage("img", "data:image/png;base64,NEW", {1170, 2532}, fixedTime(), "Simulator");
    const FrameModel updated = *scene.store.frame("img");
    EXPECT_EQ(updated.extras.at("imgUrl"), JSONValue("data:image/png;base64,NEW"));
    EXPECT_EQ(updated.extras.at("natW"), JSONValue(1170));
    EXPECT_EQ(updated.extras.at("natH"), JSONValue(2532));
    EXPECT_EQ(updated.extras.at("imageUpdatedBy"), JSONValue("Simulator"));
    EXPECT_EQ(updated.extras.at("imageUpdatedAt"), JSONValue("2025-01-31T09:05:00Z"));
    EXPECT_FALSE(updated.filePath);
    // Calling it again with the same picture reports again.
    scene.store.updateFrameImage("img", "data:image/png;base64,NEW", {1170, 2532}, fixedTime(), "Simulator");
    EXPECT_EQ(scene.delegate.mutations.size(), 2u);
    const WorkspaceMutation first = scene.delegate.mutations[0];
    scene.store.renameFrame("img", "Renamed meanwhile");
    scene.store.reverse(first);
    const FrameModel restored = *scene.store.frame("img");
    EXPECT_EQ(restored.extras.at("imgUrl"), JSONValue("data:image/png;base64,AAAA"));
    EXPECT_EQ(restored.extras.at("natW"), JSONValue(10));
    for (const char* key : {"natH", "imageUpdatedBy", "imageUpdatedAt"}) EXPECT_EQ(restored.extras.count(key), 0u) << key;
    EXPECT_EQ(restored.filePath, "/tmp/a.png");
    EXPECT_EQ(restored.label, "Renamed meanwhile");
}

TEST(WorkspaceStoreOperations, UndoingARecipeEditOnAFrameThatBecameLiveDoesNothing) {
    Scene scene;
    scene.store.setFrameScreenRecipe("img", "Flow", std::nullopt);
    const WorkspaceMutation edit = scene.delegate.mutations[0];
    FrameModel live = *scene.store.frame("img");
    scene.store.deleteFrame("img");
    live.isImage = false;
    scene.store.createFrame(live);
    const std::string before = scene.text();
    scene.store.reverse(edit);
    EXPECT_EQ(scene.text(), before);
}

TEST(WorkspaceStoreOperations, LinksMayRunBetweenTheSameFramesInTheOtherDirectionOrOnOtherSides) {
    Scene scene;
    EXPECT_TRUE(scene.store.createLink({.id = "back", .fromId = "b", .toId = "a"}));
    EXPECT_TRUE(scene.store.createLink({.id = "low", .fromId = "a", .fromSide = LinkSide::bottom, .toId = "b"}));
    scene.store.setLinkBends("l1", std::vector<double>{10, 20});
    EXPECT_EQ(scene.store.link("l1")->bends(), (std::vector<double>{10, 20}));
    scene.store.setLinkBends("l1", std::nullopt);
    EXPECT_FALSE(scene.store.link("l1")->bends());
}

TEST(WorkspaceStoreOperations, AViewportWithOneMoreExtraIsAChange) {
    Scene scene;
    ViewportModel viewport = ViewportModel::identity();
    viewport.extras["grid"] = JSONValue(true);
    scene.store.setViewport(viewport);
    EXPECT_EQ(scene.reported(), Kind::viewportChanged);
    scene.store.setViewport({.scale = 40, .panX = 0, .panY = 0});  // any positive scale is stored
    EXPECT_EQ(scene.store.viewport().scale, 40);
}

// ---------------------------------------------------------------------------------------------
// Comments

TEST(WorkspaceStoreOperations, CommentNumbersAndPartialUpdates) {
    Scene scene;
    EXPECT_EQ(scene.store.nextAnnNum(), 4);
    EXPECT_TRUE(scene.store.createAnnotation(comment("c12", "a", 12)));
    EXPECT_EQ(scene.store.nextAnnNum(), 13);
    scene.store.updateAnnotation("c1", std::nullopt, "green", std::nullopt);
    const AnnotationModel updated = *scene.store.annotation("c1");
    EXPECT_EQ(updated.color, "green");
    EXPECT_EQ(updated.comment, "text");
    EXPECT_EQ(scene.delegate.mutations.back().as<WorkspaceMutation::AnnotationUpdated>()->previous.color, "blue");
    EXPECT_EQ(scene.store.allocateAnnotationNum(), 13);
    EXPECT_EQ(scene.store.nextAnnNum(), 14);
}

TEST(WorkspaceStoreOperations, TogglingACommentAnAgentResolvedRecordsTheUser) {
    Scene scene;
    scene.store.setAgentCommentStatuses({"c1"}, true, fixedTime() - std::chrono::hours(1));
    const JSONValue history = scene.store.annotation("c1")->extras.at("resolutionHistory");
    scene.delegate.mutations.clear();
    scene.store.toggleAnnotationResolved("c1");
    const AnnotationModel toggled = *scene.store.annotation("c1");
    EXPECT_FALSE(toggled.resolved);
    EXPECT_EQ(toggled.extras.at("resolvedBy"), JSONValue("you"));
    EXPECT_EQ(toggled.extras.at("resolvedAt"), JSONValue("2025-01-31T09:05:00Z"));
    EXPECT_EQ(toggled.extras.at("resolutionHistory"), history);
    const auto* change = scene.delegate.mutations.at(0).as<WorkspaceMutation::CommentStatusesChanged>();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->previous.at(0).extras.at("resolvedBy"), JSONValue("MCP agent"));
    EXPECT_EQ(change->previous.at(0).extras.at("resolvedAt"), JSONValue("2025-01-31T08:05:00Z"));
}

TEST(WorkspaceStoreOperations, AgentStatusesChangeOnlyCommentsInAnotherState) {
    Scene scene;
    scene.store.setAnnotationResolved("c2", true);
    scene.delegate.mutations.clear();
    scene.store.setAgentCommentStatuses({"zz", "c2", "c1"}, true, fixedTime());
    const auto* change = scene.delegate.mutations.at(0).as<WorkspaceMutation::CommentStatusesChanged>();
    ASSERT_EQ(change->previous.size(), 1u);
    EXPECT_EQ(change->previous[0].id, "c1");
    EXPECT_EQ(*scene.store.annotation("c1")->extras.at("resolutionHistory").write(),
              R"([{"actor":"MCP agent","at":"2025-01-31T09:05:00Z","resolved":true}])");
}

TEST(WorkspaceStoreOperations, HistoryKeepsTheNewestFiftyAndReplacesANonArray) {
    Scene scene;
    for (int i = 0; i < 60; ++i) {
        scene.store.setAgentCommentStatuses({"c1"}, i % 2 == 0, fixedTime() + std::chrono::seconds(i));
    }
    const JSONArray& history = *scene.store.annotation("c1")->extras.at("resolutionHistory").asArray();
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(*history.back().find("at"), JSONValue("2025-01-31T09:05:59Z"));
    EXPECT_EQ(*history.front().find("at"), JSONValue("2025-01-31T09:05:10Z"));

    Scene other;
    AnnotationModel odd = *other.store.annotation("c2");
    odd.extras["resolutionHistory"] = JSONValue("not a list");
    other.store.restoreCommentStatuses({odd});
    other.store.setAgentCommentStatuses({"c2"}, true, fixedTime());
    EXPECT_EQ(other.store.annotation("c2")->extras.at("resolutionHistory").asArray()->size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Sections and counters

TEST(WorkspaceStoreOperations, SectionsAreCreatedInStandardFormWithAGeneratedID) {
    Scene scene;
    const auto section = scene.store.createSection("Flow", {300, 0, -200, 100});
    ASSERT_TRUE(section);
    EXPECT_EQ(section->rect, (Rect{100, 0, 200, 100}));
    EXPECT_EQ(section->id, "s0000000A-0000-4000-8000-000000000002");
    EXPECT_EQ(section->id.size(), 37u);
    EXPECT_EQ(scene.delegate.mutations.at(0).undoActionName(), "Create Section");
    scene.store.setSectionRect(section->id, {0, 0, 0, 50}, "Resize Section");
    EXPECT_EQ(scene.store.section(section->id)->rect, (Rect{0, 0, 0, 50}));
}

TEST(WorkspaceStoreOperations, SectionReferencesMustBelongToTheSectionBySmallestMembership) {
    Scene scene;
    const std::string outer = scene.store.createSection("Outer", {-100, -100, 1000, 1000})->id;
    const std::string inner = scene.store.sections()[0].id;  // "Around a", smaller, holds a
    scene.delegate.mutations.clear();
    scene.store.setSectionReference(outer, "a");
    EXPECT_TRUE(scene.delegate.mutations.empty());
    scene.store.setSectionReference(outer, "b");
    EXPECT_EQ(scene.store.section(outer)->referenceFrameID, "b");
    EXPECT_EQ(scene.store.referenceFrame(*scene.store.section(outer))->id, "b");
    scene.store.moveFrame("b", {5000, 5000});
    EXPECT_FALSE(scene.store.referenceFrame(*scene.store.section(outer)));
    scene.store.setSectionReference(outer, std::nullopt);
    EXPECT_FALSE(scene.store.section(outer)->referenceFrameID);
    EXPECT_EQ(scene.store.frames(*scene.store.section(inner)).size(), 2u);  // a and img
}

TEST(WorkspaceStoreOperations, SectionTasksAreTrimmed) {
    Scene scene;
    const std::string id = scene.store.sections()[0].id;
    scene.store.setSectionTask(id, "  Check copy\n");
    EXPECT_EQ(scene.store.section(id)->task, "Check copy");
    scene.store.setSectionTask(id, "   ");
    EXPECT_EQ(scene.store.section(id)->task, "");
    EXPECT_EQ(scene.delegate.mutations.size(), 2u);
}

TEST(WorkspaceStoreOperations, ResetCountersRenumbersInListOrder) {
    WorkspaceStore store;
    auto payload = DocumentPayload::decode(
        R"({"version":2,"name":"P","frames":[{"id":"x","url":"u","num":3},{"id":"y","url":"u","num":1}],)"
        R"("annotations":[{"id":"n1","frameId":"x","num":1},{"id":"n2","frameId":"y","num":2}],"links":[],"canvas":null,"nextNum":4,"annNext":3})");
    store.apply(*payload);
    RecordingDelegate delegate;
    store.setDelegate(&delegate);
    store.resetCounters();
    EXPECT_EQ(store.frames()[0].num, 1);
    EXPECT_EQ(store.frames()[1].num, 2);
    EXPECT_EQ(store.nextFrameNum(), 3);
    EXPECT_EQ(store.nextAnnNum(), 3);
    ASSERT_EQ(delegate.mutations.size(), 1u);
    store.resetCounters();
    EXPECT_EQ(delegate.mutations.size(), 1u);
    EXPECT_EQ(store.allocateFrameNum(), 3);
    EXPECT_EQ(store.allocateFrameNum(), 4);
    EXPECT_EQ(store.nextFrameNum(), 5);
    EXPECT_EQ(delegate.mutations.size(), 1u);
    store.setDelegate(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Images and project map

TEST(WorkspaceStoreOperations, ImageInventoryAndReplacement) {
    Scene scene;
    AnnotationModel noElement = comment("c4", "a", 4);
    noElement.extras["element"] = JSONValue("data:image/png;base64,XX");
    scene.store.createAnnotation(noElement);
    scene.store.setFrameWebSource("a", "ws");
    FrameModel remote = frame("remote", 0, 0, 9);
    remote.extras["imgUrl"] = JSONValue("https://a.test/i.png");
    scene.store.createFrame(remote);
    const auto images = scene.store.imageDataURLsByUse();
    EXPECT_EQ(images.frames, (std::vector<std::string>{"data:image/png;base64,AAAA"}));
    EXPECT_EQ(images.comments, (std::vector<std::string>{"data:image/png;base64,BBBB"}));

    scene.delegate.mutations.clear();
    scene.store.replaceImages({{"data:image/png;base64,BBBB", "data:image/jpeg;base64,SMALL"}});
    const JSONValue element = scene.store.annotation("c3")->extras.at("element");
    EXPECT_EQ(element, JSONValue::object({{"selector", "h1"}, {"screenshot", "data:image/jpeg;base64,SMALL"}}));
    const auto* replaced = scene.delegate.mutations.at(0).as<WorkspaceMutation::ImagesReplaced>();
    EXPECT_EQ(replaced->previousAnnotations.size(), 4u);  // whole lists, untouched comments included
}

TEST(WorkspaceStoreOperations, ProjectMapIsStoredOnlyWhenItDiffers) {
    Scene scene;
    ProjectMapSnapshot map;
    map.id = "M";
    map.scannedAt = 5;
    scene.store.setProjectMap(map);
    EXPECT_EQ(scene.reported(), Kind::projectMapChanged);
    scene.store.setProjectMap(map);
    EXPECT_EQ(scene.delegate.mutations.size(), 1u);
    map.scannedAt = 6;
    scene.store.setProjectMap(map);
    EXPECT_EQ(scene.delegate.mutations.size(), 2u);
}
