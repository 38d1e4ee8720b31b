// Projection of a large project onto the canvas: 500 frames (100 of them pictures), 2,000
// comments each with an element screenshot, 300 links and 12 sections. Cards here have no web
// view, so the figures are the canvas's own work: a full refresh (every card's rectangle and
// chrome, the comments list, sections, links) and a viewport-only refresh (what a pan or zoom
// costs per display frame). Screenshots are decoded once, when their rows are first made.
//
// Needs a display (GTK widgets): run under xvfb-run.

#include <benchmark/benchmark.h>

#include "canvas/CanvasHost.hpp"
#include "frames/FrameWebView.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "support/gui/Display.hpp"


#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

using namespace vantora;

namespace {

constexpr int frameCount = 500;
constexpr int imageFrameCount = 100;
constexpr int commentCount = 2000;
constexpr int linkCount = 300;
constexpr int sectionCount = 12;
constexpr std::size_t screenshotBytes = 24 * 1024;   // decoded size of each comment screenshot
constexpr std::size_t frameImageBytes = 256 * 1024;

std::string dataURL(std::mt19937_64& random, std::size_t bytes) {
    std::string raw(bytes, '\0');
    for (char& c : raw) c = static_cast<char>(random());
    return "data:image/png;base64," + StrictBase64::encode(raw);
}

DocumentPayload bigProject() {
    std::mt19937_64 random(11);
    DocumentPayload payload;
    payload.name = "Benchmark";
    for (int i = 0; i < frameCount; ++i) {
        FrameModel frame{.id = "frame-" + std::to_string(i),
                         .url = i % 3 == 0 ? "http://localhost:3000/page/" + std::to_string(i)
                                           : "https://www.example.test/" + std::to_string(i),
                         .label = "Page " + std::to_string(i),
                         .x = (i % 25) * 1400.0,
                         .y = (i / 25) * 950.0,
                         .w = 1280,
                         .h = 800,
                         .num = i + 1};
        if (i < imageFrameCount) {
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
        section.rect = Rect{(i % 4) * 8 * 1400.0 - 40, (i / 4) * 6 * 950.0 - 40, 8 * 1400.0, 6 * 950.0};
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

struct Fixture {
    std::unique_ptr<Defaults> preferences = Defaults::inMemory();
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;

    Fixture() {
        document = std::make_shared<VantoraDocument>();
        document->workspace().apply(bigProject());
    }
    void makeCanvas() { canvas = std::make_unique<CanvasHost>(document, *preferences); }
};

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

Fixture& sharedFixture() {
    static Fixture* fixture = [] {
        auto* made = new Fixture();
        made->makeCanvas();
        return made;
    }();
    return *fixture;
}

// The first projection: every card made, every comment row made (screenshots decoded once).
void BM_FirstProjection(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture fixture;
    for (auto _ : state) {
        fixture.makeCanvas();
        state.PauseTiming();
        fixture.canvas.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstProjection)->Unit(benchmark::kMillisecond)->Iterations(5);

// A full refresh of an unchanged project (what every non-viewport store change costs).
void BM_FullRefresh(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture& fixture = sharedFixture();
    const int builtBefore = fixture.canvas->refreshCounts().annotationRowsBuilt;
    for (auto _ : state) fixture.canvas->refreshNativeViewsFromWorkspace();
    state.counters["rowsDecoded"] = fixture.canvas->refreshCounts().annotationRowsBuilt - builtBefore;
    state.counters["cards"] = static_cast<double>(fixture.canvas->bridge().frameManager().cardCount());
}
BENCHMARK(BM_FullRefresh)->Unit(benchmark::kMillisecond);

// A pan step: the store's viewport write with its report (document included) and the
// viewport-only refresh it triggers. Cards keep their size, so they only move.
void BM_PanRefresh(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture& fixture = sharedFixture();
    WorkspaceStore& store = fixture.document->workspace();
    ViewportModel viewport = store.viewport();
    const int fullBefore = fixture.canvas->refreshCounts().full;
    int step = 0;
    for (auto _ : state) {
        viewport.panX = 80 + (++step % 64);
        store.setViewport(viewport);
    }
    state.counters["fullRefreshes"] = fixture.canvas->refreshCounts().full - fullBefore;
}
BENCHMARK(BM_PanRefresh)->Unit(benchmark::kMicrosecond);

// A zoom step: as a pan, but every card changes size.
void BM_ZoomRefresh(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture& fixture = sharedFixture();
    WorkspaceStore& store = fixture.document->workspace();
    ViewportModel viewport = store.viewport();
    int step = 0;
    for (auto _ : state) {
        viewport.scale = 0.25 + (++step % 2) * 0.01;
        store.setViewport(viewport);
    }
}
BENCHMARK(BM_ZoomRefresh)->Unit(benchmark::kMicrosecond);

// One comment edited: the store's report and the full refresh it triggers, in which one row
// (one screenshot) is made again. The document's own payload work is left out (no delegate).
void BM_CommentEditRefresh(benchmark::State& state) {
    if (!displayReady()) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    Fixture& fixture = sharedFixture();
    WorkspaceStore& store = fixture.document->workspace();
    store.setDelegate(nullptr);
    const int builtBefore = fixture.canvas->refreshCounts().annotationRowsBuilt;
    int step = 0;
    for (auto _ : state) store.updateAnnotation("ann-7", "Edited " + std::to_string(++step), std::nullopt, std::nullopt);
    state.counters["rowsDecodedPerEdit"] =
        static_cast<double>(fixture.canvas->refreshCounts().annotationRowsBuilt - builtBefore) / static_cast<double>(step);
    store.setDelegate(fixture.document.get());
}
BENCHMARK(BM_CommentEditRefresh)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
