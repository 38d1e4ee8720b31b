// The shared look: palette values, the style sheet built from them, the dark theme on windows,
// glass panels and their container, and the symbol table with the icons we ship.

#include "look/VTDesign.hpp"
#include "look/VTGlassEffectContainerView.hpp"
#include "look/VTGlassEffectView.hpp"
#include "look/VTTheme.hpp"
#include "platform/ui/Symbols.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gdkmm/rgba.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/grid.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

using namespace vantora;

namespace {

// The expected values are the same decimal literals as in the palette, with no arithmetic between,
// so they are compared as doubles and not with a loose tolerance.
void expectColor(const VTColor& color, double r, double g, double b, double a) {
    EXPECT_DOUBLE_EQ(color.red, r);
    EXPECT_DOUBLE_EQ(color.green, g);
    EXPECT_DOUBLE_EQ(color.blue, b);
    EXPECT_DOUBLE_EQ(color.alpha, a);
}

// Presents a window holding `content` at the given size and waits until it is drawn.
void presentWindow(Gtk::Window& window, Gtk::Widget& content, int width, int height) {
    window.set_default_size(width, height);
    window.set_child(content);
    window.present();
    // Being mapped isn't enough, as a widget can still have a width of 0 before its first layout.
    // The repaint that follows makes sure there is something to render. A failed ASSERT here
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped() && content.get_width() > 0; }));
    ASSERT_TRUE(test::waitForRepaint(window));
}

} // namespace

TEST(LookPalette, HoldsTheThirteenColoursOfTheDesign) {
    expectColor(VTDesign::bg, 0.047, 0.047, 0.047, 1);
    expectColor(VTDesign::bg2, 0.086, 0.086, 0.086, 1);
    expectColor(VTDesign::bg3, 0.122, 0.122, 0.122, 1);
    expectColor(VTDesign::bg4, 0.157, 0.157, 0.157, 1);
    expectColor(VTDesign::accent, 0.996, 0.388, 0.216, 1);
    // The three accent entries share one colour and differ in alpha only: 1, 0.15 for the
    // background and 0.35 for the border. The two border colours are white in the same way, at
    // 0.07 and 0.13.
    expectColor(VTDesign::accentBg, 0.996, 0.388, 0.216, 0.15);
    expectColor(VTDesign::accentBdr, 0.996, 0.388, 0.216, 0.35);
    expectColor(VTDesign::text, 0.886, 0.886, 0.886, 1);
    expectColor(VTDesign::text2, 0.533, 0.533, 0.533, 1);
    expectColor(VTDesign::text3, 0.45, 0.45, 0.45, 1);
    expectColor(VTDesign::border, 1, 1, 1, 0.07);
    expectColor(VTDesign::border2, 1, 1, 1, 0.13);
    expectColor(VTDesign::danger, 0.95, 0.36, 0.36, 1);

    // The set drops repeated names, so a size of 13 means thirteen different names. The first and
    // last entries pin the ends of the order.
    std::set<std::string_view> names;
    for (const auto& entry : VTDesign::palette()) names.insert(entry.name);
    EXPECT_EQ(names.size(), 13u);
    EXPECT_EQ(VTDesign::palette().front().name, "bg");
    EXPECT_EQ(VTDesign::palette().back().name, "danger");
}

TEST(LookPalette, CssFormsReadBackAsTheSameColours) {
    for (const auto& [name, color] : VTDesign::palette()) {
        // Sends each colour through its CSS text and back through GTK's own parser. The small
        // tolerance is for the decimal text and for the parser's float channels. The style sheet
        // must define the colour with exactly the same text, so the two forms can't drift apart.
        Gdk::RGBA parsed;
        ASSERT_TRUE(parsed.set(color.css())) << name << ": " << color.css();
        EXPECT_NEAR(parsed.get_red(), color.red, 1e-4) << name;
        EXPECT_NEAR(parsed.get_green(), color.green, 1e-4) << name;
        EXPECT_NEAR(parsed.get_blue(), color.blue, 1e-4) << name;
        EXPECT_NEAR(parsed.get_alpha(), color.alpha, 1e-4) << name;
        EXPECT_NE(VTDesign::css().find("@define-color " + VTDesign::cssColorName(name) + " " + color.css() + ";"),
                  std::string::npos)
            << name;
    }
}

