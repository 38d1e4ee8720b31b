// A picture card's level of detail follows the zoom both ways: zooming in brings a finer level,
// zooming out never shows the picture coarser than the pixels it covers, and the finer level is
// given back only once the zoom has rested, for a coarser one that still covers what is shown.
// A photo stored turned, with an EXIF orientation, is shown upright at the level its upright
// size needs.

#include "canvas/CanvasHost.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "model/DocumentPayload.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WebScript.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>
#include <tuple>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

constexpr int photoW = 2000, photoH = 1500;
constexpr guint32 leftColour = 0xd04020ff, rightColour = 0x2060c0ff;

// The big-endian EXIF block of one orientation tag, as a JPEG APP1 segment.
std::string exifSegment(int orientation) {
    const auto u16 = [](int v) { return std::string{static_cast<char>(v >> 8 & 0xff), static_cast<char>(v & 0xff)}; };
    const std::string body = std::string("Exif\0\0MM\0*\0\0\0\x08", 14) + u16(1) +         // header, IFD0 at 8, one entry
                             u16(0x0112) + u16(3) + std::string("\0\0\0\x01", 4) + u16(orientation) + u16(0) +  // SHORT × 1
                             std::string(4, '\0');                                                // no next IFD
    return "\xff\xe1" + u16(static_cast<int>(body.size()) + 2) + body;
}

// A photo of `width` × `height` whose left half and right half have colours of their own, as
// a JPEG data address, stored with the EXIF `orientation` (1: none).
std::string twoToneJPEG(int width = photoW, int height = photoH, int orientation = 1) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    GdkPixbuf* left = gdk_pixbuf_new_subpixbuf(pixbuf, 0, 0, width / 2, height);
    GdkPixbuf* right = gdk_pixbuf_new_subpixbuf(pixbuf, width / 2, 0, width / 2, height);
    gdk_pixbuf_fill(left, leftColour);
    gdk_pixbuf_fill(right, rightColour);
    g_object_unref(left);
    g_object_unref(right);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr));
    g_object_unref(pixbuf);
    std::string bytes(buffer, size);
    g_free(buffer);
    if (orientation != 1) bytes.insert(2, exifSegment(orientation));  // right after the start-of-image marker
    return "data:image/jpeg;base64," + StrictBase64::encode(bytes);
}

class PictureLevelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        if (!withPages) env.cardsWithoutPages();
        preferences = Defaults::inMemory();
    }
    // A project of one photo frame of `size` points showing `dataURL` (`natural` pixels as
    // shown), its canvas at `scale` in a window; returns once the picture is drawn.
    void open(const std::string& dataURL, Size natural, Size size, double scale) {
        document = std::make_shared<VantoraDocument>();
        DocumentPayload payload;
        payload.name = "Levels";
        FrameModel frame{.id = "photo", .url = "image://photo", .label = "Photo", .x = 0, .y = 0, .w = size.width, .h = size.height, .num = 1};
        frame.isImage = true;
        frame.extras["imgUrl"] = JSONValue(dataURL);
        frame.extras["natW"] = JSONValue(natural.width);
        frame.extras["natH"] = JSONValue(natural.height);
        payload.frames.push_back(frame.jsonValue());
        payload.canvas = viewportAt(scale).jsonValue();
        payload.nextNum = 2;

        canvas = std::make_unique<CanvasHost>(document, *preferences);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1200, 800);
        window->set_child(*canvas);
        window->present();
        // A later project in the same test finds the virtual clock installed: what is due runs.
        const auto due = [&] {
            if (clock) clock->runDue();
        };
        ASSERT_TRUE(test::runMainLoopUntil([&] { return due(), window->get_mapped() && canvas->get_width() > 0; }));
        document->workspace().apply(payload);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return due(), frames().pictureShown("photo") && frames().pictureDecodesPending() == 0; }, 60s));
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            due();  // the fade starts on the clock
            return frames().card("photo")->get_opacity() >= 1.0;
        }, 20s)) << "faded in";
        // From here on the release's rest runs on a clock the test moves.
        clock = &env.useVirtualClock();
    }
    void TearDown() override {
        if (window) window->unset_child();
        canvas.reset();
        window.reset();
        document.reset();
        test::drainMainLoop();
    }

    static ViewportModel viewportAt(double scale) {
        ViewportModel viewport;
        viewport.scale = scale;
        viewport.panX = 20;
        viewport.panY = 20;
        return viewport;
    }
    FrameManager& frames() { return canvas->bridge().frameManager(); }
    FramePictureView& picture() { return frames().card("photo")->container().picture(); }
    int textureWidth() { return picture().texture() ? gdk_texture_get_width(picture().texture()) : 0; }
    // Zooms, and waits until the picture was drawn at the new size.
    void zoomTo(double scale) {
        document->workspace().setViewport(viewportAt(scale));
        // The page area: the card (2 points wider than the page) scaled, less its border.
        const double expected = ((document->workspace().frame("photo")->w + 2) * scale - 2) * picture().get_scale_factor();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return std::abs(picture().shownPixels().width - expected) <= 2; }, 20s))
            << "laid out at " << scale << ": " << picture().shownPixels().width << " x " << picture().shownPixels().height
            << ", view " << picture().get_width() << " x " << picture().get_height() << ", card "
            << frames().card("photo")->visualRect().width << ", page area " << frames().card("photo")->cardLayout().pageArea.width;
        ASSERT_TRUE(test::waitForRepaint(*window));
    }
    // Waits until no decode is under way and the picture holds a texture `width` wide.
    ::testing::AssertionResult settlesAt(int width) {
        if (test::runMainLoopUntil([&] { return frames().pictureDecodesPending() == 0 && textureWidth() == width; }, 60s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "texture " << textureWidth() << " wide, " << frames().pictureDecodesPending()
                                             << " decodes pending; expected " << width;
    }

    test::AppEnvironment env;
    bool withPages = false;  // cards get real web views (the picture's image page, when asked for)
    VirtualClock* clock = nullptr;
    std::unique_ptr<Defaults> preferences;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
};

} // namespace

