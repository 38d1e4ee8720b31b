/*
 * Checks the table that maps each frame kind to its loader, toolbar, picture source and sidebar
 * entry, then the lookup that derives a kind from a frame record.
 */
#include "frames/FrameKindTraits.hpp"

#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"

#include <gtest/gtest.h>

#include <string_view>

using namespace vantora;

TEST(FrameKindTraits, PagesLoadInAWebViewAndPicturesShowTheRecordsPicture) {
    struct Row {
        FrameKind kind;
        FrameLoader loader;
        FrameToolbar toolbar;
        FramePicture picture;
        std::string_view symbol;
        std::string_view text;
    };
    // The four picture kinds expect identical values, so only the kind check in the loop can tell
    // a wrong entry among them; the two page kinds differ just in symbol and text.
    const Row rows[] = {
        {FrameKind::webPage, FrameLoader::webPage, FrameToolbar::page, FramePicture::none, "globe", "Web"},
        {FrameKind::repositoryPage, FrameLoader::webPage, FrameToolbar::page, FramePicture::none,
         "chevron.left.forwardslash.chevron.right", "GitHub"},
        {FrameKind::image, FrameLoader::picture, FrameToolbar::picture, FramePicture::storedDataURL, "photo", "Image"},
        {FrameKind::pdfPage, FrameLoader::picture, FrameToolbar::picture, FramePicture::storedDataURL, "photo", "Image"},
        {FrameKind::deviceCapture, FrameLoader::picture, FrameToolbar::picture, FramePicture::storedDataURL, "photo",
         "Image"},
        {FrameKind::snapshot, FrameLoader::picture, FrameToolbar::picture, FramePicture::storedDataURL, "photo", "Image"},
    };
    for (const Row& row : rows) {
        const FrameKindTraits& traits = FrameKindTraits::of(row.kind);
        // Names the row by its enum number in a failure message, since the expectations below
        // don't stop the loop.
        SCOPED_TRACE(static_cast<int>(row.kind));
        EXPECT_EQ(traits.kind, row.kind);
        EXPECT_EQ(traits.loader, row.loader);
        EXPECT_EQ(traits.toolbar, row.toolbar);
        EXPECT_EQ(traits.picture, row.picture);
        EXPECT_EQ(traits.sidebarSymbol, row.symbol);
        EXPECT_EQ(traits.sidebarText, row.text);
    }
}

TEST(FrameKindTraits, AFrameIsLookedUpByTheKindItsRecordGives) {
    FrameModel frame{.id = "f", .url = "vt-github://owner/repo"};
    EXPECT_EQ(FrameKindTraits::of(frame).kind, FrameKind::repositoryPage);
    // The vt-github address stays in place, so the second lookup shows that the picture fields
    // outrank it.
    frame.isImage = true;
    // An empty object is enough: the kind can't depend on the entry's contents.
    frame.extras["pdfPage"] = JSONValue::object({});
    EXPECT_EQ(FrameKindTraits::of(frame).kind, FrameKind::pdfPage);
}