TEST(LookTheme, StyleSheetLoadsWithoutErrors) {
    VANTORA_REQUIRE_DISPLAY();
    auto provider = Gtk::CssProvider::create();
    std::string errors;
    // Parsing errors are reported through this signal while load_from_data runs, not by its
    // return, so the handler must be connected first. The collected text names the place of each
    // error, and comparing it with "" prints all of them on failure. The provider is never added
    // to a display, so no other test is affected.
    provider->signal_parsing_error().connect(
        [&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
            errors += section->to_string() + ": " + error.what() + "\n";
        });
    provider->load_from_data(VTDesign::css());
    EXPECT_EQ(errors, "");
}

TEST(LookTheme, EnforcingTheApplicationTurnsOnTheDarkVariantAndMarksEveryWindow) {
    VANTORA_REQUIRE_DISPLAY();
    auto settings = Gtk::Settings::get_default();
    // The settings object is shared by the whole process, and an earlier test may have switched
    // the dark variant on already. Turning it off first makes the later check prove that
    // enforceApplication did it.
    settings->property_gtk_application_prefer_dark_theme() = false;

    // Both windows exist before the call and neither is presented, so windows that are not on
    // screen have to be found too. The one without a child covers the case where there is no
    // content to mark.
    Gtk::Window plain;  // no content widget
    Gtk::Window withContent;
    Gtk::Label content("content");
    withContent.set_child(content);

    VTTheme::enforceApplication();
    EXPECT_TRUE(settings->property_gtk_application_prefer_dark_theme().get_value());
    EXPECT_TRUE(VTTheme::isInstalled());
    EXPECT_TRUE(plain.has_css_class(VTTheme::dark));
    EXPECT_TRUE(withContent.has_css_class(VTTheme::dark));
    EXPECT_TRUE(content.has_css_class(VTTheme::dark));

    // Calling it again is harmless.
    VTTheme::enforceApplication();
    EXPECT_TRUE(VTTheme::isInstalled());
}

TEST(LookTheme, ApplyingToOneWindowMarksItAndItsContentOnly) {
    VANTORA_REQUIRE_DISPLAY();
    Gtk::Window window;
    Gtk::Window other;
    VTTheme::apply(window);
    EXPECT_TRUE(window.has_css_class(VTTheme::dark));
    EXPECT_FALSE(other.has_css_class(VTTheme::dark));

    Gtk::Box box;
    // Adding a child to a marked window is followed by a second apply here, which must reach the
    // new content. The first apply had only the window itself to mark.
    window.set_child(box);
    VTTheme::apply(window);
    EXPECT_TRUE(box.has_css_class(VTTheme::dark));
}

TEST(LookGlass, StartsWithTheFallbackSurfaceAndNoContent) {
    VANTORA_REQUIRE_DISPLAY();
    VTGlassEffectView glass;
    EXPECT_EQ(glass.cornerRadius(), 0);
    EXPECT_FALSE(glass.tintColor().has_value());
    EXPECT_EQ(glass.contentView(), nullptr);
    // The view and its surface each report a fill. Both are compared with the same value, so a new
    // panel must already have passed its default on to the surface that paints it.
    EXPECT_EQ(glass.surfaceFill(), VTDesign::bg2.withAlpha(0.96));
    EXPECT_EQ(glass.surface().fill(), VTDesign::bg2.withAlpha(0.96));
    EXPECT_EQ(VTGlassSurface::edgeColor, VTDesign::border2);
    EXPECT_EQ(VTGlassSurface::edgeWidth, 1.0);
    EXPECT_TRUE(glass.has_css_class(VTTheme::dark));
}

