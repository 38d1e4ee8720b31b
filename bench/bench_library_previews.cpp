// The Library's live previews as a user waits for them, in the real project window and its web
// view: the Library is opened with the window's own action (the one Ctrl+2 runs), the app starts
// the catalogue helper as it always does (node's start, the scan, each preview's bundle and the
// page), and the round ends when every preview on screen has drawn (the others are drawn as
// they are scrolled to):
//   - the page's own drawn state of every card on screen ("rendered", which the card's frame, a
//     document of its own, reported), checked every 50 ms in the page that was loaded for this
//     opening (a page of an earlier opening never counts);
//   - then, untimed, the pixels: the page drawn by WebKit shows each of those tiles' own colour
//     at its centre.
// The floor: compiling the same N files alone in a fresh process: node starts, loads esbuild
// (the bundler the helper uses) and compiles each file on its own (bench/library_previews_floor.mjs,
// timed from its start to its exit). It leaves out what only the Library does: bundling the UI
// library and each preview's imports, serving them, the web view's loads and the drawing.
// Rounds interleave (app, floor, app, floor, …) after one untimed first opening (the helper then
// builds the project's UI library bundle and keeps it on disk, as for a user's first opening);
// each round's ratio is printed, then min and median. A round not finished within the time-out
// prints "not finished within X s (k of N drawn)" and counts as failed.
//
// The second scenario, "loops": eight components, four healthy tiles, Spin (loops in its render),
// Later (loops 1 s after it rendered), Promised (loops in a promise callback 1 s after) and Hog
// (allocates without end): time to the healthy previews drawn (the first time, and with every
// runaway convicted), to each runaway's "Render failed" text, whether a healthy card was ever
// shown as failed or as a suspect, and the peak memory of the preview processes.
// Memory: the resident memory (VmRSS) of every WebKit web process below this one summed (the
// catalogue page's and the checks' own; the window shows no other web page), sampled every
// 250 ms; its peak per round.
//
//   bench_library_previews [--sizes=20,80,320] [--rounds=5] [--timeout=S] [--loops=3]
//                          [--no-tiles] [--stand-in] [--steps] [--picture=<png>]
// --loops=0 skips the second scenario, --no-tiles the first. The UI library is the real React
// of bench/catalogue-ui (install it once with `npm ci` there); --stand-in uses the test
// fixture's few-line stand-in; --steps prints where each opening's time went (the helper's
// handshake, the page's first answer, the first and half of the previews drawn). Needs a display: run under xvfb-run (see docs/design/performance.md).

#include "canvas/CanvasFixtures.hpp"
#include "devserver/CatalogueWebView.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "devserver/PreviewCheckView.hpp"
#include "agents/BundledTools.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "project/WebProjectScanner.hpp"
#include "support/ProcessMemory.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "window/DocumentWindowController.hpp"

#include <glib.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vantora;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;

namespace {

const fs::path sourceDir = VANTORA_BENCH_SOURCE_DIR;
// --picture=<file.png>: the last picture of the page whose pixels were checked is saved there.
std::string picturePath;
// --poll=<ms>: how often the page is read while an opening is timed.
std::chrono::milliseconds pollInterval{50};

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text;
}

double msSince(Clock_::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock_::now() - start).count();
}

void put(const fs::path& root, const std::string& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
}

struct Colour {
    int r, g, b;
};

Colour tileColour(int index) {
    return {40 + (index * 53) % 180, 40 + (index * 97) % 180, 40 + (index * 151) % 180};
}

std::string tileSource(const std::string& name, int index) {
    const Colour c = tileColour(index);
    return "export function " + name + "() {\n  return <div data-tile=\"" + name + "\" style={{ width: \"160px\", height: \"96px\", "
           "borderRadius: \"8px\", background: \"rgb(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
           std::to_string(c.b) + ")\" }} />;\n}\n";
}

