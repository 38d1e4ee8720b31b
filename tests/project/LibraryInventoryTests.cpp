/*
 * Checks the rules that turn scanned components and CSS variables into searchable text, row and
 * status wording, and colour swatches. Plain values go in and come out, so no window is needed.
 * Searching takes two steps: a match text is made for each component, then the filter returns the
 * indexes of the texts that contain the query, which lead back to the components in their stored
 * order.
 */
#include "project/LibraryInventory.hpp"

#include <gtest/gtest.h>

namespace vantora {
namespace {

namespace I = LibraryInventory;

// The line number is fixed at 3 because no expected text here depends on it.
ProjectComponent component(std::string name, std::string source, std::vector<std::string> pages = {}) {
    ProjectComponent c;
    c.name = std::move(name);
    c.source = std::move(source);
    c.line = 3;
    c.pages = std::move(pages);
    return c;
}

TEST(LibraryInventory, ComponentSearchJoinsNameSourceAndPagesAndKeepsStoredOrder) {
    const std::vector<ProjectComponent> components{
        component("PrimaryButton", "src/primary.tsx"), component("Card", "src/Card.tsx"),
        component("Icon", "src/button.tsx"), component("Hero", "src/hero.tsx", {"/buttons"}),
        component("Ünïcode", "src/u.tsx", {"/a", "/b"})};
    const auto texts = I::componentMatchTexts(components);
    // Name and source are joined without a separator, in lower case, and the pages follow with a
    // space between them.
    EXPECT_EQ(texts[4], "ünïcodesrc/u.tsx/a /b");
    // Index 0 matches by its name, 2 by its source file and 3 by the page /buttons.
    EXPECT_EQ(I::filter(texts, "button"), (std::vector<std::size_t>{0, 2, 3}));
    // This query spans the end of the name and the start of the source, so it would stop matching
    // if a separator were put between them.
    EXPECT_EQ(I::filter(texts, "cardsrc"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(I::filter(texts, "BUTTON"), (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(I::filter(texts, "ÜNÏ"), (std::vector<std::size_t>{4}));
    EXPECT_EQ(I::filter(texts, ""), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(I::filter(texts, " card"), (std::vector<std::size_t>{}));  // not trimmed
    EXPECT_EQ(I::filter(texts, "/a /b"), (std::vector<std::size_t>{4}));

    EXPECT_EQ(I::emptyComponentsText(false, ""), "Import a project with + \u2192 Project.");
    EXPECT_EQ(I::emptyComponentsText(true, ""), "No component candidates were found in this project.");
    EXPECT_EQ(I::emptyComponentsText(true, "x"), "No matching components found.");
    EXPECT_EQ(I::emptyVariablesText(true), "No matching CSS variables found in this project.");
    EXPECT_EQ(I::emptyVariablesText(false), "Import a project with + \u2192 Project.");

    ProjectToken token{"--Brand", "#FE6337", "styles/a.css", 7};
    EXPECT_EQ(I::tokenMatchText(token), "--brand#fe6337styles/a.css");
}

TEST(LibraryInventory, RowTextsAndStatus) {
    EXPECT_EQ(I::pageUsageText({}), "No page usage found");
    EXPECT_EQ(I::pageUsageText({"/a", "/b", "/c", "/d"}), "Used on /a, /b, /c, /d");
    // Four pages are written out and the rest become a count, so five pages give +1.
    EXPECT_EQ(I::pageUsageText({"/a", "/b", "/c", "/d", "/e"}), "Used on /a, /b, /c, /d +1");
    EXPECT_EQ(I::locationText("src/a.tsx", 12), "src/a.tsx:12");
    EXPECT_EQ(I::componentStatus(std::nullopt),
              "Import a web project with + \u2192 Project to see its components and variables.");
    ProjectMapSnapshot map;
    map.components = {component("A", "a"), component("B", "b")};
    map.tokens = {{"--x", "1px", "a.css", 1}};
    EXPECT_EQ(I::componentStatus(map), "2 components found in this project. Live previews are optional.");
    EXPECT_EQ(I::variablesStatus(map), "1 visual variables and explicit values found in this project.");
    EXPECT_EQ(I::variablesStatus(std::nullopt), "0 visual variables and explicit values found in this project.");
}

TEST(LibraryInventory, SwatchColours) {
    using RGB = std::array<double, 3>;
    EXPECT_EQ(I::color("#0F0"), (RGB{0, 1, 0}));
    EXPECT_EQ(I::color("  #FE6337 \n"), (RGB{0xFE / 255.0, 0x63 / 255.0, 0x37 / 255.0}));
    // In the short form each digit is doubled, so c becomes CC, or 204 / 255.
    EXPECT_EQ(I::color("#f0c"), (RGB{1, 0, 0xCC / 255.0}));
    // Only three or six hex digits make a colour. Forms with an alpha digit, CSS functions and
    // colour names give no value.
    for (const char* none : {"#0f0f", "#12345678", "#GGGGGG", "rgb(0, 0, 0)", "red", "", "#"})
        EXPECT_FALSE(I::color(none)) << none;
    EXPECT_EQ(I::swatchText({"--font-size", "12px", "a", 1}), "Aa");
    EXPECT_EQ(I::swatchText({"--Font-Weight", "700", "a", 1}), "{}");
}

} // namespace
} // namespace vantora