// Each check reads the surface, not the view's own property, and no main loop runs in between. A
// setter that only stored its value for the next layout would fail here.
TEST(LookGlass, TintAndRadiusReapplyTheSurfaceAtOnce) {
    VANTORA_REQUIRE_DISPLAY();
    VTGlassEffectView glass;
    glass.setTintColor(VTDesign::accent);
    EXPECT_EQ(glass.surface().fill(), VTDesign::accent);
    glass.setCornerRadius(25);
    EXPECT_EQ(glass.surface().cornerRadius(), 25);
    // Taking the tint away must bring back the default fill and not keep the last colour.
    glass.setTintColor(std::nullopt);
    EXPECT_EQ(glass.surface().fill(), VTGlassEffectView::defaultFill);
    // NaN is no usable radius and compares unequal even to itself, so it must not be stored. The
    // radius of 25 set before stays.
    glass.setCornerRadius(std::nan(""));  // ignored
    EXPECT_EQ(glass.cornerRadius(), 25);
}

// The labels belong to the test, not to the panel, so the panel must let go of the old one when it
// gets a new one. The parent pointer shows this: it is null once a label has left the tree.
TEST(LookGlass, SettingContentTwiceLeavesOnlyTheSecondAndNoneEmptiesThePanel) {
    VANTORA_REQUIRE_DISPLAY();
    VTGlassEffectView glass;
    Gtk::Label first("first");
    Gtk::Label second("second");
    glass.setContentView(&first);
    EXPECT_NE(first.get_parent(), nullptr);
    glass.setContentView(&second);
    EXPECT_EQ(first.get_parent(), nullptr);
    ASSERT_NE(second.get_parent(), nullptr);
    // There are two levels: the content's parent is the surface, and the surface's parent is the
    // panel. Code that walks up from the content has to allow for the layer between.
    EXPECT_EQ(second.get_parent()->get_parent(), &glass);  // content sits on the surface
    EXPECT_EQ(glass.contentView(), &second);
    glass.setContentView(nullptr);
    EXPECT_EQ(second.get_parent(), nullptr);
    EXPECT_EQ(glass.contentView(), nullptr);
    EXPECT_EQ(glass.surface().content(), nullptr);
}

TEST(LookGlass, PanelTakesItsContentsSizeAndPaintsFillAndEdge) {
    VANTORA_REQUIRE_DISPLAY();
    Gtk::Window window;
    window.set_name("glassWindow");
    Gtk::Box background(Gtk::Orientation::VERTICAL);
    background.add_css_class("vt-bg");
    VTTheme::enforceApplication();

    VTGlassEffectView glass;
    glass.setCornerRadius(12);
    Gtk::Box content;
    content.set_size_request(120, 40);
    glass.setContentView(&content);
    // Without centring, the box would stretch the panel to the 200 px of the window, and its width
    // would say nothing about the content. Centred, it must come out at the content's 120 × 40.
    glass.set_halign(Gtk::Align::CENTER);
    glass.set_valign(Gtk::Align::CENTER);
    background.append(glass);
    background.set_vexpand(true);

    presentWindow(window, background, 200, 100);
    EXPECT_EQ(glass.get_width(), 120);
    EXPECT_EQ(glass.get_height(), 40);

    const auto file = test::renderOutputDir() / "glass-panel.png";
    ASSERT_TRUE(test::renderWidgetToPng(glass, file));
    // Inside: bg2 at 0.96 alpha (nothing behind it in the render, so the alpha stays).
    auto inside = test::pixelAt(file, 60, 20);
    // The point (60, 20) is the middle of the 120 × 40 panel. 0.086 × 255 is about 22 and 0.96 ×
    // 255 about 245; the allowance of 2 is for rounding in rendering and in the PNG.
    EXPECT_NEAR(inside.r, std::lround(0.086 * 255), 2);
    EXPECT_NEAR(inside.a, std::lround(0.96 * 255), 2);
    // The very corner lies outside the rounded surface.
    EXPECT_EQ(test::pixelAt(file, 0, 0).a, 0);
    // The middle of the top edge is the 1 px border2 line drawn over the fill.
    auto edge = test::pixelAt(file, 60, 0);
    // White at 0.13 over a fill of about 22 gives roughly 52, so the edge is clearly brighter than
    // the inside. Only the order is checked, as the exact value depends on how the line is
    // blended.
    EXPECT_GT(edge.r, inside.r);
    window.close();
}

