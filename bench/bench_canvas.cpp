// Projection of large projects onto the canvas, at several sizes: n frames (a fifth of them
// pictures), 4n comments each with an element screenshot, 0.6n links and n/40 sections (n = 500
// is the project of the earlier figures; n = 2,000 the large one). Cards here have no web view,
// so the figures are the canvas's own work: a full refresh (every card's chrome, the comments
// list, sections, links) and what a pan or zoom step costs per display frame: the store's write,
// the viewport-only refresh, then the layout and the snapshot of the canvas in a real window
// (the render itself is GSK's and culls by itself). The pan and zoom sweeps run at several
// scales, so the number of cards on screen changes while n stays fixed, and at several n with
// the cards on screen fixed. Screenshots are decoded once, when their rows are first made.
//
// A second series pans and zooms with real web views: n pages of one site (a loopback server in
// the process) all on screen, each card with its web view (the pages share web processes as the
// app's do), beside the same project whose cards have no web view (the floor). The step is the
// same: the store's write, the refresh, layout and snapshot; the pages' own drawing runs in
// their web processes and GSK's render is left out in both.
//
// Needs a display (GTK widgets): run under xvfb-run. Every benchmark runs 7 repetitions and
// reports their min and median; run with --benchmark_enable_random_interleaving=true (the
// default of this program) so that the sizes' repetitions interleave.

#include <benchmark/benchmark.h>

#include "InterleavedMain.hpp"
#include "model/DocumentPayload.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "frames/FrameWebView.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "frames/FrameManager.hpp"
#include "frames/NativeBridge.hpp"
#include "platform/Defaults.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"

#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <glibmm/main.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vantora;

using namespace vantora;

namespace {

constexpr int gridColumnsMin = 25;
constexpr double cellWidth = 1400, cellHeight = 950;  // one frame of 1280 × 800 per cell
constexpr std::size_t screenshotBytes = 24 * 1024;    // decoded size of each comment screenshot
constexpr std::size_t frameImageBytes = 64 * 1024;
constexpr int windowWidth = 1600, windowHeight = 1000;

std::string dataURL(std::mt19937_64& random, std::size_t bytes) {
    std::string raw(bytes, '\0');
    for (char& c : raw) c = static_cast<char>(random());
    return "data:image/png;base64," + StrictBase64::encode(raw);
}

int columnsFor(int frames) { return std::max(gridColumnsMin, static_cast<int>(std::ceil(std::sqrt(frames * 1.5)))); }

DocumentPayload bigProject(int frameCount) {
    const int imageFrameCount = frameCount / 5;
    const int commentCount = frameCount * 4;
    const int linkCount = frameCount * 3 / 5;
    const int sectionCount = std::max(1, frameCount / 40);
    const int columns = columnsFor(frameCount);
    std::mt19937_64 random(11);
    DocumentPayload payload;
    payload.name = "Benchmark";
    for (int i = 0; i < frameCount; ++i) {
        FrameModel frame{.id = "frame-" + std::to_string(i),
                         .url = i % 3 == 0 ? "http://localhost:3000/page/" + std::to_string(i)
                                           : "https://www.example.test/" + std::to_string(i),
                         .label = "Page " + std::to_string(i),
                         .x = (i % columns) * cellWidth,
                         .y = (i / columns) * cellHeight,
                         .w = 1280,
                         .h = 800,
                         .num = i + 1};
        if (i % 5 == 0 && i / 5 < imageFrameCount) {
            frame.isImage = true;
            frame.url = "image://frame-" + std::to_string(i);
            frame.extras["imgUrl"] = JSONValue(dataURL(random, frameImageBytes));
        }
        payload.frames.push_back(frame.jsonValue());
    }
    for (int i = 0; i < commentCount; ++i) {
        AnnotationModel annotation;
        annotation.id = "ann-" + std::to_string(i);
        annotation.num = i + 1;
        annotation.frameId = "frame-" + std::to_string(i % frameCount);
        annotation.comment = "Comment " + std::to_string(i);
        annotation.xPct = 10;
        annotation.yPct = 20;
        annotation.extras["element"] = JSONValue::object(
            {{"selector", "main > section:nth-child(2) > h1"}, {"screenshot", JSONValue(dataURL(random, screenshotBytes))}});
        payload.annotations.push_back(annotation.jsonValue());
    }
    for (int i = 0; i < linkCount; ++i) {
        LinkModel link;
        link.id = "link-" + std::to_string(i);
        link.fromId = "frame-" + std::to_string(i);
        link.toId = "frame-" + std::to_string(i + 1);
        payload.links.push_back(link.jsonValue());
    }
    JSONArray sections;
    for (int i = 0; i < sectionCount; ++i) {
        SectionModel section;
        section.id = "section-" + std::to_string(i);
        section.name = "Flow " + std::to_string(i);
        section.rect = Rect{(i % 4) * 8 * cellWidth - 40, (i / 4) * 6 * cellHeight - 40, 8 * cellWidth, 6 * cellHeight};
        sections.push_back(section.jsonValue());
    }
    payload.sections = sections;
    ViewportModel viewport;
    viewport.scale = 0.25;
    payload.canvas = viewport.jsonValue();
    payload.nextNum = frameCount + 1;
    payload.annNext = commentCount + 1;
    return payload;
}

bool displayReady() {
    static const bool ok = [] {
        const auto folder = std::filesystem::temp_directory_path() / "vantora-bench-canvas";
        std::filesystem::create_directories(folder);
        setenv("VANTORA_PROJECTS_DIR", folder.c_str(), 1);
        if (!test::displayAvailable()) return false;
        // The canvas's own work only: cards without web views.
        CanvasHost::setWebViewFactoryForTesting([] { return std::unique_ptr<FrameWebView>(); });
        return true;
    }();
    return ok;
}

void runMainLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto context = Glib::MainContext::get_default();
    while (!done() && std::chrono::steady_clock::now() < deadline) context->iteration(false);
}