// A project folder with the UI library installed and `files` (relative path → text).
fs::path makeProject(const fs::path& parent, const std::string& name, bool standIn,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path root = parent / name;
    fs::create_directories(root);
    put(root, "package.json", "{\n  \"name\": \"" + name + "\",\n  \"private\": true,\n  \"dependencies\": "
                              "{ \"react\": \"19.2.9\", \"react-dom\": \"19.2.9\" }\n}\n");
    put(root, "tsconfig.json", "{ \"compilerOptions\": { \"jsx\": \"react-jsx\" } }\n");
    const fs::path modules = standIn ? test::fixturesDir() / "catalogue" / "kit" / "node_modules"
                                     : sourceDir / "bench" / "catalogue-ui" / "node_modules";
    fs::copy(modules, root / "node_modules", fs::copy_options::recursive);
    for (const auto& [relative, text] : files) put(root, relative, text);
    return fs::canonical(root);
}

// What the page shows, read by one script: the top document's start time, then one line per card
// (name, state, whether the card is on screen, the reason shown). Each preview is a document of
// its own (a sandboxed frame the page cannot look into): its state is what its frame reported.
constexpr const char* pollScript = R"JS((() => {
  const lines = [String(performance.timeOrigin)];
  for (const li of document.querySelectorAll('li.component')) {
    const f = li.querySelector('.preview');
    const r = li.getBoundingClientRect();
    const laid = r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
    const reason = li.querySelector('.reason');
    lines.push([li.querySelector('strong').textContent, li.dataset.state, laid ? 1 : 0,
                reason && !reason.hidden ? reason.textContent : ''].join('\t'));
  }
  return lines.join('\n');
})())JS";

struct Card {
    std::string name;
    std::string state;
    bool laid = false;  // on screen
    std::string reason;
    bool drawn() const { return state == "rendered"; }
};

struct PageState {
    double timeOrigin = 0;
    std::vector<Card> cards;
};

PageState parse(const std::string& text) {
    PageState page;
    std::istringstream in(text);
    std::string line;
    if (std::getline(in, line)) page.timeOrigin = std::atof(line.c_str());
    while (std::getline(in, line)) {
        Card card;
        std::istringstream fields(line);
        std::string laid;
        std::getline(fields, card.name, '\t');
        std::getline(fields, card.state, '\t');
        std::getline(fields, laid, '\t');
        std::getline(fields, card.reason);
        card.laid = laid == "1";
        page.cards.push_back(std::move(card));
    }
    return page;
}

// One script in flight at a time; its answer (or none, when the page is stuck) is picked up by
// the wait loop.
class Poller {
public:
    void poll(WebKitWebView* view, const char* script = pollScript) {
        if (pending_ && !pending_->done) return;
        pending_ = std::make_shared<Pending>();
        webkit_web_view_evaluate_javascript(
            view, script, -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<Pending>> held(static_cast<std::shared_ptr<Pending>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
                if (error) g_error_free(error);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    (*held)->text = text ? text : "";
                    (*held)->ok = true;
                    g_free(text);
                    g_object_unref(value);
                }
                (*held)->done = true;
            },
            new std::shared_ptr<Pending>(pending_));
    }
    // The answer that came since the last call, if any.
    std::optional<std::string> take() {
        if (!pending_ || !pending_->done) return std::nullopt;
        auto answer = pending_->ok ? std::optional<std::string>(pending_->text) : std::nullopt;
        pending_.reset();
        return answer;
    }
    bool busy() const { return pending_ && !pending_->done; }

private:
    struct Pending {
        bool done = false;
        bool ok = false;
        std::string text;
    };
    std::shared_ptr<Pending> pending_;
};

long rssKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Memory {
    long peakKiB = 0;
    std::size_t peakProcesses = 0;
    Clock_::time_point last{};
    void sample() {
        if (Clock_::now() - last < std::chrono::milliseconds(250)) return;
        last = Clock_::now();
        long total = 0;
        const auto pids = test::webProcessesBelow(static_cast<int>(::getpid()));
        for (int pid : pids) total += rssKiB(pid);
        peakKiB = std::max(peakKiB, total);
        peakProcesses = std::max(peakProcesses, pids.size());
    }
};

