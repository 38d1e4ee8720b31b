// The add-frame dialog's Project tab in a real project window: a fixture project is scanned on
// a worker, its pages listed, chosen (with the status texts) and added as page frames with flow
// links in one undo step; the server address row checks the address and keeps it in the map.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "project/ProjectMapController.hpp"
#include "project/WebProjectScanner.hpp"
#include "sources/AddFrameModal.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& root, const std::string& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
}

class ProjectTabWindowTest : public test::ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        if (!ready()) return;
        openProject("Mapping", {});
        site = tmp.path() / "shop";
        put(site, "app/layout.tsx",
            "import Nav from '../components/Nav'\n"
            "export default function Root({children}) { return <html><Nav/>{children}</html> }\n");
        put(site, "app/page.tsx", "export default function Home() { return <main>Home</main> }\n");
        put(site, "app/about/page.tsx", "export default function About() { return <main>About</main> }\n");
        put(site, "app/blog/[slug]/page.tsx", "export default function Post() { return <article/> }\n");
        put(site, "components/Nav.tsx",
            "export function Nav() { return <nav><a href=\"/\">Home</a><a href=\"/about\">About</a>"
            "<a href=\"/blog/hello\">Post</a></nav> }\n");
        put(site, "app/globals.css", ":root { --brand: #0a84ff; --gap: 8px }\n");
    }

    ProjectMapController& openTab() {
        canvas().actions().activate("newFrame");
        AddFrameModal& modal = *canvas().addFrames().modal();
        modal.selectTab("project");
        return controller->projectMapController();
    }
    AddFrameModal& modal() { return *canvas().addFrames().modal(); }
    int rowOf(ProjectMapController& tab, const std::string& path) {
        const auto& routes = tab.workingMap()->routes;
        for (std::size_t i = 0; i < routes.size(); ++i) {
            if (routes[i].path == path) return static_cast<int>(i);
        }
        return -1;
    }

    fs::path site;
};

TEST_F(ProjectTabWindowTest, AScannedProjectsPagesBecomeFramesAndLinksInOneUndoStep) {
    ProjectMapController& tab = openTab();
    ASSERT_EQ(modal().currentPanel(), &tab);
    EXPECT_TRUE(tab.dropView().get_visible());
    EXPECT_FALSE(tab.search().get_visible());
    EXPECT_EQ(tab.status().get_text(), "Choose a web project to discover its pages and inventory.");
    EXPECT_FALSE(modal().confirmButton().get_sensitive());

    // Choosing the folder scans it on a worker; the window stays responsive meanwhile.
    sheets.scriptOpenPanel(std::vector<std::string>{site.string()});
    tab.chooseFolder();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.workingMap() && !tab.busy(); }));
    const ProjectMapSnapshot& map = *tab.workingMap();
    EXPECT_EQ(map.rootPath, fs::canonical(site).string());
    ASSERT_EQ(map.routes.size(), 3u);
    EXPECT_FALSE(tab.dropView().get_visible());
    EXPECT_TRUE(tab.search().get_visible());
    EXPECT_EQ(tab.projectName().get_text(), "shop");
    EXPECT_EQ(store().projectMap(), tab.workingMap());  // the working map is stored at once
    // The first scan selects the static pages; the dynamic one waits for an example path.
    EXPECT_EQ(tab.status().get_text(),
              "2 of 10 pages selected\nshop · 3 pages · 1 component candidates · 2 CSS variables");
    EXPECT_TRUE(modal().confirmButton().get_sensitive());

    // Searching narrows the list; a search that matches nothing says so.
    tab.search().set_text("BLOG");
    EXPECT_EQ(tab.shownRows(), (std::vector<int>{rowOf(tab, "/blog/[slug]")}));
    tab.search().set_text("nothing here");
    EXPECT_EQ(tab.shownRows(), (std::vector<int>{-1}));
    tab.search().set_text("");
    EXPECT_EQ(tab.shownRows().size(), 3u);

    // The dynamic page: choosing it without an example path is refused with the builder's text.
    const int post = rowOf(tab, "/blog/[slug]");
    tab.toggleRoute(static_cast<std::size_t>(post), true);
    EXPECT_EQ(tab.status().get_text(),
              "3 of 10 pages selected\nshop · 3 pages · 1 component candidates · 2 CSS variables");
    tab.search().set_text("blog");
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.exampleField(static_cast<std::size_t>(post)) != nullptr; }));
    Gtk::Entry& example = *tab.exampleField(static_cast<std::size_t>(post));
    EXPECT_EQ(example.get_placeholder_text(), "/blog/example");
    modal().confirmClicked();
    EXPECT_EQ(tab.status().get_text(), "Enter the page URL to open for /blog/[slug].");
    EXPECT_TRUE(store().frames().empty());
    EXPECT_TRUE(canvas().addFrames().isModalPresented());

    example.set_text("  /blog/hello ");
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_TRUE(test::renderWidgetToPng(tab.view(), test::renderOutputDir() / "project-tab.png"));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "project-tab-in-window.png"));
    tab.search().set_text("");  // saves the typed path before the list is made again
    EXPECT_EQ(store().projectMap()->routes[static_cast<std::size_t>(post)].examplePath, "/blog/hello");

    const std::size_t undoBefore = document->undoManager().undoCount();
    modal().confirmClicked();
    ASSERT_EQ(store().frames().size(), 3u);
    EXPECT_FALSE(canvas().addFrames().isModalPresented());
    const ProjectMapSnapshot built = *store().projectMap();
    EXPECT_EQ(built.routes[static_cast<std::size_t>(post)].examplePath, "/blog/hello");
    std::vector<std::string> urls;
    for (const auto& frame : store().frames()) urls.push_back(frame.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"http://localhost:3000/", "http://localhost:3000/about",
                                              "http://localhost:3000/blog/hello"}));
    EXPECT_EQ(store().frames()[1].x, 1520);
    EXPECT_EQ(store().frames()[2].x, 2960);
    // Every page reaches the others through the shared layout's navigation.
    EXPECT_EQ(store().links().size(), 6u);
    EXPECT_EQ(document->undoManager().undoCount(), undoBefore + 1);
    EXPECT_EQ(document->undoManager().undoActionName(), "Add Frames");

    document->undoManager().undo();
    EXPECT_TRUE(store().frames().empty());
    EXPECT_TRUE(store().links().empty());
    document->undoManager().redo();
    EXPECT_EQ(store().frames().size(), 3u);
    EXPECT_EQ(store().links().size(), 6u);

    // Showing the tab again: a rescan of the same folder summarises what is new.
    ProjectMapController& again = openTab();
    ASSERT_EQ(&again, &tab);
    put(site, "app/contact/page.tsx", "export default function Contact() { return <main/> }\n");
    tab.rescan();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !tab.busy() && tab.workingMap()->routes.size() == 4u; }))
        << tab.status().get_text() << " busy=" << tab.busy();
    EXPECT_EQ(tab.status().get_text(), "Scan complete · 1 new pages · 1 components · 2 CSS variables");
}