// What the frame clock does after a store change: the layout of what was queued, then the
// snapshot of the canvas (the render nodes the renderer would draw).
void layoutAndSnapshotCanvas(Gtk::Window& window, CanvasHost& canvas) {
    gtk_widget_allocate(GTK_WIDGET(canvas.gobj()), canvas.get_width(), canvas.get_height(), -1, nullptr);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gtk_widget_snapshot_child(GTK_WIDGET(window.gobj()), GTK_WIDGET(canvas.gobj()), snapshot);
    if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot)) gsk_render_node_unref(node);
}

// One project of n frames, its canvas in a shown window of 1600 × 1000.
struct Fixture {
    std::unique_ptr<Defaults> preferences = Defaults::inMemory();
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
    int frameCount = 0;

    explicit Fixture(int frames) : frameCount(frames) {
        document = std::make_shared<VantoraDocument>();
        document->workspace().apply(bigProject(frames));
    }
    ~Fixture() {
        if (window) window->unset_child();
    }
    // Every card made: a big project's cards come a batch per main-loop turn.
    void makeCanvas() {
        canvas = std::make_unique<CanvasHost>(document, *preferences);
        while (canvas->frameCards().cardsWaiting() > 0) g_main_context_iteration(nullptr, TRUE);
    }
    void showInWindow() {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(windowWidth, windowHeight);
        window->set_child(*canvas);
        window->present();
        // Measured on a settled canvas: every card made and shown (none held back for a later frame).
        runMainLoopUntil([&] {
            return window->get_mapped() && canvas->get_width() > 0 && canvas->frameCards().cardsWaiting() == 0 &&
                   canvas->bridge().frameManager().cardsHeldBack() == 0;
        });
    }
    void layoutAndSnapshot() { layoutAndSnapshotCanvas(*window, *canvas); }
    // A viewport at `scale` centred on the middle of the grid.
    ViewportModel centredViewport(double scale) const {
        const int columns = columnsFor(frameCount);
        const int rows = (frameCount + columns - 1) / columns;
        ViewportModel viewport;
        viewport.scale = scale;
        viewport.panX = canvas->get_width() / 2.0 - scale * columns * cellWidth / 2;
        viewport.panY = canvas->get_height() / 2.0 - scale * rows * cellHeight / 2;
        return viewport;
    }
    // Cards whose rectangle meets the canvas's area.
    int cardsOnScreen() const {
        const ViewportModel& viewport = document->workspace().viewport();
        int count = 0;
        for (const auto& frame : document->workspace().frames()) {
            const Rect r = CanvasProjection::screenRect(frame.x, frame.y, frame.w, frame.h, viewport);
            if (r.x < canvas->get_width() && r.y < canvas->get_height() && r.x + r.width > 0 && r.y + r.height > 0) ++count;
        }
        return count;
    }
};

// The fixtures, made once per size and kept (the repetitions of all sizes interleave).
Fixture& sharedFixture(int frames) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[frames];
    if (!slot) {
        slot = std::make_unique<Fixture>(frames);
        slot->makeCanvas();
        slot->showInWindow();
    }
    return *slot;
}

void addCounters(benchmark::State& state, Fixture& fixture) {
    state.counters["cards"] = static_cast<double>(fixture.canvas->bridge().frameManager().cardCount());
    state.counters["onScreen"] = fixture.cardsOnScreen();
}