TEST(LookGlass, ContainerSpacingChangesNothingVisible) {
    VANTORA_REQUIRE_DISPLAY();
    Gtk::Window window;
    VTGlassEffectContainerView container;
    Gtk::Box row(Gtk::Orientation::HORIZONTAL, 6);
    VTGlassEffectView left, right;
    Gtk::Box leftContent, rightContent;
    leftContent.set_size_request(50, 50);
    rightContent.set_size_request(106, 50);
    left.setContentView(&leftContent);
    right.setContentView(&rightContent);
    left.setCornerRadius(25);
    right.setCornerRadius(25);
    row.append(left);
    row.append(right);
    container.setContentView(&row);
    // Aligned to the start so that the window's 300 × 100 doesn't stretch the container. Its size
    // is then that of its content: 50 + 6 + 106 = 162 wide and 50 high.
    container.set_halign(Gtk::Align::START);
    container.set_valign(Gtk::Align::START);
    EXPECT_EQ(container.spacing(), 0);

    presentWindow(window, container, 300, 100);
    EXPECT_EQ(container.get_width(), 50 + 6 + 106);
    EXPECT_EQ(container.get_height(), 50);
    double rightX = 0, rightY = 0;
    // Notes where the right panel starts within the container. Comparing this after the spacing
    // has changed catches a shift that the total width alone might hide.
    ASSERT_TRUE(right.translate_coordinates(container, 0, 0, rightX, rightY));

    // 20 differs from the row's own gap of 6, so if the container used its spacing for layout, the
    // width or the position would change. The value must be stored and a repaint must follow, but
    // the geometry stays the same.
    container.setSpacing(20);
    ASSERT_TRUE(test::waitForRepaint(container)) << "laid out again";
    EXPECT_EQ(container.spacing(), 20);
    EXPECT_EQ(container.get_width(), 162);
    double movedX = 0, movedY = 0;
    ASSERT_TRUE(right.translate_coordinates(container, 0, 0, movedX, movedY));
    EXPECT_EQ(movedX, rightX);

    // Replacing the content removes the old row from the tree.
    Gtk::Box other;
    container.setContentView(&other);
    EXPECT_EQ(row.get_parent(), nullptr);
    window.close();
}

// ---------------------------------------------------------------------------------------------
// Symbols

TEST(LookSymbols, TableIsSortedUniqueAndCoversTheSymbolsTheViewsUse) {
    auto table = Symbols::table();
    // The strict "less than" checks two things at once: a wrong order fails, and so does a
    // repeated symbol, which would compare equal. Starting at 1 keeps the look back inside the
    // table.
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].symbol, table[i].symbol);

    const char* used[] = {
        "trash", "plus", "minus.magnifyingglass", "plus.magnifyingglass", "arrow.up.left.and.arrow.down.right",
        "cursorarrow", "hand.raised", "plus.bubble", "align.horizontal.left", "align.horizontal.center",
        "align.horizontal.right", "align.vertical.top", "align.vertical.center", "align.vertical.bottom",
        "distribute.horizontal.center", "distribute.vertical.center", "square.grid.2x2", "square.dashed",
        "arrow.triangle.2.circlepath", "arrow.clockwise", "bubble.left.and.bubble.right", "gearshape",
        "chevron.backward", "camera", "globe", "iphone", "dot.radiowaves.left.and.right",
        "point.topleft.down.to.point.bottomright.curvepath", "desktopcomputer", "lock", "lock.open",
        "arrow.down.right", "photo", "chevron.left.forwardslash.chevron.right", "chevron.right", "chevron.down",
        "play.fill", "stop.fill", "pencil", "safari", "server.rack", "ellipsis", "link",
    };
    for (const char* symbol : used) EXPECT_TRUE(Symbols::iconName(symbol).has_value()) << symbol;
    // Unknown and empty names must give no value, so that callers can tell a missing symbol from a
    // usable icon name.
    EXPECT_FALSE(Symbols::iconName("no.such.symbol").has_value());
    EXPECT_FALSE(Symbols::iconName("").has_value());
}

