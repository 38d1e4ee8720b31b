// The Library overlay at 2,000 components (and 300 variables), in a real window on a display:
//   - Open: present() until the window has painted the overlay with its first rows, then close
//     (untimed): building the overlay, the match texts, the filtered index list, the list
//     model and the visible rows.
//   - Keystroke: one more character typed into "Find a component" (the query grows through
//     "button", then starts again), until the window has painted the new list.
//   - Keystroke (model only): the same edit without waiting for the paint: the filter and the
//     list model.
//   - Render again: renderComponents() with an unchanged query (no list change).
//   - Variable search edit: the other search field while its list is hidden (the entry alone).
//   - Floor: building the filtered list alone (LibraryInventory::filter over the precomputed
//     match texts), the least any search pays; for Open the floor also builds the match texts.
// Also at 500 and 8,000 components to show how the cost grows (a second argument runs one size). Contenders run interleaved
// (SideBySide); min and median of 15 rounds. Needs a display: run under xvfb-run.

#include "SideBySide.hpp"

#include "model/VantoraDocument.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "project/LibraryInventory.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtkmm/init.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <fstream>

using namespace vantora;

namespace {

struct Host : LibraryHost {
    Gtk::Overlay* overlay = nullptr;
    Gtk::Overlay* libraryCanvas() override { return overlay; }
    void setLibraryCovering(bool) override {}
};

ProjectMapSnapshot mapOf(int components) {
    ProjectMapSnapshot map;
    map.name = "Big";
    map.rootPath = "/nonexistent/big-project";  // no rescan
    const char* kinds[] = {"Button", "Card", "Modal", "Nav", "Field", "Badge", "Avatar", "Table"};
    for (int i = 0; i < components; ++i) {
        ProjectComponent c;
        c.name = std::string(kinds[i % 8]) + std::to_string(i);
        c.source = "src/components/" + std::string(kinds[(i / 8) % 8]) + "/" + c.name + ".tsx";
        c.line = 1 + i % 40;
        for (int p = 0; p < i % 6; ++p) c.pages.push_back("/page-" + std::to_string((i + p) % 300));
        map.components.push_back(std::move(c));
    }
    for (int i = 0; i < 300; ++i) map.tokens.push_back({"--token-" + std::to_string(i), i % 2 ? "#0a84ff" : "12px", "styles/tokens.css", i + 1});
    return map;
}

void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void run(int components, int rounds) {
    Gtk::Window window;
    window.set_default_size(1200, 900);
    Gtk::Overlay canvas;
    window.set_child(canvas);
    window.present();
    drain();
    Host host;
    host.overlay = &canvas;
    auto document = std::make_shared<VantoraDocument>();
    document->workspace().setProjectMap(mapOf(components));
    ComponentCatalogueController library(nullptr, document, &host);
    const auto map = *document->workspace().projectMap();
    const auto texts = LibraryInventory::componentMatchTexts(map.components);

    const std::string word = "button";
    std::size_t typed = 0;
    std::vector<std::size_t> sink;
    auto nextQuery = [&] {
        typed = typed % word.size() + 1;
        return word.substr(0, typed);
    };
    bench::sideBySide(
        "Library open, " + std::to_string(components) + " components", rounds,
        {{"floor: match texts + filtered list",
          [&] {
              auto built = LibraryInventory::componentMatchTexts(map.components);
              sink = LibraryInventory::filter(built, "");
          }},
         {"open overlay through its first paint",
          [&] {
              library.present();
              if (!test::waitForRepaint(window)) std::fprintf(stderr, "no repaint\n");
          },
          [&] {
              library.close();
              library.componentSearch().set_text("");
              drain();
          }}});
    library.present();
    drain();
    bench::sideBySide("Library keystroke, " + std::to_string(components) + " components", rounds,
                      {{"floor: filtered list alone", [&] { sink = LibraryInventory::filter(texts, nextQuery()); }},
                       {"keystroke (filter + list model)", [&] { library.componentSearch().set_text(nextQuery()); }},
                       {"render again, same query (no list change)", [&] { library.renderComponents(); }},
                       {"variable search edit (300 tokens, hidden list)", [&] { library.variableSearch().set_text(nextQuery()); }},
                       {"keystroke through the next paint",
                        [&] {
                            library.componentSearch().set_text(nextQuery());
                            if (!test::waitForRepaint(window)) std::fprintf(stderr, "no repaint\n");
                        }}});
    library.close();
    drain();
}

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check()) return 1;
    Gtk::init_gtkmm_internals();
    if (!gdk_display_get_default()) {
        std::fprintf(stderr, "needs a display\n");
        return 1;
    }
    std::ifstream load("/proc/loadavg");
    std::string loadText;
    std::getline(load, loadText);
    std::printf("load average before: %s\n", loadText.c_str());
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    // An optional second argument runs one size only (for profiling).
    const std::vector<int> sizes = argc > 2 ? std::vector<int>{std::atoi(argv[2])} : std::vector<int>{500, 2000, 8000};
    for (int n : sizes) run(n, rounds);
    std::ifstream after("/proc/loadavg");
    std::getline(after, loadText);
    std::printf("load average after: %s\n", loadText.c_str());
    return 0;
}