double minimumOf(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

constexpr int repetitions = 7;

void withStatistics(benchmark::internal::Benchmark* b) {
    b->Repetitions(repetitions)->ComputeStatistics("min", minimumOf)->ReportAggregatesOnly(true);
}

// The first projection of 500 frames: every card made, every comment row made (screenshots
// decoded once). Not in a window.
void BM_FirstProjection(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fixture.makeCanvas();
        state.PauseTiming();
        fixture.canvas.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstProjection)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full refresh of an unchanged project (what every non-viewport store change costs), then
// the layout and snapshot it causes. Argument: n.
void BM_FullRefresh(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture& fixture = sharedFixture(static_cast<int>(state.range(0)));
    fixture.document->workspace().setViewport(fixture.centredViewport(0.25));
    fixture.layoutAndSnapshot();
    const int builtBefore = fixture.canvas->refreshCounts().annotationRowsBuilt;
    for (auto _ : state) {
        fixture.canvas->refreshNativeViewsFromWorkspace();
        fixture.layoutAndSnapshot();
    }
    state.counters["rowsDecoded"] = fixture.canvas->refreshCounts().annotationRowsBuilt - builtBefore;
    addCounters(state, fixture);
}
BENCHMARK(BM_FullRefresh)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Apply(withStatistics);

// A pan step per display frame: the store's viewport write with its report (document included),
// the viewport-only refresh it triggers, then layout and snapshot. Cards keep their size, so
// they only move. Arguments: n, and the scale in thousandths (which sets the cards on screen).
void BM_PanFrame(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture& fixture = sharedFixture(static_cast<int>(state.range(0)));
    WorkspaceStore& store = fixture.document->workspace();
    ViewportModel viewport = fixture.centredViewport(static_cast<double>(state.range(1)) / 1000);
    const double startX = viewport.panX;
    store.setViewport(viewport);
    fixture.layoutAndSnapshot();
    const int fullBefore = fixture.canvas->refreshCounts().full;
    int step = 0;
    for (auto _ : state) {
        viewport.panX = startX + 8 * (++step % 64);  // to and fro over 512 points
        store.setViewport(viewport);
        fixture.layoutAndSnapshot();
    }
    state.counters["fullRefreshes"] = fixture.canvas->refreshCounts().full - fullBefore;
    addCounters(state, fixture);
}
BENCHMARK(BM_PanFrame)
                  ->ArgsProduct({{250, 500, 1000, 2000}, {250}})
                  ->ArgsProduct({{2000}, {1000, 500, 100, 50}})
                  ->Unit(benchmark::kMicrosecond)->Apply(withStatistics);

// A zoom step per display frame: as a pan, but every card on screen changes size.
void BM_ZoomFrame(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture& fixture = sharedFixture(static_cast<int>(state.range(0)));
    WorkspaceStore& store = fixture.document->workspace();
    const double scale = static_cast<double>(state.range(1)) / 1000;
    const ViewportModel a = fixture.centredViewport(scale);
    const ViewportModel b = fixture.centredViewport(scale * 1.04);
    store.setViewport(a);
    fixture.layoutAndSnapshot();
    int step = 0;
    for (auto _ : state) {
        store.setViewport(++step % 2 ? b : a);
        fixture.layoutAndSnapshot();
    }
    addCounters(state, fixture);
}
BENCHMARK(BM_ZoomFrame)
                  ->ArgsProduct({{250, 500, 1000, 2000}, {250}})
                  ->ArgsProduct({{2000}, {1000, 100, 50}})
                  ->Unit(benchmark::kMicrosecond)->Apply(withStatistics);

// One comment edited at n = 2,000: the store's report and the full refresh it triggers, in
// which one row (one screenshot) is made again. The document's own payload work is left out
// (no delegate).
void BM_CommentEditRefresh(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture& fixture = sharedFixture(static_cast<int>(state.range(0)));
    WorkspaceStore& store = fixture.document->workspace();
    store.setDelegate(nullptr);
    const int builtBefore = fixture.canvas->refreshCounts().annotationRowsBuilt;
    int step = 0;
    for (auto _ : state) store.updateAnnotation("ann-7", "Edited " + std::to_string(++step), std::nullopt, std::nullopt);
    state.counters["rowsDecodedPerEdit"] =
        static_cast<double>(fixture.canvas->refreshCounts().annotationRowsBuilt - builtBefore) / static_cast<double>(step);
    store.setDelegate(fixture.document.get());
}
BENCHMARK(BM_CommentEditRefresh)->Arg(2000)->Unit(benchmark::kMillisecond)->Apply(withStatistics);

// n pages of one site on the canvas, every card on screen, with a web view each (`withPages`) or
// none (the floor), shown in a window of 1600 × 1000 once every page has loaded.
struct PagesFixture {
    std::unique_ptr<Defaults> preferences = Defaults::inMemory();
    std::shared_ptr<VantoraDocument> document = std::make_shared<VantoraDocument>();
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
    int columns = 1, rows = 1;
    bool loaded = false;

    PagesFixture(int n, bool withPages) {
        static const char* page = "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
                                  "body{margin:0;font:24px sans-serif;background:#f2f5fb}header{height:90px;background:#2f6fdf;color:#fff}"
                                  ".card{height:120px;margin:24px 30px;border-radius:14px;background:#c9d9f6}</style></head>"
                                  "<body><header>Live frame</header><div class='card'></div><div class='card'></div></body></html>";
        static test::FixtureServer server(test::FixtureServer::page(page));
        columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(n * 1.6))));
        rows = (n + columns - 1) / columns;
        DocumentPayload payload;
        payload.name = "Pages";
        for (int i = 0; i < n; ++i) {
            payload.frames.push_back(FrameModel{.id = "page-" + std::to_string(i),
                                                .url = server.url("/page/" + std::to_string(i)),
                                                .label = "Page " + std::to_string(i),
                                                .x = (i % columns) * cellWidth,
                                                .y = (i / columns) * cellHeight,
                                                .w = 1280,
                                                .h = 800,
                                                .num = i + 1}
                                         .jsonValue());
        }
        payload.canvas = viewport(1.0).jsonValue();
        payload.nextNum = n + 1;
        document->workspace().apply(payload);
        if (withPages) CanvasHost::setWebViewFactoryForTesting(std::nullopt);
        canvas = std::make_unique<CanvasHost>(document, *preferences);
        CanvasHost::setWebViewFactoryForTesting([] { return std::unique_ptr<FrameWebView>(); });
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(windowWidth, windowHeight);
        window->set_child(*canvas);
        window->present();
        runMainLoopUntil([&] { return window->get_mapped() && canvas->get_width() > 0; });
        FrameManager& frames = canvas->bridge().frameManager();
        runMainLoopUntil(
            [&] {
                if (frames.cardCount() != static_cast<std::size_t>(n) || frames.cardsHeldBack() > 0) return false;
                if (!withPages) return true;
                for (const auto& [id, card] : frames.cards()) {
                    FrameWebView* view = card->webView();
                    if (!view || frames.waitsForSite(id) || view->isLoading() || !view->requestedLoadCommitted()) return false;
                }
                return true;
            },
            std::chrono::seconds(180));
        loaded = frames.cardCount() == static_cast<std::size_t>(n) && frames.cardsHeldBack() == 0;
    }
    ~PagesFixture() {
        if (window) window->unset_child();
    }
    // Every card on screen at `zoom` = 1, centred.
    ViewportModel viewport(double zoom) const {
        ViewportModel v;
        v.scale = zoom * std::min((windowWidth - 40.0) / (columns * cellWidth), (windowHeight - 40.0) / (rows * cellHeight));
        v.panX = windowWidth / 2.0 - v.scale * columns * cellWidth / 2;
        v.panY = windowHeight / 2.0 - v.scale * rows * cellHeight / 2;
        return v;
    }
    void layoutAndSnapshot() { layoutAndSnapshotCanvas(*window, *canvas); }
};

