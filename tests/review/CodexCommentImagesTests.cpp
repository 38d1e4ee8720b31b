// The screenshots sent with a comment fix: limits, redrawing and every refusal.
#include "model/JSONValue.hpp"
#include "review/CodexCommentImages.hpp"
#include "agents/OrvexCodexClient.hpp"
#include "model/AgentProvider.hpp"
#include "model/StrictBase64.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace vantora {
namespace {

std::string encoded(int width, int height, const char* type) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

FrameModel imageFrame(std::string id, std::string label, std::optional<JSONValue> image) {
    FrameModel frame;
    frame.id = std::move(id);
    frame.label = std::move(label);
    frame.isImage = true;
    if (image) frame.extras["imgUrl"] = *image;
    return frame;
}

std::string dataURL(int width, int height, const char* type = "png") {
    return StrictBase64::encode(encoded(width, height, type), std::string("data:image/") + type + ";base64,");
}

std::pair<int, int> sizeOf(const std::string& url) {
    auto bytes = StrictBase64::decode(url.substr(url.find(',') + 1)).value_or("");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    std::pair<int, int> out = pixbuf ? std::pair(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)) : std::pair(0, 0);
    g_object_unref(loader);
    return out;
}

struct Result {
    std::map<std::string, std::string> images;
    std::string error;
};

Result make(const std::vector<FrameModel>& frames) {
    Result out;
    bool done = false;
    spawn(CodexCommentImages::make(frames), [&](std::optional<std::map<std::string, std::string>> value, std::exception_ptr failure) {
        if (value) out.images = std::move(*value);
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                out.error = error.what();
            }
        }
        done = true;
    });
    EXPECT_TRUE(test::runMainLoopUntil([&] { return done; }, std::chrono::seconds(60)));
    return out;
}

class CommentImagesTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults::setStandardForTesting(Defaults::inMemory()); }
    void TearDown() override { Defaults::setStandardForTesting(nullptr); }
};

TEST_F(CommentImagesTest, PicturesAreRedrawnToAtMost1600OnTheLongerSide) {
    const std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> sizes = {
        {{3200, 1000}, {1600, 500}}, {{800, 600}, {800, 600}}, {{4000, 1}, {1600, 1}}, {{1000, 3200}, {500, 1600}}};
    for (const auto& [given, expected] : sizes) {
        auto result = make({imageFrame("F1", "Shot", dataURL(given.first, given.second))});
        ASSERT_EQ(result.error, "");
        ASSERT_EQ(result.images.count("F1"), 1u);
        EXPECT_EQ(result.images["F1"].rfind("data:image/png;base64,", 0), 0u);
        EXPECT_EQ(sizeOf(result.images["F1"]), expected) << given.first << "x" << given.second;
    }
    // A JPEG comes back as a PNG; two frames with one id: the later wins; none gives none.
    auto result = make({imageFrame("A", "a", dataURL(10, 10, "jpeg")), imageFrame("A", "b", dataURL(20, 10))});
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.images.size(), 1u);
    EXPECT_EQ(sizeOf(result.images["A"]), std::pair(20, 10));
    EXPECT_TRUE(make({}).images.empty());
}

TEST_F(CommentImagesTest, EveryUnreadablePictureFailsTheWholeCallNamingItsFrame) {
    const std::string png = dataURL(8, 8);
    const std::vector<std::optional<JSONValue>> unreadable = {
        std::nullopt,
        JSONValue(12.0),
        JSONValue("https://example.test/a.png"),
        JSONValue("data:image/png;base64"),
        JSONValue(png.substr(0, 40) + "\n" + png.substr(40)),
        JSONValue("data:image/png;base64," + StrictBase64::encode("not a picture")),
    };
    for (const auto& image : unreadable) {
        auto result = make({imageFrame("ok", "Fine", png), imageFrame("bad", "Home page", image)});
        EXPECT_EQ(result.error, "Could not read screenshot \u201CHome page\u201D. Reimport the image and try again.");
        EXPECT_TRUE(result.images.empty());
    }
    std::vector<FrameModel> six(6, imageFrame("x", "x", png));
    EXPECT_EQ(make(six).error,
              "Fix with Codex can inspect up to 5 screenshot frames at once. Resolve or export the other comments first.");
    AgentProvider::setCurrent(AgentProvider(AgentProvider::claude));
    EXPECT_EQ(make(six).error,
              "Fix with Claude can inspect up to 5 screenshot frames at once. Resolve or export the other comments first.");
}

TEST_F(CommentImagesTest, TheDataAddressLimitIsInclusive) {
    const JSONValue image(dataURL(300, 200));
    const auto exact = CodexCommentImages::redraw("L", &image, "Codex").size();
    EXPECT_NO_THROW(CodexCommentImages::redraw("L", &image, "Codex", exact));
    try {
        (void)CodexCommentImages::redraw("L", &image, "Codex", exact - 1);
        ADD_FAILURE();
    } catch (const OrvexFailure& error) {
        EXPECT_EQ(error.message(), "Screenshot \u201CL\u201D is too large for Codex.");
    }
}

} // namespace
} // namespace vantora
