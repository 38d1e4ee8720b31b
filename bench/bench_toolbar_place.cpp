// What keeping the cards' toolbars clear of each other and of the arrangement bar costs a pan
// step of the canvas's frame layer (run under Xvfb). Cards without pages (the layer's own work
// only): every card moves (origin only) and the layer lays its children out; while chrome shows,
// the layer also picks each shown toolbar's place against every card on screen. The floor is the
// same step with no chrome shown.
//
//   xvfb-run -a ./bench/bench_toolbar_place --benchmark_repetitions=5

#include "canvas/FrameLayerView.hpp"
#include "frames/FrameCardState.hpp"
#include "frames/FrameCardView.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {
using namespace vantora;

struct Scene {
    Gtk::Window* window = nullptr;
    FrameLayerView* layer = nullptr;
    std::vector<FrameCardView*> cards;
    double panX = 0;

    // Cards in a grid of 20 columns, 60 × 40 points each with 8-point gaps: all on screen.
    void place() {
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const double x = 10 + (i % 20) * 68 + panX, y = 60 + (i / 20) * 48;
            cards[i]->updateVisualRect(Rect{x, y, 60, 40}, Size{1280, 800}, {});
        }
    }
    void step() {
        panX = panX > 20 ? 0 : panX + 1;
        place();
        GtkWidget* raw = GTK_WIDGET(layer->gobj());
        gtk_widget_allocate(raw, gtk_widget_get_width(raw), gtk_widget_get_height(raw), -1, nullptr);
    }
};

Scene* scene = nullptr;

void select(std::size_t count) {
    for (std::size_t i = 0; i < scene->cards.size(); ++i) {
        FrameCardState state = FrameCardState::empty(scene->cards[i]->id());
        state.url = "https://example.test";
        state.w = 1280;
        state.h = 800;
        state.selected = i < count;
        scene->cards[i]->setChrome(state);
    }
    // Shown chrome shows at once; hidden chrome after its delay.
    const bool settled = test::runMainLoopUntil([&] {
        for (std::size_t i = 0; i < scene->cards.size(); ++i)
            if (scene->cards[i]->chromeHost().get_visible() != (i < count)) return false;
        return true;
    }, std::chrono::seconds(10));
    if (!settled) std::fprintf(stderr, "chrome of %zu selected cards did not settle in 10 s\n", count);
}

void BM_PanStepWithChromeShown(benchmark::State& state) {
    select(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) scene->step();
    state.counters["cards"] = static_cast<double>(scene->cards.size());
    state.counters["chrome"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PanStepWithChromeShown)->Arg(0)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

bool setUp() {
    if (!test::displayAvailable()) return false;
    scene = new Scene;
    scene->window = new Gtk::Window;
    scene->window->set_default_size(1400, 900);
    scene->layer = Gtk::make_managed<FrameLayerView>();
    // The arrangement bar's place, as the canvas gives it.
    scene->layer->addToolbarKeepOut = [](std::vector<Rect>& keepOut) { keepOut.push_back(Rect{535, 58, 330, 36}); };
    scene->window->set_child(*scene->layer);
    scene->window->present();
    test::runMainLoopFor(std::chrono::milliseconds(300));
    for (int i = 0; i < 200; ++i) {
        auto* card = Gtk::make_managed<FrameCardView>("F" + std::to_string(i));
        scene->layer->addCardView(*card);
        scene->cards.push_back(card);
    }
    scene->place();
    test::runMainLoopFor(std::chrono::milliseconds(300));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "bench_toolbar_place needs a display (run it under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