// Pixels: the whole page as WebKit draws it, every preview's tile centre in its own colour.
// Returns how many tiles show their colour (-1: no picture).
int tilesShowingTheirColour(WebKitWebView* view, std::string& detail) {
    const char* where = R"JS((() => [...document.querySelectorAll('li.component')].map(li => {
      const f = li.querySelector('.preview');
      const r = li.getBoundingClientRect();
      if (!f || li.dataset.state !== 'rendered' || r.bottom <= 0 || r.top >= innerHeight) return '';
      const b = f.getBoundingClientRect();
      return [Math.round(scrollX + b.left + 16 + 80), Math.round(scrollY + b.top + 16 + 48),
              li.querySelector('strong').textContent].join(' ');
    }).filter(Boolean).join('\n'))())JS";
    Poller poller;
    poller.poll(view, where);
    std::optional<std::string> text;
    if (!test::runMainLoopUntil([&] { return (text = poller.take()).has_value() || !poller.busy(); },
                                std::chrono::seconds(30)) ||
        !text) {
        detail = "the page did not answer";
        return -1;
    }
    struct Shot {
        bool done = false;
        GdkTexture* texture = nullptr;
    };
    auto shot = std::make_shared<Shot>();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Shot>> held(static_cast<std::shared_ptr<Shot>*>(data));
            (*held)->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            (*held)->done = true;
        },
        new std::shared_ptr<Shot>(shot));
    if (!test::runMainLoopUntil([&] { return shot->done; }, std::chrono::seconds(60)) || !shot->texture) {
        detail = "no picture of the page";
        return -1;
    }
    if (!picturePath.empty()) gdk_texture_save_to_png(shot->texture, picturePath.c_str());
    const int width = gdk_texture_get_width(shot->texture);
    const int height = gdk_texture_get_height(shot->texture);
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * height * 4);
    gdk_texture_download(shot->texture, pixels.data(), static_cast<gsize>(width) * 4);  // B G R A
    g_object_unref(shot->texture);
    int matching = 0;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int x = 0, y = 0;
        std::string name;
        fields >> x >> y >> name;
        // A tile's colour follows from its number; other components have no tile.
        if (!name.starts_with("Tile")) continue;
        const Colour colour = tileColour(std::atoi(name.c_str() + 4));
        const int r = colour.r, g = colour.g, b = colour.b;
        if (x < 0 || y < 0 || x >= width || y >= height) {
            detail += name + " outside the picture; ";
            continue;
        }
        const guchar* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        if (std::abs(p[2] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[0] - b) <= 8) ++matching;
        else if (detail.size() < 300) detail += name + " shows rgb(" + std::to_string(p[2]) + "," + std::to_string(p[1]) + "," +
                                                std::to_string(p[0]) + "); ";
    }
    return matching;
}

// A project window on one project folder, in which the Library is opened and closed.
class Window {
public:
    Window(test::AppEnvironment& env, const fs::path& root) : root_(root) {
        ProjectTrust::trust(root);
        const auto file = test::writeProject(env.projects().path(), root.filename().string() + ".vantora",
                                             test::payload({test::webFrame("a", "https://a.test", 0, 100, 400, 300)}));
        opened_ = test::openProjectWindow(file);
        if (opened_) opened_.document->workspace().setProjectMap(WebProjectScanner::scan(root));
    }
    explicit operator bool() const { return static_cast<bool>(opened_); }
    DocumentWindowController& controller() { return *opened_.controller; }
    ComponentCatalogueController* library() { return opened_.controller->componentCatalogue(); }

    // The window's own action, as Ctrl+2 runs it.
    void openLibrary() {
        gtk_widget_activate_action(GTK_WIDGET(controller().window().gobj()), "win.showLibraryMode", nullptr);
    }
    // Back to the canvas (Ctrl+1); waits until the helper has gone.
    void closeLibrary() {
        const int pid = library() && library()->helperProcess() ? library()->helperProcess()->pid() : 0;
        gtk_widget_activate_action(GTK_WIDGET(controller().window().gobj()), "win.showFlowMode", nullptr);
        if (pid > 0 && !test::runMainLoopUntil([&] { return !test::processRuns(pid); }, std::chrono::seconds(20)))
            std::fprintf(stderr, "the helper did not end\n");
        test::runMainLoopFor(std::chrono::milliseconds(200));
    }

private:
    fs::path root_;
    test::OpenedProject opened_;
};