TEST_F(PictureLevelsTest, ZoomingOutNeverShowsThePictureCoarserAndGivesTheFinerLevelBackOnceTheZoomRests) {
    ASSERT_NO_FATAL_FAILURE(open(twoToneJPEG(), {photoW, photoH}, {400, 300}, 0.5));
    if (picture().get_scale_factor() != 1) GTEST_SKIP() << "the level sizes below are for a scale factor of 1";
    // At 0.5 the 400-point card shows 200 pixels: an eighth of the photo (250 wide) covers them.
    ASSERT_TRUE(settlesAt(250));

    // Zoomed in to 2 (the page area 802 × 635 pixels), half the photo.
    zoomTo(2.0);
    ASSERT_TRUE(settlesAt(1000));
    GdkTexture* fine = picture().texture();

    // A zoom out by less than a level keeps it: 641 × 501 pixels still need the half.
    zoomTo(1.6);
    clock->advance(std::chrono::seconds(FrameManager::pictureReleaseSeconds + 1));
    test::runMainLoopFor(100ms);
    EXPECT_EQ(picture().texture(), fine);
    EXPECT_EQ(frames().pictureDecodesPending(), 0u);

    // Out and in again before the zoom rests: nothing is decoded, the same picture stays.
    zoomTo(0.5);
    clock->advance(std::chrono::seconds(FrameManager::pictureReleaseSeconds) - 500ms);
    zoomTo(2.0);
    clock->advance(std::chrono::seconds(FrameManager::pictureReleaseSeconds + 1));
    test::runMainLoopFor(100ms);
    EXPECT_EQ(picture().texture(), fine) << "zoomed back in before the rest";
    EXPECT_EQ(frames().pictureDecodesPending(), 0u);

    // Zoomed out for good: the fine picture is drawn (scaled down) until the zoom has rested...
    zoomTo(0.3);
    clock->advance(std::chrono::seconds(FrameManager::pictureReleaseSeconds) - 500ms);
    test::runMainLoopFor(100ms);
    EXPECT_EQ(picture().texture(), fine);
    EXPECT_EQ(frames().pictureDecodesPending(), 0u);
    // ...then a coarser level replaces it, never below the pixels shown (119) nor the smallest level.
    clock->advance(1s);
    ASSERT_TRUE(settlesAt(250));
    EXPECT_GE(textureWidth(), picture().shownPixels().width);
    EXPECT_TRUE(picture().coveredBy({250, 188}));

    // It still looks right: each half in its own colour.
    const auto file = test::renderOutputDir() / "picture-levels-zoomed-out.png";
    ASSERT_TRUE(test::renderWidgetToPng(*canvas, file));
    for (const auto& [fx, colour] : {std::pair{0.25, leftColour}, std::pair{0.75, rightColour}}) {
        graphene_point_t from = GRAPHENE_POINT_INIT(static_cast<float>(picture().get_width() * fx),
                                                    static_cast<float>(picture().get_height() * 0.5)),
                         to;
        ASSERT_TRUE(gtk_widget_compute_point(picture().gobj(), GTK_WIDGET(canvas->gobj()), &from, &to));
        const test::Pixel pixel = test::pixelAt(file, static_cast<int>(to.x), static_cast<int>(to.y));
        EXPECT_NEAR(pixel.r, static_cast<int>(colour >> 24 & 0xff), 12) << fx;
        EXPECT_NEAR(pixel.g, static_cast<int>(colour >> 16 & 0xff), 12) << fx;
        EXPECT_NEAR(pixel.b, static_cast<int>(colour >> 8 & 0xff), 12) << fx;
    }

    // And zooming in again brings the finer level back.
    zoomTo(2.0);
    ASSERT_TRUE(settlesAt(1000));
}

