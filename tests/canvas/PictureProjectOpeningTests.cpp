// A big project of photos coming into a shown canvas: the main loop keeps turning while the
// cards are made, shown and their pictures decoded, the pictures look right, and zooming in on
// a card brings its picture in finer detail.

#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasTest.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "model/DocumentPayload.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

constexpr int photoW = 2000, photoH = 1500;

// The colours of photo `i`: its left half and its right half.
struct PhotoColours {
    int left[3], right[3];
};
PhotoColours coloursOf(int i) {
    return {{(i * 53) % 200 + 40, (i * 97) % 200 + 40, (i * 31) % 200 + 40},
            {255 - ((i * 53) % 200 + 40), (i * 17) % 200 + 40, 255 - ((i * 31) % 200 + 40)}};
}

std::string photoDataURL(int i) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, photoW, photoH);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const PhotoColours colours = coloursOf(i);
    for (int y = 0; y < photoH; ++y) {
        for (int x = 0; x < photoW; ++x) {
            const int* c = x < photoW / 2 ? colours.left : colours.right;
            guchar* p = pixels + y * stride + x * 3;
            // A little texture so the photo is not one flat block.
            const int grain = ((x * 7 + y * 13) % 9) - 4;
            for (int k = 0; k < 3; ++k) p[k] = static_cast<guchar>(std::clamp(c[k] + grain, 0, 255));
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
    std::string bytes(buffer, size);
    g_free(buffer);
    return "data:image/jpeg;base64," + StrictBase64::encode(bytes);
}

class PictureProjectOpeningTest : public test::CanvasTest {};

TEST_F(PictureProjectOpeningTest, ManyLargePhotosComeInWithoutStallingTheMainLoopAndLookRight) {
    constexpr int count = 60, columns = 10;
    constexpr double cardW = 400, cardH = 300, gap = 40;
    DocumentPayload payload;
    payload.name = "Photos";
    for (int i = 0; i < count; ++i) {
        FrameModel frame{.id = "photo-" + std::to_string(i),
                         .url = "image://photo-" + std::to_string(i),
                         .label = "Photo " + std::to_string(i),
                         .x = (i % columns) * (cardW + gap),
                         .y = (i / columns) * (cardH + 35 + gap),
                         .w = cardW,
                         .h = cardH,
                         .num = i + 1};
        frame.isImage = true;
        frame.extras["imgUrl"] = JSONValue(photoDataURL(i));
        frame.extras["natW"] = JSONValue(photoW);
        frame.extras["natH"] = JSONValue(photoH);
        payload.frames.push_back(frame.jsonValue());
    }
    ViewportModel viewport;
    viewport.scale = 1160.0 / (columns * (cardW + gap));  // every card on screen
    viewport.panX = 20;
    viewport.panY = 20;
    payload.canvas = viewport.jsonValue();
    payload.nextNum = count + 1;

    canvas = std::make_unique<CanvasHost>(document, *preferences);
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1200, 800);
    window->set_child(*canvas);
    window->present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window->get_mapped() && canvas->get_width() > 0; }));
    ASSERT_TRUE(test::waitForRepaint(*window));  // the window's own first frame is not what is measured

    std::chrono::steady_clock::time_point started;
    // A heartbeat on the main loop: the longest gap between two beats is the longest stall.
    using Steady = std::chrono::steady_clock;
    auto last = Steady::now();
    Steady::duration longest{};
    bool beating = true;
    int beats = 0;
    std::function<void()> beat = [&] {
        ++beats;
        const auto now = Steady::now();
        longest = std::max(longest, now - last);
        if (now - last > 50ms && std::getenv("VANTORA_TRACE_GAPS"))
            std::printf("gap %lld ms ending %lld ms after the start\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()),
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count()));
        last = now;
        if (beating) Clock::current().schedule(1ms, beat);
    };
    Clock::current().schedule(1ms, beat);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return beats >= 2; })) << "the heartbeat runs";

    // The project comes in as an opened project's contents do: one store change.
    if (std::getenv("VANTORA_TRACE_GAPS")) {
        static Steady::time_point* origin = &started;
        for (const char* phase : {"layout", "paint", "after-paint"})
            g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj())), phase, G_CALLBACK(+[](GdkFrameClock*, gpointer name) {
                std::printf("  %s at %lld ms\n", static_cast<const char*>(name),
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - *origin).count()));
            }), const_cast<char*>(phase));
    }
    started = Steady::now();
    last = started;
    document->workspace().apply(payload);
    const auto applied = Steady::now() - started;
    FrameManager& frames = canvas->bridge().frameManager();
    const auto arrived = [&] {
        if (frames.cardCount() != static_cast<std::size_t>(count) || frames.cardsHeldBack() > 0) return false;
        for (int i = 0; i < count; ++i)
            if (!frames.pictureShown("photo-" + std::to_string(i))) return false;
        return frames.pictureDecodesPending() == 0;
    };
    ASSERT_TRUE(test::runMainLoopUntil(arrived, 120s));
    ASSERT_TRUE(test::waitForRepaint(*window));
    const auto allShown = Steady::now() - started;
    // The cards made last are still fading in.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        for (int i = 0; i < count; ++i)
            if (frames.isFadingIn("photo-" + std::to_string(i))) return false;
        return true;
    }, 30s));
    beating = false;
    test::drainMainLoop();  // the last beat

    const auto ms = [](auto d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
    std::printf("[ measure ] %d photos of %d x %d: the store change took %lld ms, every card shown and painted after %lld ms, "
                "longest main-loop stall %lld ms\n",
                count, photoW, photoH, ms(applied), ms(allShown), ms(longest));
    // About 100–300 ms on this machine under a load of 20 on 8 cores (software GL renders the
    // whole window each frame); the bound leaves room for a busier one. Before the image pages
    // were made on demand, the pictures decoded at the size they are shown and the cards shown a
    // few per frame, the store change alone held the main loop for seconds.
    EXPECT_LT(ms(longest), 1000) << "the cards come in a few at a time, the pictures are decoded off the main loop";

    // Each card holds its picture at about the size it is shown, not 2000 × 1500.
    for (int i = 0; i < count; ++i) {
        GdkTexture* texture = frames.card("photo-" + std::to_string(i))->container().picture().texture();
        ASSERT_NE(texture, nullptr);
        EXPECT_LE(gdk_texture_get_width(texture), photoW / 4) << i;
        EXPECT_EQ(frames.card("photo-" + std::to_string(i))->container().picture().pictureSize(), (Size{photoW, photoH}));
    }

    // The pictures look right: each half of a few cards in its own colours.
    const auto file = test::renderOutputDir() / "picture-project-opened.png";
    ASSERT_TRUE(test::renderWidgetToPng(*canvas, file));
    for (int i : {0, 9, 27, 59}) {
        SCOPED_TRACE(i);
        Gtk::Widget& picture = frames.card("photo-" + std::to_string(i))->container().picture();
        const PhotoColours colours = coloursOf(i);
        for (const auto& [fx, colour] : {std::pair{0.25, colours.left}, std::pair{0.75, colours.right}}) {
            graphene_point_t from = GRAPHENE_POINT_INIT(static_cast<float>(picture.get_width() * fx),
                                                        static_cast<float>(picture.get_height() * 0.5)),
                             to;
            ASSERT_TRUE(gtk_widget_compute_point(picture.gobj(), GTK_WIDGET(canvas->gobj()), &from, &to));
            const test::Pixel pixel = test::pixelAt(file, static_cast<int>(to.x), static_cast<int>(to.y));
            EXPECT_NEAR(pixel.r, colour[0], 12);
            EXPECT_NEAR(pixel.g, colour[1], 12);
            EXPECT_NEAR(pixel.b, colour[2], 12);
        }
    }

    // Zoomed in on the first photo, its picture comes again in finer detail.
    ViewportModel closer = document->workspace().viewport();
    closer.scale = 2.5;
    closer.panX = 0;
    closer.panY = 0;
    document->workspace().setViewport(closer);
    GdkTexture* coarse = frames.card("photo-0")->container().picture().texture();
    const int coarseWidth = gdk_texture_get_width(coarse);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        GdkTexture* now = frames.card("photo-0")->container().picture().texture();
        return now && gdk_texture_get_width(now) >= 1000 && frames.pictureDecodesPending() == 0;
    }, 60s)) << "at 2.5 × a 400-point card covers 1000 pixels; it had " << coarseWidth;
    EXPECT_TRUE(test::renderWidgetToPng(*canvas, test::renderOutputDir() / "picture-project-zoomed.png"));
}

} // namespace