// Opens the Library and waits until `done` says the page of this opening shows what it should
// (or `timeout` passes). `onPage` sees every answer of the page with the time since the action.
struct Opening {
    bool finished = false;
    double ms = 0;
    PageState last;
    double lastAnswerMs = -1;  // when the page last answered (-1: never)
    // Where the time went: the helper's handshake done (the page asked for), the page's first
    // answer, the first preview drawn, half of them drawn (-1: not reached).
    double helperReadyMs = -1, pageMs = -1, firstDrawnMs = -1, halfDrawnMs = -1;
    std::string steps() const {
        const auto at = [](double ms) { return ms < 0 ? std::string("—") : std::to_string(static_cast<int>(ms)); };
        return "helper ready " + at(helperReadyMs) + ", page " + at(pageMs) + ", first drawn " + at(firstDrawnMs) +
               ", half drawn " + at(halfDrawnMs) + " ms";
    }
    Memory memory;
    // " (the page has not answered for X s)" when it stopped answering for a while, else "".
    std::string silence() const {
        const double quiet = (lastAnswerMs < 0 ? ms : ms - lastAnswerMs) / 1000.0;
        if (quiet < 2) return "";
        char text[96];
        std::snprintf(text, sizeof text, "; the page has not answered for the last %.0f s", quiet);
        return text;
    }
};

Opening openAndWait(Window& window, std::chrono::seconds timeout,
                    const std::function<bool(const PageState&, double ms)>& onPage) {
    Opening result;
    Poller poller;
    const double wallStart = static_cast<double>(g_get_real_time()) / 1000.0;
    const auto start = Clock_::now();
    Clock_::time_point lastPoll{};
    window.openLibrary();
    result.finished = test::runMainLoopUntil(
        [&] {
            result.memory.sample();
            if (auto answer = poller.take()) {
                PageState page = parse(*answer);
                result.lastAnswerMs = msSince(start);
                if (page.timeOrigin + 5 >= wallStart) {
                    if (result.pageMs < 0) result.pageMs = result.lastAnswerMs;
                    int drawn = 0;
                    for (const Card& c : page.cards) drawn += c.drawn();
                    if (drawn > 0 && result.firstDrawnMs < 0) result.firstDrawnMs = result.lastAnswerMs;
                    if (!page.cards.empty() && 2 * drawn >= static_cast<int>(page.cards.size()) && result.halfDrawnMs < 0)
                        result.halfDrawnMs = result.lastAnswerMs;
                }
                // Only the page loaded for this opening counts (a small allowance for clock rounding).
                if (page.timeOrigin + 5 >= wallStart) {
                    const double ms = msSince(start);
                    result.last = std::move(page);
                    if (onPage(result.last, ms)) {
                        result.ms = ms;
                        return true;
                    }
                }
            }
            auto* library = window.library();
            if (library && library->connection() && result.helperReadyMs < 0) result.helperReadyMs = msSince(start);
            if (library && library->connection() && library->web() && !poller.busy() &&
                Clock_::now() - lastPoll >= pollInterval) {
                lastPoll = Clock_::now();
                poller.poll(library->web()->webView());
            }
            return false;
        },
        timeout);
    if (!result.finished) result.ms = msSince(start);
    return result;
}

int drawnCount(const PageState& page) {
    return static_cast<int>(std::count_if(page.cards.begin(), page.cards.end(), [](const Card& c) { return c.drawn(); }));
}

// The floor: a fresh node compiling each file alone; milliseconds from its start to its exit.
double floorRun(const fs::path& node, const fs::path& root, const std::vector<std::string>& files) {
    std::vector<std::string> args = {node.string(), (sourceDir / "bench" / "library_previews_floor.mjs").string(), root.string()};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock_::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = msSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "the floor failed (status %d)\n", status);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

std::string tileName(int index, int count) {
    const int digits = count > 100 ? 3 : 2;
    char name[16];
    std::snprintf(name, sizeof name, "Tile%0*d", digits, index);
    return name;
}

