// The start window with a crowded projects folder: 2,000 projects, among them documents of
// 2 GiB whose name is not near the end, packages whose document.json is a FIFO and FIFOs named
// like projects. Measures the time from creating the window until its first frame is painted,
// and until every row is listed. Run under xvfb-run. Target: first paint under 1 s.

#include "app/ProjectsListView.hpp"
#include "app/StartWindowController.hpp"
#include "platform/Defaults.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Builds a temporary folder of projects once, then opens a fresh start window over it in each
// iteration and pumps the main loop by hand until the paint and the listing are done. The project
// index alone picks the kind: 0–4 are FIFOs, 5–9 packages with a FIFO document, 10–19 huge
// documents, and 20–1999 small ordinary ones. setUp must succeed before the benchmarks run, since
// it initialises GTK and points the projects folder variable at the shared path that main removes
// at the end.
constexpr int projectCount = 2000;
constexpr int hugeDocuments = 10;      // sparse 2 GiB document.json, the name at the start
constexpr int fifoDocuments = 5;       // packages whose document.json is a FIFO
constexpr int fifoProjects = 5;        // FIFOs named like projects
fs::path folder;

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool setUp() {
    if (!gtk_init_check()) return false;
    // gtk_init_check starts only the C library; the gtkmm wrapper types need their own set-up
    // before a Gtk::Window is used.
    Gtk::init_gtkmm_internals();
    char* made = g_dir_make_tmp("vantora-bench-projects-XXXXXX", nullptr);
    folder = made;
    g_free(made);
    g_setenv("VANTORA_PROJECTS_DIR", folder.c_str(), TRUE);
    Defaults::setStandardForTesting(Defaults::inMemory());
    for (int i = 0; i < projectCount; ++i) {
        const fs::path package = folder / ("Project " + std::to_string(i) + ".vantora");
        // A FIFO stands in place of the package folder, so nothing can be created inside it.
        if (i < fifoProjects) {
            ::mkfifo(package.c_str(), 0600);
            continue;
        }
        fs::create_directories(package / "images");
        const fs::path document = package / "document.json";
        if (i < fifoProjects + fifoDocuments) {
            ::mkfifo(document.c_str(), 0600);
        } else if (i < fifoProjects + fifoDocuments + hugeDocuments) {
            writeText(document, "{\n  \"name\" : \"Huge " + std::to_string(i) + "\",\n  \"frames\" : [\n");
            // Extends the file to 2 × 2^30 = 2,147,483,648 bytes with a hole that reads as zeros,
            // so it takes almost no disk space. The ll suffix keeps the shift from overflowing a
            // 32-bit int.
            if (::truncate(document.c_str(), 2ll << 30) != 0) return false;
        } else {
            writeText(document, "{\n  \"annotations\" : [],\n  \"frames\" : [],\n  \"name\" : \"Project " + std::to_string(i) +
                                    "\",\n  \"version\" : 2\n}");
        }
    }
    return true;
}

void BM_StartWindowFirstPaintWith2000Projects(benchmark::State& state) {
    double allRowsSeconds = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool painted = false;
        StartWindowController controller;
        Gtk::Window& window = controller.window();
        gulong paintHandler = 0;
        GdkFrameClock* clock = nullptr;
        // The frame clock belongs to the surface, which exists only once the window is realized,
        // so this must be connected before showWindow.
        window.signal_realize().connect([&] {
            clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window.gobj())));
            paintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer flag) {
                                                *static_cast<bool*>(flag) = true;
                                            }),
                                            &painted);
        });
        controller.showWindow();
        while (!painted) g_main_context_iteration(nullptr, TRUE);
        const auto firstPaint = std::chrono::steady_clock::now();
        // Only the time to the first paint counts as the iteration's time; the listing and
        // teardown below stay out of it.
        state.SetIterationTime(std::chrono::duration<double>(firstPaint - start).count());
        auto& list = controller.content().projectsList();
        while (list.isListing()) g_main_context_iteration(nullptr, TRUE);
        // Counted from the same start, so this total includes the first paint.
        allRowsSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rows = list.rows().size();
        // The handler holds a pointer to the local painted flag, so it must go before the
        // iteration ends.
        if (clock && paintHandler) g_signal_handler_disconnect(clock, paintHandler);
        window.set_visible(false);
        // Handles what is already pending, without blocking, before the controller is destroyed.
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    state.counters["all_rows_s"] = allRowsSeconds / static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_StartWindowFirstPaintWith2000Projects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "bench_start_window needs a display (run it under xvfb-run) and a writable temporary folder\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, a failed removal neither throws nor changes the exit status.
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