TEST_F(ProjectTabWindowTest, TheServerAddressIsCheckedAndKeptInTheMap) {
    test::FixtureServer server(test::FixtureServer::page("<p>up</p>"));
    ASSERT_TRUE(server.listening());
    ProjectMapController& tab = openTab();
    tab.scan(site);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.workingMap() && !tab.busy(); })) << tab.status().get_text();

    // An address that is no site address turns the dot red at once, without a request.
    tab.base().set_text("ftp://host");
    tab.addressEditingEnded();
    EXPECT_EQ(tab.siteStatus(), ProjectMapController::SiteStatus::offline);
    EXPECT_EQ(tab.siteStatusDot().get_tooltip_text(), "Server is offline");

    // A server that answers is online; the address is trimmed for the probe and the map.
    std::string address = server.url("/");
    address.pop_back();
    tab.base().set_text("  " + address + " ");
    tab.addressEditingEnded();
    EXPECT_EQ(tab.siteStatus(), ProjectMapController::SiteStatus::checking);
    EXPECT_EQ(tab.siteStatusDot().get_tooltip_text(), "Checking server…");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.siteStatus() == ProjectMapController::SiteStatus::online; }));
    EXPECT_EQ(tab.siteStatusDot().get_tooltip_text(), "Server is online");
    EXPECT_EQ(store().projectMap()->baseURL, address);

    // Two quick edits: only the last probe may change the dot.
    tab.base().set_text(address);
    tab.addressEditingEnded();
    tab.base().set_text("http://");
    tab.addressEditingEnded();
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(tab.siteStatus(), ProjectMapController::SiteStatus::offline);

    // The find-servers button does nothing while a scan runs.
    tab.scan(site);
    ASSERT_TRUE(tab.busy());
    tab.refreshServers();
    EXPECT_EQ(tab.siteStatus(), ProjectMapController::SiteStatus::offline);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !tab.busy(); }));

    // The start option stays hidden: this project has no dev script the canvas could run.
    EXPECT_FALSE(tab.startServer().get_visible());
    // With one and a local http address, the option shows after the next scan.
    tab.base().set_text("http://localhost:3999");
    tab.addressEditingEnded();
    put(site, "package.json", R"({"scripts":{"dev":"next dev"}})");
    tab.scan(site);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !tab.busy(); }));
    EXPECT_EQ(tab.workingMap()->baseURL, "http://localhost:3999");
    EXPECT_TRUE(tab.startServer().get_visible());

    // With the checkbox shown, the page list keeps its 150 and the dialog's body scrolls: the
    // wheel over the body brings the status text into the dialog's card.
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.status().get_height() > 0; }));
    EXPECT_EQ(tab.rowsScroll().get_height(), ProjectMapController::listHeight);
    // The pointer at the top of the body stays over the rows above the list while it scrolls.
    input->moveTo(modal().bodyScroll(), 10, 6);
    auto scrolled = modal().bodyScroll().get_vadjustment();
    const auto atEnd = [&] { return scrolled->get_value() + scrolled->get_page_size() >= scrolled->get_upper() - 0.5; };
    for (int i = 0; i < 20 && !atEnd(); ++i) {
        const double before = scrolled->get_value();
        input->wheel(5);  // down
        (void)test::runMainLoopUntil([&] { return scrolled->get_value() != before || atEnd(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(atEnd()) << "the body scrolls to its end";
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    graphene_point_t top{0, 0}, bottom{0, 0};
    const graphene_point_t origin{0, 0};
    const graphene_point_t end{0, static_cast<float>(tab.status().get_height())};
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(tab.status().gobj()), GTK_WIDGET(modal().card().gobj()), &origin, &top));
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(tab.status().gobj()), GTK_WIDGET(modal().card().gobj()), &end, &bottom));
    EXPECT_GE(top.y, 0);
    EXPECT_LE(bottom.y, modal().card().get_height())
        << "the status ends at " << bottom.y << " in a card " << modal().card().get_height() << " high";
    graphene_point_t button{0, 0};
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(modal().confirmButton().gobj()), GTK_WIDGET(modal().card().gobj()), &origin, &button));
    EXPECT_LE(bottom.y, button.y) << "the status lies above the dialog's buttons";
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "project-tab-start-server.png"));
}