TEST(LookSymbols, EveryShippedIconHasItsFileAndNoFileIsStray) {
    auto folder = Symbols::shippedIconsDirectory();
    ASSERT_TRUE(folder.has_value());
    std::set<std::string> expected;
    for (const auto& entry : Symbols::table()) {
        // Entries that are not shipped have no file in this folder, so they are skipped here;
        // whether the theme has them is checked by the next test.
        if (!entry.shipped) continue;
        const std::string file = std::string(entry.iconName) + ".svg";
        // A set, because two symbols may share one icon and the file is then expected only once.
        expected.insert(file);
        EXPECT_TRUE(std::filesystem::is_regular_file(*folder / file)) << file;
        const std::string svg = test::readFile(*folder / file);
        // Symbolic icons are recoloured through their fills; a stroke would not take the tint.
        EXPECT_EQ(svg.find("stroke"), std::string::npos) << file;
    }
    // The other direction: each file in the folder must belong to a shipped entry. Removing an
    // entry from the table therefore means removing its icon too, unless another entry still uses
    // it.
    for (const auto& item : std::filesystem::directory_iterator(*folder)) {
        EXPECT_TRUE(expected.count(item.path().filename().string())) << "stray icon " << item.path();
    }
}

TEST(LookSymbols, EverySymbolResolvesToAnIconOfTheTheme) {
    VANTORA_REQUIRE_DISPLAY();
    auto display = Gdk::Display::get_default();
    for (const auto& entry : Symbols::table()) {
        EXPECT_TRUE(Symbols::isAvailable(entry.symbol, display)) << entry.symbol << " -> " << entry.iconName;
        auto paintable = Symbols::lookup(entry.symbol, 16, 1, display);
        // ASSERT and not EXPECT, because the next line follows the pointer. The icon must also be
        // symbolic, or it would keep its own colours and ignore the text colour of the place where
        // it is shown.
        ASSERT_TRUE(paintable) << entry.symbol;
        EXPECT_TRUE(paintable->is_symbolic()) << entry.symbol;
    }
    EXPECT_FALSE(Symbols::lookup("no.such.symbol", 16, 1, display));
}

TEST(LookSymbols, AnUnknownNameLeavesTheImageEmpty) {
    VANTORA_REQUIRE_DISPLAY();
    Gtk::Image image;
    // A real icon is set first, so that the empty state at the end proves that the unknown name
    // cleared the image. On an image that had never been set, the last check would pass without
    // any clearing.
    EXPECT_TRUE(Symbols::setImage(image, "trash", 18));
    EXPECT_EQ(image.get_icon_name(), "user-trash-symbolic");
    EXPECT_EQ(image.get_pixel_size(), 18);
    EXPECT_FALSE(Symbols::setImage(image, "no.such.symbol", 18));
    EXPECT_EQ(image.get_storage_type(), Gtk::Image::Type::EMPTY);
}

