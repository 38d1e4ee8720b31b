// The canvas's gestures with real pointer and key events (the X server's test extension, on an X
// server of this test's own), through the project window's monitors: dragging and resizing
// cards, snapping, selection by click, Shift-click and marquee, Escape, panning with the space
// bar and the hand tool, zooming with Ctrl+wheel, a pinch and the keys, undo and redo.

#include "window/DocumentWindowController.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "frames/FrameCardView.hpp"
#include "model/ProjectStorage.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;
namespace fs = std::filesystem;

namespace {

class CanvasInputRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        input = std::make_unique<test::XInput>();
        ASSERT_TRUE(input->ok()) << "the X test extension is needed";
        env.cardsWithoutPages();
        env.useAppTheme();
        DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
        VantoraDocument::setWindowControllerFactory([](VantoraDocument& document) -> std::shared_ptr<ProjectWindowControllerBase> {
            return std::make_shared<DocumentWindowController>(document);
        });
    }
    void TearDown() override {
        writes.reset();
        for (const auto& document : std::vector(DocumentController::shared().documents())) document->close();
        test::drainMainLoop();
    }

    // Opens a project with these frames and viewport and waits until its canvas takes input.
    void open(const std::vector<FrameModel>& frames, const ViewportModel& viewport = {}) {
        const fs::path file = test::writeProject(tmp.path(), "Gestures.vantora", test::payload(frames, {}, {}, "Gestures", viewport));
        std::shared_ptr<Document> opened;
        DocumentController::shared().openDocument(file, true, [&](std::shared_ptr<Document> d, bool, std::optional<DocumentError>) {
            opened = d;
        });
        document = std::dynamic_pointer_cast<VantoraDocument>(opened);
        ASSERT_TRUE(document);
        controller = &dynamic_cast<DocumentWindowController&>(*document->windowControllers().at(0));
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            return controller->window().get_mapped() && canvas().get_width() > 0 &&
                   canvas().bridge().frameManager().cardCount() == frames.size();
        }));
        input->focusWindow(controller->window());
        ASSERT_TRUE(test::runMainLoopUntil([&] { return controller->window().is_active(); }));
        writes.emplace(store().observe([this] { ++writeCount; }));
        writeCount = 0;
    }
    CanvasHost& canvas() { return controller->canvasHost(); }
    WorkspaceStore& store() { return document->workspace(); }
    FrameCardView& card(const std::string& id) { return *canvas().bridge().frameManager().card(id); }
    FrameModel frame(const std::string& id) { return *store().frame(id); }
    // Drags with the button held from a point of `widget` by (dx, dy) window points, in steps.
    void drag(Gtk::Widget& widget, double x, double y, double dx, double dy, int steps = 5) {
        input->moveTo(widget, x, y);
        input->press();
        for (int i = 1; i <= steps; ++i) input->moveTo(widget, x + dx * i / steps, y + dy * i / steps);
    }

    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
    std::unique_ptr<test::XInput> input;
    std::shared_ptr<VantoraDocument> document;
    DocumentWindowController* controller = nullptr;
    std::optional<WorkspaceStore::Subscription> writes;
    int writeCount = 0;
};

ViewportModel viewportAt(double scale, double panX, double panY) {
    ViewportModel viewport;
    viewport.scale = scale;
    viewport.panX = panX;
    viewport.panY = panY;
    return viewport;
}

} // namespace

TEST_F(CanvasInputRoutingTest, DraggingACardMovesItsFrameOnceAtReleaseAsOneUndoStep) {
    open({webFrame("a", "https://a.test", 100, 100, 400, 300)}, viewportAt(0.5, 40, 40));
    EXPECT_EQ(controller->canvasEventMonitorCount(), 8u);
    Gtk::Widget& header = card("a").header();
    const double x = header.get_width() / 2.0, y = header.get_height() / 2.0;
    // Dragging the header by (100, 40) window points at scale 0.5 moves the frame by (200, 80).
    // The header moves along with the card, so the pointer goes to absolute window points.
    input->moveTo(header, x, y);
    double wx = 0, wy = 0;
    ASSERT_TRUE(header.translate_coordinates(controller->window(), x, y, wx, wy));
    input->press();
    for (int i = 1; i <= 5; ++i) {
        input->moveTo(controller->window(), wx + 100.0 * i / 5, wy + 40.0 * i / 5);
    }
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().frameDragState().has_value(); }));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return canvas().gesturePreviewRefreshCount() > 0; }))
        << "the card follows the pointer before release";
    EXPECT_EQ(writeCount, 0) << "nothing is written while the drag runs";
    EXPECT_EQ(frame("a").x, 100);
    EXPECT_NEAR(card("a").visualRect().x, 40 + 0.5 * 300, 1) << "the card shows the live position";

    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").x != 100; }));
    EXPECT_NEAR(frame("a").x, 300, 0.01);
    EXPECT_NEAR(frame("a").y, 180, 0.01);
    EXPECT_EQ(writeCount, 1) << "one store change at release";
    EXPECT_FALSE(canvas().frameDragState());
    EXPECT_EQ(document->undoManager().undoActionName(), "Move Frames");
    EXPECT_EQ(document->undoManager().undoCount(), 1u);

    input->key(XK_z, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").x == 100; }));
    EXPECT_EQ(frame("a").y, 100);
    input->key(XK_z, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::abs(frame("a").x - 300) < 0.01; }));
    EXPECT_NEAR(frame("a").y, 180, 0.01);
}