void tiles(test::AppEnvironment& env, int count, int rounds, std::chrono::seconds timeout, bool standIn, bool steps) {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> relative;
    for (int i = 0; i < count; ++i) {
        const std::string name = tileName(i, count);
        files.emplace_back("components/" + name + ".tsx", tileSource(name, i));
        relative.push_back("components/" + name + ".tsx");
    }
    const fs::path root = makeProject(env.projects().path(), "tiles-" + std::to_string(count), standIn, files);
    Window window(env, root);
    if (!window) {
        std::fprintf(stderr, "the project window did not open\n");
        return;
    }
    const auto node = BundledTools::node();
    if (!node) {
        std::fprintf(stderr, "no node\n");
        return;
    }
    std::printf("\nLibrary previews, %d components (%s), load average at start: %s\n", count,
                standIn ? "fixture stand-in UI library" : "react 19 of bench/catalogue-ui", loadAverage().c_str());
    // Every preview on screen drawn (the others are drawn as they are scrolled to).
    auto everyTileDrawn = [&](const PageState& page, double) {
        if (static_cast<int>(page.cards.size()) != count) return false;
        int onScreen = 0;
        for (const Card& c : page.cards) {
            if (!c.laid) continue;
            ++onScreen;
            if (!c.drawn()) return false;
        }
        return onScreen > 0;
    };
    // One opening with the pixels checked; prints its line; the time when it finished.
    auto appRound = [&](const std::string& label) -> std::optional<double> {
        Opening opening = openAndWait(window, timeout, everyTileDrawn);
        std::optional<double> time;
        std::string note;
        if (!opening.finished) {
            note = "not finished within " + std::to_string(timeout.count()) + " s (" + std::to_string(drawnCount(opening.last)) +
                   " of " + std::to_string(count) + " drawn";
            // How the cards stood at the page's last answer.
            std::map<std::string, int> states;
            int laid = 0;
            for (const Card& c : opening.last.cards) {
                ++states[c.state];
                laid += c.laid;
            }
            note += "; cards:";
            for (const auto& [state, n] : states) note += " " + state + " " + std::to_string(n);
            note += "; tiles laid out in their previews " + std::to_string(laid);
            note += opening.silence() + ")";
        } else {
            std::string detail;
            const int shown = tilesShowingTheirColour(window.library()->web()->webView(), detail);
            int onScreen = 0;
            for (const Card& c : opening.last.cards) onScreen += c.laid;
            if (shown == onScreen) time = opening.ms;
            else note = "drawn state reached at " + std::to_string(static_cast<int>(opening.ms)) + " ms, but " +
                        std::to_string(std::max(shown, 0)) + " of the tiles on screen show their colour: " + detail;
        }
        std::printf("  %-14s app %10.0f ms   peak preview memory %6.0f MiB in %zu processes%s%s\n", label.c_str(), opening.ms,
                    opening.memory.peakKiB / 1024.0, opening.memory.peakProcesses, note.empty() ? "" : "   ", note.c_str());
        if (steps) std::printf("  %-14s (%s)\n", "", opening.steps().c_str());
        std::fflush(stdout);
        window.closeLibrary();
        return time;
    };
    appRound("first opening");
    std::vector<double> app, floor, ratios;
    int unfinished = 0;
    for (int round = 1; round <= rounds; ++round) {
        const auto time = appRound("round " + std::to_string(round));
        const double floorMs = floorRun(*node, root, relative);
        floor.push_back(floorMs);
        if (time) {
            app.push_back(*time);
            ratios.push_back(*time / floorMs);
            std::printf("  %-14s floor %8.0f ms   ratio %.1f×\n", "", floorMs, *time / floorMs);
        } else {
            ++unfinished;
            std::printf("  %-14s floor %8.0f ms   ratio —\n", "", floorMs);
        }
        std::fflush(stdout);
    }
    std::printf("  %d components, %d rounds (%d not finished):\n", count, rounds, unfinished);
    std::printf("    floor: compile each file alone in a fresh node   min %8.0f ms  median %8.0f ms\n", minimum(floor), median(floor));
    if (!app.empty()) {
        std::printf("    Library: open until every preview has drawn     min %8.0f ms  median %8.0f ms\n", minimum(app), median(app));
        std::printf("    per-round ratio                                   min %8.1f ×   median %8.1f ×   (target ≤ 10×)\n",
                    minimum(ratios), median(ratios));
    } else {
        std::printf("    Library: no round finished\n");
    }
    std::printf("  load average at end: %s\n", loadAverage().c_str());
    std::fflush(stdout);
}

