// The frames sidebar's work after a store change, at n frames and 12 sections (n = 500 is the
// project of the figures; 100 and 2,000 show how the cost grows). The sidebar stands in a real
// window. Measured:
//   - Move: a frame moved inside its section (what most store changes look like to the
//     sidebar): the entries are built and compared, no row changes.
//   - Rename: one frame renamed: that row is made again, the others stay where they are.
//   - RebuildAll: every label changed: every row is made again (what rebuilding the whole list
//     on any difference would cost every time).
//   - CopyFloor: copying the frames and sections out of the store, the least any observer that
//     reads them pays.
// Each runs 7 repetitions, interleaved (--benchmark_enable_random_interleaving=true is the
// default here); min and median are reported. Needs a display: run under xvfb-run.

#include <benchmark/benchmark.h>

#include "InterleavedMain.hpp"

#include "layers/FramesSidebar.hpp"
#include "model/JSONValue.hpp"
#include "support/gui/Display.hpp"

#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vantora;

namespace {

constexpr int sectionCount = 12;

struct Fixture {
    explicit Fixture(int n) {
        const int columns = std::max(10, static_cast<int>(std::ceil(std::sqrt(n * 1.5))));
        for (int i = 0; i < n; ++i) {
            FrameModel frame;
            frame.id = "frame-" + std::to_string(i);
            frame.url = "https://www.example.test/" + std::to_string(i);
            frame.label = "Page " + std::to_string(i);
            frame.x = (i % columns) * 1400.0;
            frame.y = (i / columns) * 950.0;
            frame.w = 1280;
            frame.h = 800;
            if (i % 7 == 0) frame.extras["webSourceID"] = JSONValue("SRC");
            frames.push_back(std::move(frame));
        }
        // Twelve sections, each around a band of rows on the left half of the grid.
        const int rows = (n + columns - 1) / columns;
        for (int s = 0; s < sectionCount; ++s) {
            SectionModel section;
            section.id = "section-" + std::to_string(s);
            section.name = "Flow " + std::to_string(s);
            const int row = rows * s / sectionCount;
            section.rect = Rect{-40, row * 950.0 - 40, columns / 2 * 1400.0, 950.0 + 80};
            sections.push_back(std::move(section));
        }
        ProjectMapSnapshot snapshot;
        snapshot.name = "Shop";
        snapshot.webSource = ProjectWebSource{"SRC", "Shop", "http://localhost:3000"};
        map = snapshot;
        sidebar = Gtk::make_managed<FramesSidebar>();
        window.set_default_size(280, 900);
        window.set_child(*sidebar);
        window.present();
        sidebar->setFrames(frames, sections, map);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    std::vector<FrameModel> frames;
    std::vector<SectionModel> sections;
    std::optional<ProjectMapSnapshot> map;
    Gtk::Window window;
    FramesSidebar* sidebar = nullptr;
};

Fixture& fixture(int n) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[n];
    if (!slot) slot = std::make_unique<Fixture>(n);
    return *slot;
}

bool displayReady() {
    static const bool ready = test::displayAvailable();
    return ready;
}

double minimumOf(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void withStatistics(benchmark::internal::Benchmark* b) {
    b->Repetitions(7)->ComputeStatistics("min", minimumOf)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
    b->Arg(100)->Arg(500)->Arg(2000);
}

void counters(benchmark::State& state, Fixture& f, std::size_t madeBefore) {
    state.counters["rows"] = static_cast<double>(f.sidebar->rows().size());
    state.counters["rowsMadePerStep"] =
        benchmark::Counter(static_cast<double>(f.sidebar->rowsMade() - madeBefore), benchmark::Counter::kAvgIterations);
}

void BM_SidebarMove(benchmark::State& state) {
    if (!displayReady()) return state.SkipWithError("no display (run under xvfb-run)");
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    const std::size_t made = f.sidebar->rowsMade();
    // Frame 0 lies in the first section; it moves by 30 points and back, staying inside.
    bool away = false;
    for (auto _ : state) {
        f.frames[0].x = away ? 0 : 30;
        away = !away;
        f.sidebar->setFrames(f.frames, f.sections, f.map);
    }
    counters(state, f, made);
}
BENCHMARK(BM_SidebarMove)->Apply(withStatistics);

void BM_SidebarRename(benchmark::State& state) {
    if (!displayReady()) return state.SkipWithError("no display (run under xvfb-run)");
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    const std::size_t made = f.sidebar->rowsMade();
    const std::size_t middle = f.frames.size() / 2;
    bool renamed = false;
    for (auto _ : state) {
        f.frames[middle].label = renamed ? "Page" : "Pricing";
        renamed = !renamed;
        f.sidebar->setFrames(f.frames, f.sections, f.map);
    }
    counters(state, f, made);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
BENCHMARK(BM_SidebarRename)->Apply(withStatistics);

void BM_SidebarRebuildAll(benchmark::State& state) {
    if (!displayReady()) return state.SkipWithError("no display (run under xvfb-run)");
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    const std::size_t made = f.sidebar->rowsMade();
    std::vector<FrameModel> other = f.frames;
    for (auto& frame : other) frame.label += " (copy)";
    bool flip = false;
    for (auto _ : state) {
        f.sidebar->setFrames(flip ? f.frames : other, f.sections, f.map);
        flip = !flip;
    }
    counters(state, f, made);
    f.sidebar->setFrames(f.frames, f.sections, f.map);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
BENCHMARK(BM_SidebarRebuildAll)->Apply(withStatistics);

void BM_CopyFloor(benchmark::State& state) {
    if (!displayReady()) return state.SkipWithError("no display (run under xvfb-run)");
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<FrameModel> frames = f.frames;
        std::vector<SectionModel> sections = f.sections;
        benchmark::DoNotOptimize(frames.data());
        benchmark::DoNotOptimize(sections.data());
    }
}
BENCHMARK(BM_CopyFloor)->Apply(withStatistics);

} // namespace

int main(int argc, char** argv) { return vantora::bench::runInterleaved(argc, argv); }