// The page list is 150 high: opened from the dialog's "Project" tab with real clicks, a scanned
// project of twelve pages shows three rows or so, not one.
TEST_F(ProjectTabWindowTest, ThePageListIsOneHundredFiftyHigh) {
    const fs::path pages = tmp.path() / "list-site";
    for (int i = 0; i < 12; ++i) put(pages, "page" + std::to_string(i + 10) + ".html", "<p>x</p>");
    canvas().actions().activate("newFrame");
    AddFrameModal& dialog = modal();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dialog.tabControl().segment(0).get_width() > 0; }));
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    Gtk::ToggleButton& projectTab = dialog.tabControl().segment(0);
    EXPECT_EQ(projectTab.get_label(), "Project");
    input->click(projectTab, projectTab.get_width() / 2.0, projectTab.get_height() / 2.0);
    ProjectMapController& tab = controller->projectMapController();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dialog.currentPanel() == &tab && tab.dropView().get_width() > 0; }));
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    sheets.scriptOpenPanel(std::vector<std::string>{pages.string()});
    input->click(tab.dropView(), tab.dropView().get_width() / 2.0, tab.dropView().get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.workingMap() && !tab.busy(); })) << tab.status().get_text();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.rowsScroll().get_height() > 0 && tab.rows().get_height() > 0; }));
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_EQ(tab.rowsScroll().get_height(), ProjectMapController::listHeight);
    // Every row card shown lies inside the list; at least two whole ones show at once.
    int whole = 0;
    for (Gtk::Widget* row = tab.rows().get_first_child(); row; row = row->get_next_sibling()) {
        graphene_point_t top{0, 0}, bottom{0, 0};
        const graphene_point_t origin{0, 0}, end{0, static_cast<float>(row->get_height())};
        if (!row->get_mapped() || row->get_height() <= 0) continue;
        if (!gtk_widget_compute_point(row->gobj(), GTK_WIDGET(tab.rowsScroll().gobj()), &origin, &top)) continue;
        if (!gtk_widget_compute_point(row->gobj(), GTK_WIDGET(tab.rowsScroll().gobj()), &end, &bottom)) continue;
        if (top.y >= 0 && bottom.y <= tab.rowsScroll().get_height()) ++whole;
    }
    EXPECT_GE(whole, 2) << "rows wholly shown in the list";
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "project-tab-list.png"));
}

TEST_F(ProjectTabWindowTest, TenPagesAtMostAndVanishedPagesStayListedAsMissing) {
    const fs::path pages = tmp.path() / "pages-site";
    for (int i = 0; i < 12; ++i) put(pages, "page" + std::to_string(i + 10) + ".html", "<p>x</p>");
    ProjectMapController& tab = openTab();
    tab.scan(pages);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab.workingMap() && !tab.busy(); }));
    EXPECT_EQ(tab.status().get_text(),
              "10 of 10 pages selected\npages-site · 12 pages · 0 component candidates · 0 CSS variables");
    EXPECT_TRUE(modal().confirmButton().get_sensitive());
    tab.toggleRoute(11, true);
    EXPECT_EQ(tab.status().get_text().substr(0, 23), "11 of 10 pages selected");
    EXPECT_FALSE(modal().confirmButton().get_sensitive());
    tab.toggleRoute(11, false);
    EXPECT_TRUE(modal().confirmButton().get_sensitive());

    // A page deleted from the folder stays at the end of the list, missing and not selectable.
    fs::remove(pages / "page10.html");
    tab.rescan();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !tab.busy() && tab.workingMap()->routes.back().missing; }));
    EXPECT_EQ(tab.workingMap()->routes.back().path, "/page10.html");
    EXPECT_FALSE(tab.workingMap()->routes.back().selected);
    EXPECT_EQ(tab.status().get_text(), "Scan complete · 0 new pages · 0 components · 0 CSS variables");
    tab.search().set_text("page10");
    EXPECT_EQ(tab.shownRows(), (std::vector<int>{11}));
}

} // namespace