TEST_F(PictureLevelsTest, ACoarserLevelThatNoLongerCoversThePictureIsNotShown) {
    ASSERT_NO_FATAL_FAILURE(open(twoToneJPEG(), {photoW, photoH}, {400, 300}, 0.5));
    if (picture().get_scale_factor() != 1) GTEST_SKIP() << "the level sizes below are for a scale factor of 1";
    ASSERT_TRUE(settlesAt(250));
    zoomTo(2.0);
    ASSERT_TRUE(settlesAt(1000));
    // The rest passes while zoomed out, and the user zooms in again before the coarser level
    // has come back from its worker: the finer picture stays on screen.
    zoomTo(0.5);
    clock->advance(std::chrono::seconds(FrameManager::pictureReleaseSeconds + 1));
    document->workspace().setViewport(viewportAt(2.0));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frames().pictureDecodesPending() == 0; }, 60s));
    ASSERT_TRUE(test::waitForRepaint(*window));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::abs(picture().shownPixels().width - 802) <= 2; }, 20s));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frames().pictureDecodesPending() == 0 && textureWidth() >= 1000; }, 60s))
        << "the picture ends fine again (the coarse level dropped, or a finer one decoded)";
    // Whichever way it went, no coarser level stayed: the picture covers what is shown.
    EXPECT_GE(textureWidth(), picture().shownPixels().width - 1);
}

// Stored 800 × 400 with red on the left and blue on the right; each orientation shows it turned
// (and its frame, made from the upright size, is 200 × 400 or 400 × 200).
TEST_F(PictureLevelsTest, APhotoStoredTurnedIsShownUprightAtTheLevelItsUprightSizeNeeds) {
    struct Case {
        int orientation;
        Size shown;              // the upright size
        double fx1, fy1, fx2, fy2;  // where red, then blue, lie in the picture (fractions)
    };
    const Case cases[] = {
        {1, {800, 400}, 0.25, 0.5, 0.75, 0.5},  // as stored
        {3, {800, 400}, 0.75, 0.5, 0.25, 0.5},  // half a turn: red on the right
        {6, {400, 800}, 0.5, 0.25, 0.5, 0.75},  // a quarter clockwise: the left edge goes to the top
        {8, {400, 800}, 0.5, 0.75, 0.5, 0.25},  // a quarter anticlockwise: the left edge goes to the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        if (window) window->unset_child();
        canvas.reset();
        window.reset();
        const Size frameSize{c.shown.width / 2, c.shown.height / 2};
        ASSERT_NO_FATAL_FAILURE(open(twoToneJPEG(800, 400, c.orientation), c.shown, frameSize, 1.0));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return std::abs(picture().shownPixels().width - frameSize.width * picture().get_scale_factor()) <= 2; }, 20s));
        EXPECT_EQ(picture().pictureSize(), c.shown);
        // Half the picture covers the page area shown at 1:1 (a quarter would, were it not turned).
        GdkTexture* texture = picture().texture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(gdk_texture_get_width(texture) * c.shown.height, gdk_texture_get_height(texture) * c.shown.width) << "upright";
        EXPECT_GE(gdk_texture_get_width(texture), picture().shownPixels().width - 1);
        EXPECT_GE(gdk_texture_get_height(texture), picture().shownPixels().height - 1);

        const auto file = test::renderOutputDir() / ("picture-orientation-" + std::to_string(c.orientation) + ".png");
        ASSERT_TRUE(test::renderWidgetToPng(*canvas, file));
        for (const auto& [fx, fy, colour] : {std::tuple{c.fx1, c.fy1, leftColour}, std::tuple{c.fx2, c.fy2, rightColour}}) {
            graphene_point_t from = GRAPHENE_POINT_INIT(static_cast<float>(picture().get_width() * fx),
                                                        static_cast<float>(picture().get_height() * fy)),
                             to;
            ASSERT_TRUE(gtk_widget_compute_point(picture().gobj(), GTK_WIDGET(canvas->gobj()), &from, &to));
            const test::Pixel pixel = test::pixelAt(file, static_cast<int>(to.x), static_cast<int>(to.y));
            EXPECT_NEAR(pixel.r, static_cast<int>(colour >> 24 & 0xff), 12) << fx << "," << fy;
            EXPECT_NEAR(pixel.g, static_cast<int>(colour >> 16 & 0xff), 12) << fx << "," << fy;
            EXPECT_NEAR(pixel.b, static_cast<int>(colour >> 8 & 0xff), 12) << fx << "," << fy;
        }
    }
}

// The image page, which lies over the card's own picture while a comment needs it, shows a photo
// stored turned upright as well, at the size the card draws it.
class PictureOrientationPageTest : public PictureLevelsTest {
protected:
    PictureOrientationPageTest() { withPages = true; }
};

TEST_F(PictureOrientationPageTest, TheImagePageShowsATurnedPhotoAsTheCardDoes) {
    ASSERT_NO_FATAL_FAILURE(open(twoToneJPEG(800, 400, 6), {400, 800}, {200, 400}, 1.0));
    EXPECT_EQ(picture().pictureSize(), (Size{400, 800}));
    WebKitWebView* page = frames().webView("photo");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return test::evaluateScript(page, "document.images.length && document.images[0].complete ? document.images[0].naturalWidth + 'x' + "
                                          "document.images[0].naturalHeight : ''") != "";
    }, 30s));
    EXPECT_EQ(test::evaluateScript(page, "document.images[0].naturalWidth + 'x' + document.images[0].naturalHeight"), "400x800");
}