void loops(test::AppEnvironment& env, int rounds, std::chrono::seconds timeout, bool standIn) {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> healthy;
    for (int i = 0; i < 4; ++i) {
        const std::string name = tileName(i, 4);
        files.emplace_back("components/" + name + ".tsx", tileSource(name, i));
        healthy.push_back(name);
    }
    files.emplace_back("components/Spin.tsx", "export function Spin() {\n  while (true) {}\n}\n");
    files.emplace_back("components/Later.tsx",
                       "import { useEffect } from \"react\";\n"
                       "export function Later() {\n"
                       "  useEffect(() => { setTimeout(() => { for (;;) {} }, 1000); }, []);\n"
                       "  return <div data-tile=\"Later\" style={{ width: \"160px\", height: \"96px\", background: \"rgb(200, 60, 60)\" }} />;\n"
                       "}\n");
    files.emplace_back("components/Promised.tsx",
                       "import { useEffect } from \"react\";\n"
                       "export function Promised() {\n"
                       "  useEffect(() => { new Promise((done) => setTimeout(done, 1000)).then(() => { for (;;) {} }); }, []);\n"
                       "  return <p>Promised</p>;\n}\n");
    files.emplace_back("components/Hog.tsx",
                       "const kept: Float64Array[] = [];\n"
                       "function grow() { for (let i = 0; i < 4; i += 1) kept.push(new Float64Array(1 << 20).fill(1)); setTimeout(grow, 0); }\n"
                       "export function Hog() { grow(); return <p>Hog</p>; }\n");
    const fs::path root = makeProject(env.projects().path(), "loops", standIn, files);
    Window window(env, root);
    if (!window) {
        std::fprintf(stderr, "the project window did not open\n");
        return;
    }
    std::printf("\nLibrary previews with runaways (4 healthy tiles; Spin loops in its render, Later loops 1 s after "
                "rendering, Promised loops in a promise callback 1 s after, Hog allocates without end), load average at start: %s\n",
                loadAverage().c_str());
    std::printf("  memory limits: the page's process %u MB, each check's process %u MB\n", CatalogueWebView::memoryLimitMB(),
                PreviewCheckView::memoryLimitMB());
    const auto isHealthy = [&](const std::string& name) { return std::find(healthy.begin(), healthy.end(), name) != healthy.end(); };
    for (int round = 1; round <= rounds; ++round) {
        std::optional<double> healthyFirst;
        std::map<std::string, double> failedAt;
        std::set<std::string> blamed;  // healthy cards ever shown failed or as a suspect
        std::map<std::string, std::string> reasons;
        const std::vector<std::string> runaways = {"Spin", "Later", "Promised", "Hog"};
        Opening opening = openAndWait(window, timeout, [&](const PageState& page, double ms) {
            int drawn = 0;
            for (const Card& c : page.cards) {
                if (isHealthy(c.name)) {
                    drawn += c.drawn();
                    if (c.state != "rendered" && c.state != "rendering") blamed.insert(c.name + " (" + c.state + ")");
                } else if (c.reason.starts_with("Render failed")) {
                    reasons[c.name] = c.reason;
                    failedAt.emplace(c.name, ms);
                }
            }
            if (drawn == 4 && !healthyFirst) healthyFirst = ms;
            return drawn == 4 && failedAt.size() == runaways.size();
        });
        const auto shown = [](const std::optional<double>& ms) {
            return ms ? std::to_string(static_cast<int>(*ms)) + " ms" : std::string("never");
        };
        std::string failures;
        for (const auto& name : runaways)
            failures += " " + name + " " + (failedAt.contains(name) ? shown(failedAt[name]) : std::string("never")) + ";";
        std::printf("  round %d: healthy drawn first %s (target ≤ 8 s); \"Render failed\" at:%s (target ≤ 15 s each)\n", round,
                    shown(healthyFirst).c_str(), failures.c_str());
        if (opening.finished) {
            std::string detail;
            const int colours = tilesShowingTheirColour(window.library()->web()->webView(), detail);
            std::printf("           all settled (healthy drawn, both convicted) at %.0f ms; healthy tiles showing their colour: %d "
                        "of 4 %s\n", opening.ms, std::max(colours, 0), detail.c_str());
        } else {
            int drawn = 0;
            for (const Card& c : opening.last.cards) drawn += isHealthy(c.name) && c.drawn();
            std::printf("           not finished within %lld s (%d of 4 healthy drawn%s)\n", static_cast<long long>(timeout.count()),
                        drawn, opening.silence().c_str());
        }
        for (const auto& [name, text] : reasons) std::printf("           %s: %s\n", name.c_str(), text.c_str());
        if (!blamed.empty()) {
            std::string names;
            for (const auto& b : blamed) names += " " + b;
            std::printf("           healthy cards shown as failed or suspect:%s\n", names.c_str());
        }
        std::printf("           peak memory of the preview processes: %.0f MiB in at most %zu processes\n",
                    opening.memory.peakKiB / 1024.0, opening.memory.peakProcesses);
        std::fflush(stdout);
        window.closeLibrary();
    }
    std::printf("  load average at end: %s\n", loadAverage().c_str());
}

