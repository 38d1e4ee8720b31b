// The Library overlay in a real project window (View ▸ Library): it covers the canvas, lists
// the scanned project's components and variables in list views, filters them as the user types,
// rescans the folder when it opens, and gives the canvas back when Flow is chosen.

#include "window/DocumentWindowController.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/Sheets.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "devserver/VisibleRows.hpp"
#include "project/WebProjectScanner.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/overlay.h>

#include <fstream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// The parent directories come first because an output stream creates the file but not missing
// folders. The stream is a temporary that closes at the end of the statement, so the text is on
// disk before a scan can read it. Binary mode keeps the line ends exactly as written.
void put(const fs::path& root, const std::string& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
}

class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
    }
    // Runs before the fixture's members are destroyed, so the documents close while the
    // environment they were opened in still exists.
    void TearDown() override { test::closeAllDocuments(); }

    test::AppEnvironment env;
    // Members are initialised in the order of their declaration, so this must stay below env,
    // which it is made from.
    ScriptedSheets& sheets = env.useScriptedSheets();
};

TEST_F(LibraryWindowTest, TheOverlayListsTheScannedInventoryFiltersItAndGivesTheCanvasBack) {
    const fs::path site = env.projects().path() / "shop";
    // Two pages, two components and a style sheet with custom properties: enough for a search that
    // matches one component and for a list of variables that isn't empty.
    put(site, "app/page.tsx", "import { Nav } from '../components/Nav'\nexport default function Home() { return <Nav/> }\n");
    put(site, "app/about/page.tsx", "export default function About() { return <main>About</main> }\n");
    put(site, "components/Nav.tsx", "export function Nav() { return <nav><a href=\"/about\">About</a></nav> }\n");
    put(site, "components/Card.tsx", "export function Card() { return <div className=\"card\"/> }\n");
    put(site, "app/globals.css", ":root { --brand: #0a84ff; --font-size: 14px; --gap: 8px; --accent: #F0C }\n");

    const auto file = test::writeProject(env.projects().path(), "Library.vantora",
                                         test::payload({test::webFrame("a", "https://a.test", 0, 0, 400, 300)}));
    auto opened = test::openProjectWindow(file);
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    // The stored map lacks the newest file: the rescan on opening finds it.
    ProjectMapSnapshot map = WebProjectScanner::scan(site);
    // Counted before one entry is removed below, so it is the number the list must show again
    // after the rescan. The check for at least two leaves the stored map with one or more entries.
    const std::size_t components = map.components.size();
    ASSERT_GE(components, 2u);
    map.components.pop_back();
    opened.document->workspace().setProjectMap(map);

    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(library.isPresented());
    EXPECT_FALSE(controller.canvasHost().dock().get_visible());
    // The rescan is applied from the main loop, after the call that shows the overlay has
    // returned. Without this wait the list could still show the stored map, one component short.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.rescansApplied() == 1; }));
    EXPECT_EQ(library.shownComponents().size(), components);
    EXPECT_EQ(std::string(library.status().get_text()),
              std::to_string(components) + " components found in this project. Live previews are optional.");
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), test::renderOutputDir() / "library-components.png"));

    // The component is spelled Nav, so a match here also shows that the search ignores case.
    library.componentSearch().set_text("NAV");
    EXPECT_EQ(library.shownComponents().size(), 1u);
    // This text stays in the field on purpose. The variables below must still be listed in spite
    // of it, and the reopening at the end expects to find it again.
    library.componentSearch().set_text("nothing like this");
    EXPECT_TRUE(library.shownComponents().empty());
    EXPECT_EQ(library.componentEmptyText(), "No matching components found.");

    library.variablesSegment().set_active(true);
    EXPECT_FALSE(library.components().get_visible());
    EXPECT_TRUE(library.variables().get_visible());
    // The expected number is read from the document's map after the rescan, so the status line is
    // compared with the map now stored and not with the one set above.
    EXPECT_EQ(std::string(library.status().get_text()),
              std::to_string(opened.document->workspace().projectMap()->tokens.size()) +
                  " visual variables and explicit values found in this project.");
    EXPECT_FALSE(library.shownTokens().empty());
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), test::renderOutputDir() / "library-variables.png"));

    // The controller keeps the same library object when the overlay goes away, which is why the
    // reference taken earlier is used again after the reopening.
    controller.showFlow();
    EXPECT_FALSE(library.isPresented());
    EXPECT_TRUE(controller.canvasHost().dock().get_visible());
    // Reopening keeps the search text and starts on Components.
    controller.showComponentCatalogue();
    EXPECT_TRUE(library.isPresented());
    // Variables was selected when the overlay closed, so the choice of list is reset on opening
    // while the search text is kept.
    EXPECT_FALSE(library.variablesSelected());
    EXPECT_EQ(std::string(library.componentSearch().get_text()), "nothing like this");
    EXPECT_EQ(library.componentEmptyText(), "No matching components found.");
    library.close();
    library.close();  // harmless again
}