TEST(LookSymbols, RenderTheIconSheetOnGlassPills) {
    VANTORA_REQUIRE_DISPLAY();
    VTTheme::enforceApplication();
    Gtk::Window window;
    VTTheme::apply(window);
    Gtk::Box page(Gtk::Orientation::VERTICAL, 10);
    page.add_css_class("vt-bg");
    page.set_margin(0);
    Gtk::Box rows(Gtk::Orientation::VERTICAL, 8);
    rows.set_margin(16);
    page.append(rows);

    VTGlassEffectContainerView container;
    Gtk::Box pills(Gtk::Orientation::HORIZONTAL, 6);
    container.setContentView(&pills);
    rows.append(container);

    // The table's symbols, eight to a pill.
    auto table = Symbols::table();
    // These vectors own the widgets, while the boxes and panels only refer to them. Holding them
    // through unique_ptr keeps each address fixed when a vector grows, so widgets already in the
    // tree stay where GTK expects them.
    std::vector<std::unique_ptr<VTGlassEffectView>> glasses;
    std::vector<std::unique_ptr<Gtk::Box>> boxes;
    std::vector<std::unique_ptr<Gtk::Image>> images;
    std::vector<std::unique_ptr<Gtk::Box>> lines;
    Gtk::Box* line = nullptr;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // A new pill starts at every 8th symbol and a new line at every 24th, so a line holds
        // three pills. As 24 is a multiple of 8, the inner test belongs inside the outer one. At i
        // = 0 both hold, so `line` is set before its first use; at i = 32 a pill starts on the
        // current line, since 32 % 24 is 8.
        if (i % 8 == 0) {
            if (i % 24 == 0) {
                lines.push_back(std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6));
                line = lines.back().get();
                rows.append(*line);
            }
            glasses.push_back(std::make_unique<VTGlassEffectView>());
            glasses.back()->setCornerRadius(20);
            boxes.push_back(std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6));
            boxes.back()->set_margin_start(10);
            boxes.back()->set_margin_end(10);
            boxes.back()->set_margin_top(10);
            boxes.back()->set_margin_bottom(10);
            glasses.back()->setContentView(boxes.back().get());
            line->append(*glasses.back());
        }
        images.push_back(std::make_unique<Gtk::Image>());
        Symbols::setImage(*images.back(), table[i].symbol, 18);
        // Every fifth symbol, at 0, 5, 10 and so on, gets the brighter text colour, so the picture
        // shows both shades on the glass.
        images.back()->add_css_class(i % 5 == 0 ? "vt-text" : "vt-text2");
        images.back()->set_tooltip_text(std::string(table[i].symbol));
        boxes.back()->append(*images.back());
    }
    Gtk::Label caption("accent tint");
    VTGlassEffectView accentPill;
    accentPill.setCornerRadius(20);
    accentPill.setTintColor(VTDesign::accent);
    Gtk::Box accentContent;
    Gtk::Image plus;
    Symbols::setImage(plus, "plus", 18);
    plus.set_margin(14);
    accentContent.append(plus);
    accentPill.setContentView(&accentContent);
    accentPill.set_halign(Gtk::Align::START);
    pills.append(accentPill);

    presentWindow(window, page, 760, 260);
    const auto file = test::renderOutputDir() / "symbols-on-glass.png";
    ASSERT_TRUE(test::renderWidgetToPng(page, file));
    // Only a rough check that the file has real content. The picture is there to be looked at, and
    // no pixels are compared.
    EXPECT_TRUE(std::filesystem::file_size(file) > 1000);
    window.close();
}

TEST(LookSymbols, RenderEverySymbolLargeWithItsName) {
    VANTORA_REQUIRE_DISPLAY();
    VTTheme::enforceApplication();
    Gtk::Window window;
    VTTheme::apply(window);
    // The widgets here are managed, so each is freed with its parent and the test needs no vectors
    // to keep them alive, unlike the pill sheet above.
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->add_css_class("vt-bg");
    grid->set_row_spacing(6);
    grid->set_column_spacing(14);
    int index = 0;
    for (const auto& entry : Symbols::table()) {
        auto* cell = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* image = Gtk::make_managed<Gtk::Image>();
        Symbols::setImage(*image, entry.symbol, 32);
        // In the picture the shipped icons are brighter than those taken from the theme, so the
        // two sources can be told apart.
        image->add_css_class(entry.shipped ? "vt-text" : "vt-text2");
        auto* name = Gtk::make_managed<Gtk::Label>(std::string(entry.symbol));
        name->add_css_class("vt-text3");
        name->set_xalign(0);
        // Symbol names can be long. Limiting the label and shortening it in the middle keeps the
        // columns narrow and leaves both ends of the name readable, which are the parts that tell
        // similar names apart.
        name->set_max_width_chars(26);
        name->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        cell->append(*image);
        cell->append(*name);
        // Fills three columns row by row: index 7 goes to column 1 (7 % 3) in row 2 (7 / 3).
        grid->attach(*cell, index % 3, index / 3);
        ++index;
    }
    grid->set_margin(0);
    presentWindow(window, *grid, 900, 600);
    ASSERT_TRUE(test::renderWidgetToPng(*grid, test::renderOutputDir() / "symbols-sheet.png"));
    window.close();
}