std::string option(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--" + name + "=")) return arg.substr(name.size() + 3);
        if (arg == "--" + name) return "1";
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    setenv("VANTORA_SOURCE_DIR", sourceDir.c_str(), 0);
    setenv("VANTORA_RESOURCES_DIR", (sourceDir / "resources").c_str(), 0);
    // The helper's disk cache of UI library bundles: fresh for this run, so the first opening
    // builds the bundle as a user's first opening does.
    test::TemporaryFolder cache;
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    const bool standIn = option(argc, argv, "stand-in", "") == "1";
    if (!standIn && !fs::exists(sourceDir / "bench" / "catalogue-ui" / "node_modules" / "react-dom" / "client.js")) {
        std::fprintf(stderr, "React is not installed for the benchmark: run `npm ci` in bench/catalogue-ui (or pass --stand-in)\n");
        return 1;
    }
    if (!test::displayAvailable()) {
        std::fprintf(stderr, "bench_library_previews needs a display: run it under xvfb-run\n");
        return 1;
    }
    std::vector<int> sizes;
    {
        std::istringstream list(option(argc, argv, "sizes", "20,80,320"));
        for (std::string item; std::getline(list, item, ',');)
            if (std::atoi(item.c_str()) > 0) sizes.push_back(std::atoi(item.c_str()));
    }
    const int rounds = std::max(1, std::atoi(option(argc, argv, "rounds", "5").c_str()));
    const int loopRounds = std::atoi(option(argc, argv, "loops", "3").c_str());
    const auto timeoutText = option(argc, argv, "timeout", "");
    picturePath = option(argc, argv, "picture", "");
    pollInterval = std::chrono::milliseconds(std::max(10, std::atoi(option(argc, argv, "poll", "50").c_str())));
    const bool steps = option(argc, argv, "steps", "") == "1";
    const bool noTiles = option(argc, argv, "no-tiles", "") == "1";
    std::printf("bench_library_previews: load average at start: %s (%ld cores)\n", loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    test::AppEnvironment env;
    env.cardsWithoutPages();
    env.useAppTheme();
    test::AppEnvironment::useProjectWindows();
    if (!noTiles) {
        for (int n : sizes) {
            const auto timeout = std::chrono::seconds(timeoutText.empty() ? 60 + n / 2 : std::atoi(timeoutText.c_str()));
            tiles(env, n, rounds, timeout, standIn, steps);
            test::closeAllDocuments();
        }
    }
    if (loopRounds > 0) {
        loops(env, loopRounds, std::chrono::seconds(timeoutText.empty() ? 60 : std::atoi(timeoutText.c_str())), standIn);
        test::closeAllDocuments();
    }
    ProjectTrust::revokeAll();
    std::printf("\nload average at end: %s\n", loadAverage().c_str());
    return 0;
}