TEST_F(LibraryWindowTest, AThousandComponentsMakeAScreenfulOfRowsThatFollowTheScrolling) {
    const auto file = test::writeProject(env.projects().path(), "Big.vantora", test::payload({}));
    auto opened = test::openProjectWindow(file);
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    ProjectMapSnapshot map;
    map.name = "Big";
    map.rootPath = (env.projects().path() / "missing").string();  // nothing to rescan
    // The names run from Part1000 to Part1999, each with four digits, and share one path. A search
    // for part1999 can therefore match just the last entry, which is row 999.
    for (int i = 0; i < 1000; ++i) map.components.push_back({"Part" + std::to_string(1000 + i), "src/Part.tsx", i + 1, {}});
    opened.document->workspace().setProjectMap(map);
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    VisibleRows& rows = library.componentRows();
    EXPECT_EQ(rows.count(), 1000u);
    // The list counts a thousand entries but builds row widgets for the part in view. Row 999 is
    // far below it, so rowAt gives null there, while row 0 has a widget.
    EXPECT_LT(rows.rowsMade(), 40u);
    ASSERT_TRUE(rows.rowAt(0));
    EXPECT_FALSE(rows.rowAt(999));
    // The list is as tall as if each row existed, so the scroll bar covers the whole length. With
    // a pitch of 60, for example, the height would be 59988.
    EXPECT_EQ(rows.get_height(), 1000 * rows.pitch() - 12);

    auto adjustment = library.components().get_vadjustment();
    // The largest value an adjustment can take is its upper bound less one page, so this scrolls
    // to the very end.
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    ASSERT_TRUE(rows.rowAt(999));
    EXPECT_FALSE(rows.rowAt(0));
    // The jump passes over nearly a thousand rows, and the bound still holds afterwards: the rows
    // in between don't add up.
    EXPECT_LT(rows.rowsMade(), 40u);
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), test::renderOutputDir() / "library-scrolled.png"));

    // A search binds the rows in view again: the first row now shows the one match.
    library.componentSearch().set_text("part1999");
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    EXPECT_EQ(rows.count(), 1u);
    ASSERT_TRUE(rows.rowAt(0));
    // A row widget can exist and still be hidden through its child visibility, so finding it is
    // not enough.
    EXPECT_TRUE(rows.rowAt(0)->get_child_visible());
    library.close();
}

// Collects GTK's warnings while it lives; everything else goes on to the default writer.
struct WarningsSeen {
    std::vector<std::string> texts;
    WarningsSeen() {
        // The writer gets this object's address and keeps it, so the object must neither move nor
        // be destroyed while anything may still log.
        g_log_set_writer_func(
            [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
                // The level is a set of bits that can carry other flags too, so it is tested with
                // a mask and not compared for equality.
                if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
                    for (gsize i = 0; i < count; ++i) {
                        // A structured log entry is an array of keyed fields. A negative length
                        // marks a value that ends with a null character, and just those can be
                        // read as a C string.
                        if (std::string(fields[i].key) == "MESSAGE" && fields[i].length < 0)
                            static_cast<WarningsSeen*>(data)->texts.emplace_back(static_cast<const char*>(fields[i].value));
                    }
                }
                // Collected messages are handed on as well, so gathering them takes nothing away
                // from the normal log.
                return g_log_writer_default(level, fields, count, nullptr);
            },
            this, nullptr);
    }
};

// The overlay on a bare canvas in a window shorter than the height the list assumes before its
// first allocation: the scroller sets its page size after allocating the list, which then only
// hides rows; the list is never drawn without a current allocation.
TEST_F(LibraryWindowTest, TheListIsNeverDrawnWithoutAnAllocationWhenThePageTurnsOutShorter) {
    static WarningsSeen seen;  // the writer can be set once per process
    // Stands in for the project window as the library's host. It hands out the overlay to cover,
    // and has no other content to hide when the library covers it.
    struct Host : LibraryHost {
        Gtk::Overlay* overlay = nullptr;
        Gtk::Overlay* libraryCanvas() override { return overlay; }
        void setLibraryCovering(bool) override {}
    } host;
    Gtk::Window window;
    window.set_default_size(1000, 700);
    Gtk::Overlay canvas;
    window.set_child(canvas);
    window.present();
    // The window is shown and painted before the library is presented, so the list meets a window
    // that already has its real size.
    ASSERT_TRUE(test::waitForRepaint(window));
    host.overlay = &canvas;
    auto document = std::make_shared<VantoraDocument>();
    ProjectMapSnapshot map;
    map.rootPath = (env.projects().path() / "missing").string();
    for (int i = 0; i < 500; ++i) map.components.push_back({"Part" + std::to_string(i), "src/Part.tsx", i + 1, {}});
    document->workspace().setProjectMap(map);
    {
        // The inner block destroys the controller before the window closes and before the host it
        // points to goes out of scope.
        ComponentCatalogueController library(nullptr, document, &host);
        library.present();
        ASSERT_TRUE(test::waitForRepaint(window));
        // The page size changes after the first allocation, so a second repaint is awaited to
        // include the frame drawn with the new size.
        ASSERT_TRUE(test::waitForRepaint(window));
        EXPECT_TRUE(library.componentRows().rowAt(0));
        EXPECT_LT(library.componentRows().rowsMade(), 25u);
        library.close();
    }
    window.close();
    // Checked after the library and the window have closed, so messages from the teardown count
    // too. Warnings with other texts are ignored.
    for (const auto& text : seen.texts) EXPECT_EQ(text.find("without a current allocation"), std::string::npos) << text;
}

TEST_F(LibraryWindowTest, WithoutAProjectMapTheListsSayHowToImportOne) {
    const auto file = test::writeProject(env.projects().path(), "Empty.vantora", test::payload({}));
    auto opened = test::openProjectWindow(file);
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    EXPECT_EQ(std::string(library.status().get_text()),
              "Import a web project with + \u2192 Project to see its components and variables.");
    EXPECT_EQ(library.componentEmptyText(), "Import a project with + \u2192 Project.");
    EXPECT_EQ(library.variableEmptyText(), "Import a project with + \u2192 Project.");
    library.variablesSegment().set_active(true);
    EXPECT_EQ(std::string(library.status().get_text()), "0 visual variables and explicit values found in this project.");
    // That no rescan happens can't be waited for as an event, so the main loop gets time in which
    // a started one could arrive.
    test::runMainLoopFor(std::chrono::milliseconds(100));
    EXPECT_EQ(library.rescansApplied(), 0);
}

} // namespace