PagesFixture& pagesFixture(int n, bool withPages) {
    static std::map<std::pair<int, bool>, std::unique_ptr<PagesFixture>> fixtures;
    auto& slot = fixtures[{n, withPages}];
    if (!slot) slot = std::make_unique<PagesFixture>(n, withPages);
    return *slot;
}

// A pan or zoom step with every card on screen. Arguments: n pages, with web views (1) or
// without (0, the floor), zoom (1) or pan (0).
void BM_PagesFrame(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const bool withPages = state.range(1) != 0, zoom = state.range(2) != 0;
    PagesFixture& fixture = pagesFixture(n, withPages);
    if (!fixture.loaded) {
        state.SkipWithError("the pages did not load");
        return;
    }
    WorkspaceStore& store = fixture.document->workspace();
    const ViewportModel a = fixture.viewport(1.0);
    ViewportModel b = zoom ? fixture.viewport(1.04) : a;
    if (!zoom) b.panX += 8;
    store.setViewport(a);
    fixture.layoutAndSnapshot();
    int step = 0;
    for (auto _ : state) {
        store.setViewport(++step % 2 ? b : a);
        fixture.layoutAndSnapshot();
    }
    std::size_t pages = 0;
    for (const auto& [id, card] : fixture.canvas->bridge().frameManager().cards()) pages += card->webView() != nullptr;
    state.counters["webViews"] = static_cast<double>(pages);
}
BENCHMARK(BM_PagesFrame)->ArgsProduct({{10, 30}, {0, 1}, {1, 0}})->Unit(benchmark::kMicrosecond)->Apply(withStatistics);

} // namespace

int main(int argc, char** argv) { return vantora::bench::runInterleaved(argc, argv); }
