// The Library's live previews as a user waits for them, in the real project window and its web
// view.
//
// The default scenario (--project=vite) is a realistic project: the vite-tailwind fixture (Vite
// 6, React 19, TypeScript, Tailwind CSS v4 through its Vite plugin, four weights of an
// @fontsource web font and a local font in the global sheet, CSS modules, a modal, env reads)
// with N more components, each with Tailwind classes, a CSS module, two of the project's
// components through its path alias and an env read. Each round, interleaved, one of each:
//   app    Ctrl+2, pressed through the X server (the app's own keys), until every card on screen
//          shows its drawn preview, timed to the window's next frame on its frame clock; then
//          the page's margin is clicked (the keyboard) and Page Down, then End, are pressed,
//          each timed until the cards then on screen are drawn (the next frame again); then the
//          scrollbar's thumb is dragged to the middle of its track (the X server's pointer), timed
//          from the button's release until the cards on screen there are drawn;
//   plain  the project's own Vite dev server, started from its node_modules
//          (bench/library_plain_vite.mjs, as `npm run dev` starts it), and a page of it that
//          imports the global sheet and the same components the Library shows on screen into
//          one document, each mounted in a card-sized element, loaded in a web view of the
//          Library page's size in a window of its own (a web process and an empty HTTP cache of
//          its own, as the Library's page has each opening); timed from the server's start until
//          every component is mounted, to the window's next frame.
// Also per round: the peak resident memory of the helper's process tree (node and esbuild's
// service) and of the plain server's, sampled every 100 ms, and what each server process wrote
// (/proc/<pid>/io wchar: its sockets, mostly) by the time the Library's first screen, or the
// plain page, was drawn and the server had been quiet for half a second. One untimed first
// opening and plain load come first (both Vite caches pre-bundle the packages, as at a user's
// first start); it also tells which cards are on screen. Min and median of each, and of the
// per-round ratio app / plain (target ≤ 1.5×).
//
// --project=tiles: the earlier scenario: the Library is opened with the window's own action (the one Ctrl+2 runs), the app starts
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
// (allocates without end): time to the healthy previews drawn (the first time, and for good: the
// last time they came back after a reload of the page), to each runaway's "Render failed" text,
// (and, since a card keeps a still of its last drawing over a reload, to the healthy previews
// shown: live or as that still), how many times a healthy card was blanked (drawn, then not, or
// its page loaded anew; and blank as seen: neither live nor a still) and held
// back as a suspect (the watchdog's own list, read every turn of the wait loop), whether one was
// ever shown as failed or as a suspect, and the peak memory of the preview processes. With
// --load=K, K busy loops (children of this process, on the cores it is pinned to) run through
// every other opening: rounds alternate unloaded and loaded, min and median of each.
// Memory: the resident memory (VmRSS) of every WebKit web process below this one summed (the
// catalogue page's and the checks' own; the window shows no other web page), sampled every
// 250 ms; its peak per round.
//
//   bench_library_previews [--sizes=20,80,320] [--rounds=5] [--timeout=S] [--loops=3] [--load=K]
//                          [--project=vite|tiles] [--no-tiles] [--stand-in] [--steps] [--picture=<png>]
//                          [--idle-before-end] [--trace] [--documents=K]
// --idle-before-end: End is pressed once the Library is idle after Page Down (no preview it has
// started still drawing, and its warm preview pages made: a user who looks at a screen for a
// moment before jumping), not at once; the wait is printed.
// --loops=0 skips the second scenario, --no-tiles the first. The UI library is the real React
// of bench/catalogue-ui (install it once with `npm ci` there); --stand-in uses the test
// fixture's few-line stand-in; --steps prints where each opening's time went (the helper's
// handshake, the page's first answer, the first and half of the previews drawn). Needs a display: run under xvfb-run (see docs/design/performance.md).

#include "app/AppDelegate.hpp"
#include "app/MainMenu.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "devserver/CatalogueWebView.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "devserver/PreviewCheckView.hpp"
#include "devserver/WebProcessCPU.hpp"
#include "agents/BundledTools.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "project/WebProjectScanner.hpp"
#include "support/ProcessMemory.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/ChildProcess.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WebScript.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"

#include <X11/keysym.h>
#include <glib.h>
#include <gdkmm/frameclock.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <csignal>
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
bool idleBeforeEnd = false;
// --documents=K: after each round's scrolling, with the page idle, K preview documents and K empty
// documents are added to the page one at a time (see probeDocuments()).
int documentProbes = 0;
// --trace: the runaway scenario prints every change of what the cards show and of the
// watchdog's suspects, with its time from the opening.
bool traceCards = false;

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
  const bottom = Math.abs(scrollY + innerHeight - document.documentElement.scrollHeight) < 2;
  const lines = [[performance.timeOrigin, Math.round(scrollY), bottom ? 1 : 0].join('\t')];
  for (const li of document.querySelectorAll('li.component')) {
    const f = li.querySelector('.preview');
    const r = li.getBoundingClientRect();
    const laid = r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
    const reason = li.querySelector('.reason');
    const still = li.querySelector('img.still');
    const b = (f || li).getBoundingClientRect();
    lines.push([li.querySelector('strong').textContent, li.dataset.state, laid ? 1 : 0, li.dataset.id,
                reason && !reason.hidden ? reason.textContent : '',
                still && still.complete && still.naturalWidth > 0 ? 1 : 0,
                Math.round(b.left + 16 + 80), Math.round(b.top + 16 + 48)].join('\t'));
  }
  return lines.join('\n');
})())JS";

struct Card {
    std::string name;
    std::string state;
    bool laid = false;  // on screen
    std::string id;     // the component's id (the watchdog's name for it)
    std::string reason;
    bool still = false;  // shows the still of its last drawing (the page was loaded again over it)
    int viewX = 0, viewY = 0;  // where a tile's colour shows, in the view
    bool drawn() const { return state == "rendered"; }
    // What the user sees in the card is a drawing of the preview: its live one or its still.
    bool shown() const { return drawn() || still; }
};

struct PageState {
    double timeOrigin = 0;
    int scrollY = 0;
    bool atBottom = false;
    std::vector<Card> cards;
};

PageState parse(const std::string& text) {
    PageState page;
    std::istringstream in(text);
    std::string line;
    if (std::getline(in, line)) {
        std::istringstream first(line);
        int bottom = 0;
        first >> page.timeOrigin >> page.scrollY >> bottom;
        page.atBottom = bottom == 1;
    }
    while (std::getline(in, line)) {
        Card card;
        std::istringstream fields(line);
        std::string laid;
        std::getline(fields, card.name, '\t');
        std::getline(fields, card.state, '\t');
        std::getline(fields, laid, '\t');
        std::getline(fields, card.id, '\t');
        std::getline(fields, card.reason, '\t');
        std::string still;
        std::getline(fields, still, '\t');
        fields >> card.viewX >> card.viewY;
        card.laid = laid == "1";
        card.still = still == "1";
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

// The first frame the window's frame clock begins after now, in milliseconds since `startUs`
// (g_get_monotonic_time(), the frame clock's own time base): what was on the page by now is on
// screen in that frame.
double nextFrameMs(Gtk::Widget& widget, gint64 startUs) {
    struct Tick {
        bool done = false;
        gint64 at = 0;
    };
    auto tick = std::make_shared<Tick>();
    widget.add_tick_callback([tick](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        tick->at = clock->get_frame_time();
        tick->done = true;
        return false;
    });
    widget.queue_draw();
    if (!test::runMainLoopUntil([&] { return tick->done; }, std::chrono::seconds(5)))
        return static_cast<double>(g_get_monotonic_time() - startUs) / 1000.0;
    return static_cast<double>(tick->at - startUs) / 1000.0;
}

// Opens the Library by `open` (the window's own action when none is given) and waits until
// `done` says the page of this opening shows what it should; the time is that of the window's
// next frame.
Opening openAndWait(Window& window, std::chrono::seconds timeout,
                    const std::function<bool(const PageState&, double ms)>& onPage,
                    const std::function<void()>& open = {}, const std::function<void()>& sample = {}) {
    Opening result;
    Poller poller;
    const double wallStart = static_cast<double>(g_get_real_time()) / 1000.0;
    const auto start = Clock_::now();
    const gint64 startUs = g_get_monotonic_time();
    Clock_::time_point lastPoll{};
    if (open) open();
    else window.openLibrary();
    result.finished = test::runMainLoopUntil(
        [&] {
            result.memory.sample();
            if (sample) sample();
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
                        result.ms = nextFrameMs(window.controller().window(), startUs);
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

// The page lists all `count` cards and every card laid out on screen shows its drawn preview.
bool everyCardOnScreenDrawn(const PageState& page, std::size_t count) {
    if (page.cards.size() != count) return false;
    int onScreen = 0;
    for (const Card& c : page.cards) {
        if (!c.laid) continue;
        ++onScreen;
        if (!c.drawn()) return false;
    }
    return onScreen > 0;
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
        return everyCardOnScreenDrawn(page, static_cast<std::size_t>(count));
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

// ---------------------------------------------------------------------------------------------
// The realistic project: tests/fixtures/catalogue/vite-tailwind (Vite 6, React 19, Tailwind v4
// through its Vite plugin, @fontsource web fonts and a local font in the global sheet, CSS
// modules, a modal, env reads) with `count` more components, against the project's own Vite dev
// server and a page of it that renders the same on-screen components in one document.

// Every process's children, by parent id (/proc/<pid>/stat).
std::map<int, std::vector<int>> childProcesses() {
    std::map<int, std::vector<int>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        children[parent].push_back(std::atoi(name.c_str()));
    }
    return children;
}

// Resident memory of `pid` and every process below it, in KiB.
long treeKiB(int pid) {
    auto children = childProcesses();
    long total = 0;
    std::vector<int> todo = {pid};
    while (!todo.empty()) {
        const int next = todo.back();
        todo.pop_back();
        total += rssKiB(next);
        for (int child : children[next]) todo.push_back(child);
    }
    return total;
}

// What the node server at or below `pid` (the helper is started through a wrapper) has written
// so far, mostly to its sockets: /proc/<pid>/io "wchar" of the first process named node.
long long writtenBytes(int pid) {
    auto children = childProcesses();
    std::vector<int> todo = {pid};
    while (!todo.empty()) {
        const int next = todo.front();
        todo.erase(todo.begin());
        std::ifstream comm("/proc/" + std::to_string(next) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "node") {
            std::ifstream io("/proc/" + std::to_string(next) + "/io");
            for (std::string line; std::getline(io, line);)
                if (line.rfind("wchar:", 0) == 0) return std::atoll(line.c_str() + 6);
            return -1;
        }
        for (int child : children[next]) todo.push_back(child);
    }
    return -1;
}

// What `pid` has written once it has been quiet for half a second (the loads still in flight
// when the last preview on screen was drawn, such as those a screen ahead, are counted).
long long writtenWhenQuiet(int pid) {
    long long last = writtenBytes(pid);
    const auto until = Clock_::now() + std::chrono::seconds(10);
    while (Clock_::now() < until) {
        test::runMainLoopFor(std::chrono::milliseconds(500));
        const long long now = writtenBytes(pid);
        if (now == last) break;
        last = now;
    }
    return last;
}

struct TreePeak {
    long peakKiB = 0;
    Clock_::time_point last{};
    void sample(int pid) {
        if (pid <= 0 || Clock_::now() - last < std::chrono::milliseconds(100)) return;
        last = Clock_::now();
        peakKiB = std::max(peakKiB, treeKiB(pid));
    }
};

fs::path makeViteProject(const fs::path& parent, int count) {
    const fs::path fixture = test::fixturesDir() / "catalogue" / "vite-tailwind";
    const fs::path root = parent / ("northwind-" + std::to_string(count));
    fs::create_directories(root);
    for (const auto& entry : fs::directory_iterator(fixture)) {
        if (entry.path().filename() == "node_modules") continue;
        fs::copy(entry.path(), root / entry.path().filename(), fs::copy_options::recursive);
    }
    std::error_code linked;
    fs::copy(fixture / "node_modules", root / "node_modules", fs::copy_options::recursive | fs::copy_options::create_hard_links, linked);
    if (linked) {  // another file system: copied
        fs::remove_all(root / "node_modules");
        fs::copy(fixture / "node_modules", root / "node_modules", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    for (const char* cache : {".vite", ".vite-vantora"}) fs::remove_all(root / "node_modules" / cache);
    put(root, "src/tiles/Tile.module.css", ".tile { border-radius: var(--radius-card); box-shadow: var(--shadow-card); }\n");
    const char* statuses[] = {"online", "away", "offline"};
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Tile%03d", i);
        put(root, std::string("src/tiles/") + name + ".tsx",
            std::string("import styles from \"./Tile.module.css\";\n"
                        "import { Button } from \"@/components/Button\";\n"
                        "import StatusPill from \"@/components/StatusPill\";\n\n"
                        "export function ") + name + "({ title = \"Tile " + std::to_string(i) + "\" }: { title?: string }) {\n"
                        "  return (\n"
                        "    <section className={`${styles.tile} bg-white p-4 font-sans`}>\n"
                        "      <h3 className=\"text-base font-semibold text-gray-900\">{title}</h3>\n"
                        "      <p className=\"mt-1 text-sm text-gray-600\">{import.meta.env.VITE_BRAND_NAME} · " + std::to_string(i % 7) +
                        " open</p>\n"
                        "      <div className=\"mt-3 flex items-center gap-2\"><StatusPill status=\"" + statuses[i % 3] +
                        "\" /><Button>Open</Button></div>\n"
                        "    </section>\n  );\n}\n");
    }
    return fs::canonical(root);
}

// The plain page: the project's global sheet and the given components (name, file), each mounted
// in a card-sized element of its own in one document laid out as the Library's cards; it says how
// many it has mounted in its body's data-mounted.
void writePlainPage(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& shown) {
    put(root, "bench-plain.html",
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>plain</title>\n"
        "<style>body { margin: 16px; } ul { list-style: none; padding: 0; display: grid; grid-template-columns: "
        "repeat(auto-fill, minmax(320px, 1fr)); gap: 14px; } li { padding: 12px; border-radius: 12px; border: 1px solid #ddd; } "
        "li > b { display: block; height: 20px; } li > div { height: 180px; margin-top: 8px; padding: 16px; box-sizing: border-box; "
        "overflow: hidden; }</style>\n"
        "</head><body><ul id=\"grid\"></ul><script type=\"module\" src=\"/src/bench-plain.tsx\"></script></body></html>\n");
    std::string imports, list;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        imports += "import * as m" + std::to_string(i) + " from \"/" + shown[i].second + "\";\n";
        list += "[\"" + shown[i].first + "\", m" + std::to_string(i) + "],\n";
    }
    put(root, "src/bench-plain.tsx",
        "import \"./index.css\";\nimport { createElement } from \"react\";\nimport { flushSync } from \"react-dom\";\n"
        "import { createRoot } from \"react-dom/client\";\n" + imports +
        "const list: [string, any][] = [\n" + list + "];\n"
        "const grid = document.getElementById(\"grid\")!;\n"
        "let mounted = 0;\n"
        "for (const [name, m] of list) {\n"
        "  const item = document.createElement(\"li\");\n"
        "  const head = document.createElement(\"b\");\n"
        "  head.textContent = name;\n"
        "  const place = document.createElement(\"div\");\n"
        "  item.append(head, place);\n"
        "  grid.append(item);\n"
        "  const Component = m[name] ?? m.default;\n"
        "  try {\n"
        "    flushSync(() => createRoot(place).render(createElement(Component)));\n"
        "    mounted += 1;\n"
        "  } catch (error) {\n"
        "    console.error(name, error);\n"
        "  }\n"
        "}\n"
        "document.body.dataset.mounted = String(mounted);\n");
}

// Runs the main loop, reading `view` every poll interval with `script`, until `done` holds for an
// answer; the time of the window's next frame after that (ms since `startUs`), or nothing.
std::optional<double> pollUntil(WebKitWebView* view, Gtk::Widget& frameOf, gint64 startUs, std::chrono::seconds timeout,
                                const char* script, const std::function<bool(const std::string&)>& done,
                                const std::function<void()>& sample) {
    Poller poller;
    Clock_::time_point lastPoll{};
    bool finished = false;
    const bool met = test::runMainLoopUntil(
        [&] {
            if (sample) sample();
            if (auto answer = poller.take(); answer && done(*answer)) return finished = true;
            if (!poller.busy() && Clock_::now() - lastPoll >= pollInterval) {
                lastPoll = Clock_::now();
                poller.poll(view, script);
            }
            return false;
        },
        timeout);
    if (!met || !finished) return std::nullopt;
    return nextFrameMs(frameOf, startUs);
}

struct Summary {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    std::string text(const char* unit = "ms", int decimals = 0) const {
        if (values.empty()) return "—";
        char out[96];
        std::snprintf(out, sizeof out, "%.*f / %.*f %s", decimals, minimum(values), decimals, median(values), unit);
        return out;
    }
};

// What one more document costs the Library's page, measured one at a time while the page is
// idle (its previews drawn, nothing loading): a sandboxed frame like a card's, laid over the page
// at a card's size, given either a card's preview address (its modules are in the web view's
// cache by then: the cost of a document per preview once the cache is warm) or an empty document
// whose only script tells the page it ran. Each is timed in the page from the frame's making
// until its report (the preview's first commit), with the CPU time of the web processes' main
// threads and their wait for a CPU over that time (WebProcessCPU); then the frame is removed.
struct DocumentCosts {
    Summary wall, cpu, wait;
};

void probeDocuments(WebKitWebView* view, int count, DocumentCosts& preview, DocumentCosts& empty) {
    const auto mainThreads = [](auto read) {
        long long total = 0;
        for (int pid : WebProcessCPU::webProcesses())
            if (auto value = read(pid)) total += value->count();
        return total;
    };
    // The page at rest first: nothing it started is still rendering (at most 20 s).
    test::runMainLoopUntil(
        [&] {
            return test::evaluateScript(view, "String(![...document.querySelectorAll('li.component')].some("
                                              "li => li.dataset.started && li.dataset.state === 'rendering'))") == "true";
        },
        std::chrono::seconds(20));
    test::runMainLoopFor(std::chrono::seconds(1));
    for (int k = 0; k < 2 * count; ++k) {
        const bool bare = k % 2 == 1;
        const long long cpu0 = mainThreads(&WebProcessCPU::threadTime), wait0 = mainThreads(&WebProcessCPU::threadWait);
        test::evaluateScript(view, std::string("(() => { window.__probe = null; const items = document.querySelectorAll('li.component');"
            " const li = items[") + std::to_string(k / 2) + " % items.length]; const f = document.createElement('iframe');"
            " f.setAttribute('sandbox', 'allow-scripts'); f.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:180px;z-index:9';"
            " const t0 = performance.now();"
            " const done = (event) => { const d = event.data; if (event.source !== f.contentWindow) return;"
            "   if (d === 'ran' || (d && d.vantoraPreview && d.vantoraPreview.state === 'rendered')) {"
            "     window.__probe = performance.now() - t0; removeEventListener('message', done); } };"
            " addEventListener('message', done);" +
            (bare ? std::string(" f.srcdoc = '<!doctype html><p>x</p><script>parent.postMessage(\"ran\", \"*\")<\\/script>';")
                  : std::string(" f.src = li.querySelector('button[data-add]').dataset.url + '&wait=0';")) +
            " document.body.append(f); window.__probeFrame = f; return 'ok'; })()");
        std::string ms = "null";
        test::runMainLoopUntil(
            [&] {
                ms = test::evaluateScript(view, "String(window.__probe)");
                return ms != "null";
            },
            std::chrono::seconds(15));
        const long long cpu1 = mainThreads(&WebProcessCPU::threadTime), wait1 = mainThreads(&WebProcessCPU::threadWait);
        test::evaluateScript(view, "window.__probeFrame.remove(); 'ok'");
        if (ms != "null") {
            DocumentCosts& into = bare ? empty : preview;
            into.wall.add(std::atof(ms.c_str()));
            into.cpu.add(static_cast<double>(cpu1 - cpu0));
            into.wait.add(static_cast<double>(wait1 - wait0));
        }
        test::runMainLoopFor(std::chrono::milliseconds(500));
    }
}

// The scrollbar's thumb dragged from where it is to the middle of its track, through the X
// server (the view scrolls to the middle of the list, past cards never near the view before);
// timed from the button's release until the view rests there and every card on screen is drawn,
// to the window's next frame. Nothing (and a note) when the drag did not scroll the view.
std::optional<double> dragToMiddle(WebKitWebView* view, Gtk::Widget& web, Gtk::Widget& frameOf, test::XInput& input,
                                   std::string& note, const std::function<void()>& sample) {
    std::istringstream geometry(test::evaluateScript(
        view, "[scrollY, innerHeight, document.documentElement.scrollHeight, innerWidth].join(' ')"));
    double scrollY = 0, height = 0, total = 0, width = 0;
    geometry >> scrollY >> height >> total >> width;
    if (height <= 0 || total <= height * 2 || width <= 0) {
        note += "; no middle to drag to";
        return std::nullopt;
    }
    const double x = web.get_width() - 4.0;
    const double scale = web.get_height() / height;
    const double from = (scrollY + height / 2) / total * height * scale;
    const double to = web.get_height() / 2.0;
    input.moveTo(web, x, from);
    test::runMainLoopFor(std::chrono::milliseconds(300));  // the overlay scrollbar shows under the pointer
    input.press();
    for (int step = 1; step <= 8; ++step) {
        input.moveTo(web, x, from + (to - from) * step / 8);
        test::runMainLoopFor(std::chrono::milliseconds(16));
    }
    input.release();
    const gint64 startUs = g_get_monotonic_time();
    const double middle = (total - height) / 2;
    const auto there = [&](const std::string& text) {
        const PageState page = parse(text);
        if (std::abs(page.scrollY - middle) > height) return false;
        std::size_t cards = page.cards.size();
        return everyCardOnScreenDrawn(page, cards);
    };
    const auto ms = pollUntil(view, frameOf, startUs, std::chrono::seconds(30), pollScript, there, sample);
    note += "; middle by the scrollbar: " + (ms ? std::to_string(static_cast<int>(*ms)) + " ms" : std::string("not reached or not drawn")) +
            " (from y " + std::to_string(static_cast<int>(scrollY)) + " to " + test::evaluateScript(view, "String(Math.round(scrollY))") +
            " of " + std::to_string(static_cast<int>(total)) + ")";
    return ms;
}

void realistic(test::AppEnvironment& env, int count, int rounds, std::chrono::seconds timeout, test::XInput& input) {
    const fs::path root = makeViteProject(env.projects().path(), count);
    Window window(env, root);
    if (!window) {
        std::fprintf(stderr, "the project window did not open\n");
        return;
    }
    Gtk::Window& projectWindow = window.controller().window();
    input.focusWindow(projectWindow);
    if (!test::runMainLoopUntil([&] { return projectWindow.is_active(); }))
        std::fprintf(stderr, "the project window did not get the keyboard focus\n");
    const auto node = BundledTools::node();
    if (!node) {
        std::fprintf(stderr, "no node\n");
        return;
    }
    const std::size_t listed = window.controller().document()->workspace().projectMap()
                                   ? window.controller().document()->workspace().projectMap()->components.size()
                                   : 0;
    std::printf("\nLibrary previews of a Vite + React 19 + Tailwind v4 project (the vite-tailwind fixture and %d tiles; %zu "
                "components in the project map), load average at start: %s\n",
                count, listed, loadAverage().c_str());
    const auto helperPid = [&] {
        auto* library = window.library();
        return library && library->helperProcess() ? library->helperProcess()->pid() : 0;
    };
    std::size_t cards = 0;
    // Ctrl+2, through the X server.
    const auto pressCtrl2 = [&] {
        input.raiseWindow(projectWindow);
        input.key(XK_2, {XK_Control_L});
    };
    // One opening by Ctrl+2: until every card on screen is drawn; then, with the Library's page
    // given the keyboard by a click on its margin, Page Down and End, each until the cards then on
    // screen are drawn.
    struct AppRound {
        std::optional<double> openMs, pageDownMs, endMs, middleMs;
        long long bytes = -1;
        long peakKiB = 0;
        std::string note;
    };
    std::size_t onScreenCount = 16;  // cards on screen, from the first opening
    DocumentCosts previewDocuments, emptyDocuments;  // --documents
    const auto appRound = [&](bool scroll) {
        AppRound round;
        TreePeak peak;
        Memory webMemory;
        const auto sample = [&] {
            peak.sample(helperPid());
            webMemory.sample();
        };
        Opening opening = openAndWait(
            window, timeout,
            [&](const PageState& page, double) {
                cards = std::max(cards, page.cards.size());  // the page may be read while its list is still parsed
                return everyCardOnScreenDrawn(page, cards);
            },
            pressCtrl2, sample);
        if (!opening.finished) {
            int drawn = 0;
            for (const Card& c : opening.last.cards) drawn += c.drawn();
            round.note = "not finished within " + std::to_string(timeout.count()) + " s (" + std::to_string(drawn) + " of " +
                         std::to_string(opening.last.cards.size()) + " drawn" + opening.silence() + ")";
        } else {
            round.openMs = opening.ms;
            round.note = opening.steps();
            const int pid = helperPid();
            round.bytes = pid > 0 ? writtenWhenQuiet(pid) : -1;
            if (scroll) {
                WebKitWebView* view = window.library()->web()->webView();
                Gtk::Widget& web = window.library()->web()->widget();
                input.click(web, 6, 6);  // the page's margin: the keyboard, nothing else
                test::runMainLoopFor(std::chrono::milliseconds(300));
                gint64 startUs = g_get_monotonic_time();
                double arrivedMs = -1;  // when the view had scrolled there
                const auto scrolled = [&](bool toEnd) {
                    return [&, toEnd](const std::string& text) {
                        const PageState page = parse(text);
                        const bool there = toEnd ? page.atBottom : page.scrollY > 0;
                        if (there && arrivedMs < 0) arrivedMs = static_cast<double>(g_get_monotonic_time() - startUs) / 1000.0;
                        return there && everyCardOnScreenDrawn(page, cards);
                    };
                };
                startUs = g_get_monotonic_time();
                input.key(XK_Page_Down);
                round.pageDownMs = pollUntil(view, projectWindow, startUs, std::chrono::seconds(30), pollScript, scrolled(false), sample);
                const double pageDownArrived = arrivedMs;
                if (idleBeforeEnd) {
                    // Idle: nothing started is drawing and the warm pages (as many as a screen
                    // holds, or as many cards as have no frame yet) are made; at most 30 s.
                    const std::string idle = "(() => { const items = [...document.querySelectorAll('li.component')];"
                        " const left = items.filter(li => !li.dataset.started).length;"
                        " const busy = items.some(li => li.dataset.started && li.dataset.state === 'rendering');"
                        " const warm = document.querySelectorAll('iframe.pooled[data-warm=\"ready\"]:not(.preview)').length;"
                        " return String(!busy && warm >= Math.min(" + std::to_string(onScreenCount) + ", left)); })()";
                    const gint64 idleUs = g_get_monotonic_time();
                    const bool reached = test::runMainLoopUntil(
                        [&] {
                            sample();
                            return test::evaluateScript(view, idle) == "true";
                        },
                        std::chrono::seconds(30));
                    round.note += "; idle " + std::string(reached ? "" : "not reached ") + "after " +
                                  std::to_string((g_get_monotonic_time() - idleUs) / 1000) + " ms";
                }
                arrivedMs = -1;
                startUs = g_get_monotonic_time();
                input.key(XK_End);
                round.endMs = pollUntil(view, projectWindow, startUs, std::chrono::seconds(30), pollScript, scrolled(true), sample);
                round.note += "; scrolled there by " + std::to_string(static_cast<int>(pageDownArrived)) + " ms (Page Down), " +
                              std::to_string(static_cast<int>(arrivedMs)) + " ms (End)";
                round.note += "; frames made by then: " +
                              test::evaluateScript(view, "String(document.querySelectorAll('iframe.preview').length)");
                round.middleMs = dragToMiddle(view, web, projectWindow, input, round.note, sample);
                if (documentProbes > 0) probeDocuments(view, documentProbes, previewDocuments, emptyDocuments);
            }
        }
        round.peakKiB = peak.peakKiB;
        char web[192];
        std::snprintf(web, sizeof web, "; the Library's web processes at most %.0f MiB; the page's most CPU between two answers %lld ms",
                      webMemory.peakKiB / 1024.0,
                      window.library() ? static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    window.library()->previewWatchdog().longestPageBusy()).count())
                                       : -1LL);
        round.note += web;
        window.closeLibrary();
        return round;
    };

    // The first opening (untimed): the helper's Vite pre-bundles the packages into its cache, as
    // at a user's first opening; it shows which components are on screen and the page's size.
    std::vector<std::pair<std::string, std::string>> onScreen;
    int width = 0, height = 0;
    {
        TreePeak peak;
        Opening first = openAndWait(
            window, timeout,
            [&](const PageState& page, double) {
                cards = std::max(cards, page.cards.size());  // the page may be read while its list is still parsed
                return everyCardOnScreenDrawn(page, cards);
            },
            pressCtrl2, [&] { peak.sample(helperPid()); });
        if (!first.finished) {
            std::map<std::string, int> states;
            int laid = 0;
            for (const Card& c : first.last.cards) {
                ++states[c.state];
                laid += c.laid;
            }
            std::string seen;
            for (const auto& [state, n] : states) seen += " " + state + " " + std::to_string(n);
            std::printf("  the first opening did not finish within %lld s (%zu cards:%s; %d on screen; %s%s; Library open: %s)\n",
                        static_cast<long long>(timeout.count()), first.last.cards.size(), seen.c_str(), laid, first.steps().c_str(),
                        first.silence().c_str(), window.library() && window.library()->isPresented() ? "yes" : "no");
            window.closeLibrary();
            return;
        }
        WebKitWebView* view = window.library()->web()->webView();
        const std::string laid = test::evaluateScript(view, R"JS([...document.querySelectorAll('li.component')].filter(li => {
            const r = li.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
          }).map(li => li.querySelector('strong').textContent + ' ' + li.querySelector('code').textContent.replace(/:\d+$/, '')).join('\n'))JS");
        std::istringstream lines(laid);
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            if (space != std::string::npos) onScreen.emplace_back(line.substr(0, space), line.substr(space + 1));
        }
        if (!onScreen.empty()) onScreenCount = onScreen.size();
        width = window.library()->web()->widget().get_width();
        height = window.library()->web()->widget().get_height();
        std::printf("  first opening (untimed, packages pre-bundled): %.0f ms; %zu cards, %zu on screen in a %d × %d view\n",
                    first.ms, cards, onScreen.size(), width, height);
        window.closeLibrary();
    }
    writePlainPage(root, onScreen);

    // The plain page: the project's own Vite dev server started from its node_modules, the page
    // loaded in a web view of the Library's size in a window of its own (a web process of its
    // own and an empty HTTP cache each round, as the Library's page has), timed from the server's
    // start until every component is mounted and the window's next frame.
    struct PlainRound {
        std::optional<double> ms;
        long long bytes = -1;
        long peakKiB = 0;
    };
    const auto plainRound = [&] {
        PlainRound round;
        Gtk::Window plainWindow;
        plainWindow.set_default_size(width, height);
        WebKitWebContext* context = webkit_web_context_new();
        WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session, nullptr));
        plainWindow.set_child(*Glib::wrap(GTK_WIDGET(view)));
        plainWindow.present();
        (void)test::waitForRepaint(plainWindow);
        const gint64 startUs = g_get_monotonic_time();
        test::ChildProcess server({node->string(), (sourceDir / "bench" / "library_plain_vite.mjs").string(), root.string()});
        const int pid = server.process() ? std::atoi(g_subprocess_get_identifier(server.process())) : 0;
        TreePeak peak;
        const auto sample = [&] { peak.sample(pid); };
        std::string url;
        if (test::runMainLoopUntil(
                [&] {
                    sample();
                    const auto at = server.output().find("PLAIN_VITE_URL=");
                    if (at == std::string::npos) return false;
                    const auto end = server.output().find('\n', at);
                    if (end == std::string::npos) return false;
                    url = server.output().substr(at + 15, end - at - 15);
                    return true;
                },
                timeout)) {
            webkit_web_view_load_uri(view, (url + "bench-plain.html").c_str());
            const std::string expected = std::to_string(onScreen.size());
            round.ms = pollUntil(view, plainWindow, startUs, timeout, "document.body ? (document.body.dataset.mounted || '') : ''",
                                 [&](const std::string& text) { return text == expected; }, sample);
            if (round.ms) round.bytes = writtenWhenQuiet(pid);
        } else {
            std::fprintf(stderr, "the plain Vite server did not start: %s\n", server.output().c_str());
        }
        round.peakKiB = peak.peakKiB;
        (void)server.endWith(SIGTERM);
        plainWindow.unset_child();
        plainWindow.hide();
        g_object_unref(session);
        g_object_unref(context);
        test::runMainLoopFor(std::chrono::milliseconds(200));
        return round;
    };
    {
        const PlainRound first = plainRound();  // untimed: Vite pre-bundles into its own cache
        std::printf("  plain page, first load (untimed, packages pre-bundled): %s\n",
                    first.ms ? (std::to_string(static_cast<int>(*first.ms)) + " ms").c_str() : "did not finish");
    }

    Summary app, plain, ratio, pageDown, end, middle, appMiB, plainMiB, appMB, plainMB, bytesRatio;
    for (int r = 1; r <= rounds; ++r) {
        std::optional<AppRound> a;
        std::optional<PlainRound> p;
        const double load = std::atof(loadAverage().c_str());
        if (r % 2) {
            a = appRound(true);
            p = plainRound();
        } else {
            p = plainRound();
            a = appRound(true);
        }
        const auto ms = [](const std::optional<double>& v) { return v ? std::to_string(static_cast<int>(*v)) : std::string("—"); };
        std::printf("  round %d (load %.1f): app %s ms, plain %s ms", r, load, ms(a->openMs).c_str(), ms(p->ms).c_str());
        if (a->openMs && p->ms) {
            ratio.add(*a->openMs / *p->ms);
            std::printf(" (%.2f×)", *a->openMs / *p->ms);
        }
        std::printf("; Page Down %s ms, End %s ms, middle %s ms; served %.2f vs %.2f MB; helper tree %.0f MiB, Vite tree %.0f MiB\n",
                    ms(a->pageDownMs).c_str(), ms(a->endMs).c_str(), ms(a->middleMs).c_str(), a->bytes / 1e6, p->bytes / 1e6, a->peakKiB / 1024.0,
                    p->peakKiB / 1024.0);
        std::printf("           (%s)\n", a->note.c_str());
        std::fflush(stdout);
        if (a->openMs) app.add(*a->openMs);
        if (p->ms) plain.add(*p->ms);
        if (a->pageDownMs) pageDown.add(*a->pageDownMs);
        if (a->endMs) end.add(*a->endMs);
        if (a->middleMs) middle.add(*a->middleMs);
        appMiB.add(a->peakKiB / 1024.0);
        plainMiB.add(p->peakKiB / 1024.0);
        if (a->bytes > 0 && p->bytes > 0) {
            appMB.add(a->bytes / 1e6);
            plainMB.add(p->bytes / 1e6);
            bytesRatio.add(static_cast<double>(a->bytes) / static_cast<double>(p->bytes));
        }
    }
    std::printf("  N = %d tiles (%zu cards, %zu on screen), %d interleaved rounds, min / median:\n", count, cards, onScreen.size(), rounds);
    std::printf("    Library, Ctrl+2 until every preview on screen is drawn   %s\n", app.text().c_str());
    std::printf("    plain Vite dev server page, start until drawn            %s\n", plain.text().c_str());
    std::printf("    per-round ratio                                          %s   (target ≤ 1.5×)\n", ratio.text("×", 2).c_str());
    std::printf("    scrolling: Page Down until drawn %s, End until drawn %s, the scrollbar dragged to the middle until drawn %s   "
                "(target ≤ 500 ms)\n",
                pageDown.text().c_str(), end.text().c_str(), middle.text().c_str());
    std::printf("    peak memory: helper tree %s, plain Vite tree %s   (target ≤ 1024 MiB)\n", appMiB.text("MiB").c_str(),
                plainMiB.text("MiB").c_str());
    std::printf("    written by the server: Library %s, plain %s, ratio %s   (target ≤ 2×)\n", appMB.text("MB", 2).c_str(),
                plainMB.text("MB", 2).c_str(), bytesRatio.text("×", 2).c_str());
    if (documentProbes > 0) {
        std::printf("    one more document on the idle page (%d of each a round), made until it reported: a card's preview %s,"
                    " its web process's main thread %s of CPU and %s waiting for one; an empty document %s, %s of CPU, %s waiting\n",
                    documentProbes, previewDocuments.wall.text().c_str(), previewDocuments.cpu.text().c_str(),
                    previewDocuments.wait.text().c_str(), emptyDocuments.wall.text().c_str(), emptyDocuments.cpu.text().c_str(),
                    emptyDocuments.wait.text().c_str());
    }
    std::printf("  load average at end: %s\n", loadAverage().c_str());
    std::fflush(stdout);
}

// Busy loops that load the cores this process may run on (children that spin until ended).
class LoadLoops {
public:
    explicit LoadLoops(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~LoadLoops() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    LoadLoops(const LoadLoops&) = delete;
    LoadLoops& operator=(const LoadLoops&) = delete;

private:
    std::vector<pid_t> pids_;
};

void loops(test::AppEnvironment& env, int rounds, std::chrono::seconds timeout, bool standIn, int loadLoops) {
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
    const std::vector<std::string> runaways = {"Spin", "Later", "Promised", "Hog"};
    struct Result {
        std::optional<double> healthyFirst, healthyLast;  // all four drawn live: first, and for good
        // All four showing a drawing of their preview (live, or the still of their last one):
        // first, and for good (every later read of the page shows all four).
        std::optional<double> shownFirst, shownLast;
        std::map<std::string, double> failedAt;
        int blanked = 0, held = 0;  // the most times one healthy card was blanked / held
        int blankSeen = 0;          // the most times one healthy card went blank as seen (no drawing, no still)
        bool finished = false;
    };
    const auto round = [&](int number, bool loaded) {
        Result result;
        std::map<std::string, std::string> reasons;
        std::set<std::string> blamed;  // healthy cards ever shown failed or as a suspect
        std::map<std::string, int> blanks, holds, seenBlanks;
        std::map<std::string, bool> wasDrawn, wasShown;
        std::set<std::string> heldNow;
        double origin = 0;
        LoadLoops load(loaded ? loadLoops : 0);
        // The watchdog's suspects, read every turn of the wait loop: a healthy card held back
        // (the watchdog names a preview by its id, which the page's cards give).
        std::map<std::string, std::string> nameOf;  // id → name
        const auto roundStart = Clock_::now();
        bool connected = false;
        const auto sample = [&] {
            auto* library = window.library();
            if (!library) return;
            if (traceCards && !connected && library->connection()) {
                connected = true;
                std::printf("           %7.0f ms  the helper answered the handshake; the page is loaded\n", msSince(roundStart));
            }
            std::set<std::string> now;
            for (const auto& id : library->previewWatchdog().held())
                if (const auto name = nameOf.find(id); name != nameOf.end() && isHealthy(name->second)) now.insert(name->second);
            for (const auto& name : now)
                if (!heldNow.contains(name)) ++holds[name];
            heldNow = std::move(now);
            if (traceCards) {
                // What the watchdog holds, checks (each group) and has failed, by name.
                const auto& dog = library->previewWatchdog();
                const auto named = [&](const std::string& id) {
                    const auto name = nameOf.find(id);
                    return name == nameOf.end() ? id : name->second;
                };
                std::string text = "reloads " + std::to_string(dog.reloads()) + "; held";
                for (const auto& id : dog.held()) text += " " + named(id);
                text += "; checking";
                for (const auto& group : dog.checking()) {
                    text += " [";
                    for (const auto& id : group) text += named(id) + (id == group.back() ? "" : " ");
                    text += "]";
                }
                text += "; failed";
                for (const auto& [id, cause] : dog.failed()) text += " " + named(id) + ":" + PreviewWatchdog::name(cause);
                static std::string before;
                if (text != before) {
                    const auto cpu = library->web() ? library->web()->mainThreadCPU() : std::nullopt;
                    std::printf("           %7.0f ms  watchdog: %s (page CPU %lld ms)\n", msSince(roundStart), text.c_str(),
                                cpu ? static_cast<long long>(cpu->count()) : -1LL);
                    before = text;
                }
            }
        };
        Opening opening = openAndWait(window, timeout, [&](const PageState& page, double ms) {
            // A page loaded anew blanks every card it had drawn, even one drawn again by the time
            // it is first read.
            const bool fresh = origin != 0 && page.timeOrigin != origin;
            origin = page.timeOrigin;
            int drawn = 0, shown = 0;
            for (const Card& c : page.cards) {
                if (!c.id.empty()) nameOf[c.id] = c.name;
                if (isHealthy(c.name)) {
                    drawn += c.drawn();
                    shown += c.shown();
                    if ((fresh || !c.drawn()) && wasDrawn[c.name]) ++blanks[c.name];
                    wasDrawn[c.name] = c.drawn();
                    // As seen: a card of a page loaded anew that shows its still was not blank at
                    // this read (the moment between the old page's end and the new one's first
                    // picture is not read by this loop).
                    if (!c.shown() && wasShown[c.name]) ++seenBlanks[c.name];
                    wasShown[c.name] = c.shown();
                    if (c.state != "rendered" && c.state != "rendering")
                        blamed.insert(c.name + " (" + c.state + (c.reason.empty() ? "" : ": " + c.reason) + ")");
                } else if (c.reason.starts_with("Render failed")) {
                    reasons[c.name] = c.reason;
                    result.failedAt.emplace(c.name, ms);
                }
            }
            if (traceCards) {
                static std::string before;
                std::string now = fresh ? "[new page] " : "";
                for (const Card& c : page.cards)
                    now += c.name + ":" + (c.reason.empty() ? c.state : "failed") + (c.still ? "+still" : "") + " ";
                if (auto* library = window.library()) now += "| held " + std::to_string(library->previewWatchdog().held().size()) +
                                                             ", checks " + std::to_string(library->previewChecksRunning());
                if (now != before) std::printf("           %7.0f ms  %s\n", ms, now.c_str());
                before = now;
            }
            if (drawn < 4 || fresh) result.healthyLast.reset();
            if (drawn == 4 && !result.healthyFirst) result.healthyFirst = ms;
            if (drawn == 4 && !result.healthyLast) result.healthyLast = ms;
            if (shown < 4) result.shownLast.reset();
            if (shown == 4 && !result.shownFirst) result.shownFirst = ms;
            if (shown == 4 && !result.shownLast) result.shownLast = ms;
            return drawn == 4 && result.failedAt.size() == runaways.size();
        }, {}, sample);
        for (const auto& [name, count] : blanks) result.blanked = std::max(result.blanked, count);
        for (const auto& [name, count] : holds) result.held = std::max(result.held, count);
        for (const auto& [name, count] : seenBlanks) result.blankSeen = std::max(result.blankSeen, count);
        result.finished = opening.finished;
        const auto shown = [](const std::optional<double>& ms) {
            return ms ? std::to_string(static_cast<int>(*ms)) + " ms" : std::string("never");
        };
        std::string failures;
        for (const auto& name : runaways)
            failures += " " + name + " " + (result.failedAt.contains(name) ? shown(result.failedAt[name]) : std::string("never")) + ";";
        std::printf("  round %d %s (load %s): healthy drawn first %s, for good %s (target ≤ 8 s); \"Render failed\" at:%s "
                    "(target ≤ 15 s each)\n",
                    number, loaded ? "loaded" : "unloaded", loadAverage().c_str(), shown(result.healthyFirst).c_str(),
                    shown(result.healthyLast).c_str(), failures.c_str());
        std::printf("           healthy previews shown (live or their still): first %s, for good %s\n",
                    shown(result.shownFirst).c_str(), shown(result.shownLast).c_str());
        std::string counts;
        for (const auto& name : healthy)
            counts += " " + name + " " + std::to_string(blanks[name]) + "/" + std::to_string(seenBlanks[name]) + "/" +
                      std::to_string(holds[name]) + ";";
        std::printf("           healthy cards live drawing lost / blank as seen / held (times):%s watchdog reloads %d\n",
                    counts.c_str(),
                    window.library() ? window.library()->previewWatchdog().reloads() : -1);
        if (opening.finished) {
            std::string detail;
            const int colours = tilesShowingTheirColour(window.library()->web()->webView(), detail);
            std::printf("           all settled (healthy drawn, every runaway failed) at %.0f ms; healthy tiles showing their "
                        "colour: %d of 4 %s\n", opening.ms, std::max(colours, 0), detail.c_str());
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
        if (auto* library = window.library()) {
            const auto ms = [](Clock::Duration d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
            std::printf("           most CPU between two answers: the page's %lld ms, a cleared check's %lld ms\n",
                        ms(library->previewWatchdog().longestPageBusy()), ms(library->previewWatchdog().longestCheckBusy()));
        }
        std::fflush(stdout);
        window.closeLibrary();
        return result;
    };
    // Interleaved: without and with the extra load, one of each per round.
    std::map<bool, std::vector<Result>> results;
    for (int r = 1; r <= rounds; ++r)
        for (const bool loaded : loadLoops > 0 ? std::vector<bool>{r % 2 == 0, r % 2 != 0} : std::vector<bool>{false})
            results[loaded].push_back(round(r, loaded));
    for (const auto& [loaded, list] : results) {
        Summary first, last, shownFirst, shownLast, blanked, blankSeen, held;
        std::map<std::string, Summary> failed;
        int unfinished = 0;
        for (const Result& result : list) {
            if (result.healthyFirst) first.add(*result.healthyFirst);
            if (result.healthyLast) last.add(*result.healthyLast);
            if (result.shownFirst) shownFirst.add(*result.shownFirst);
            if (result.shownLast) shownLast.add(*result.shownLast);
            blankSeen.add(result.blankSeen);
            for (const auto& [name, ms] : result.failedAt) failed[name].add(ms);
            blanked.add(result.blanked);
            held.add(result.held);
            unfinished += !result.finished;
        }
        std::printf("  %s, %zu rounds, min / median:\n", loaded ? ("with " + std::to_string(loadLoops) + " busy loops on the same cores").c_str()
                                                               : "without extra load", list.size());
        std::printf("    healthy previews drawn live: first %s, for good %s   (target ≤ 8000 ms)\n", first.text().c_str(), last.text().c_str());
        std::printf("    healthy previews shown (live or the still of their last drawing): first %s, for good %s\n",
                    shownFirst.text().c_str(), shownLast.text().c_str());
        for (const auto& name : runaways)
            std::printf("    %-8s \"Render failed\" %s%s   (target ≤ 15000 ms)\n", name.c_str(), failed[name].text().c_str(),
                        failed[name].values.size() < list.size() ? " (not in every round)" : "");
        std::printf("    most times a healthy card lost its live drawing %s, was blank as seen %s, held %s   (target ≤ 1); "
                    "rounds not finished: %d\n",
                    blanked.text("", 0).c_str(), blankSeen.text("", 0).c_str(), held.text("", 0).c_str(), unfinished);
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
    idleBeforeEnd = option(argc, argv, "idle-before-end", "") == "1";
    documentProbes = std::max(0, std::atoi(option(argc, argv, "documents", "0").c_str()));
    traceCards = option(argc, argv, "trace", "") == "1";
    const bool noTiles = option(argc, argv, "no-tiles", "") == "1";
    std::printf("bench_library_previews: load average at start: %s (%ld cores)\n", loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    test::AppEnvironment env;
    env.cardsWithoutPages();
    env.useAppTheme();
    test::AppEnvironment::useProjectWindows();
    const std::string project = option(argc, argv, "project", "vite");
    if (!noTiles && project == "vite") {
        if (!fs::exists(test::fixturesDir() / "catalogue" / "vite-tailwind" / "node_modules" / "vite" / "package.json")) {
            std::fprintf(stderr, "the vite-tailwind fixture is not installed: run scripts/setup\n");
            return 1;
        }
        // The application's menu and keys, as the app installs them: Ctrl+2 is the user's key.
        auto application = Gtk::Application::create("app.morvaine.vantora.benchlibrary", Gio::Application::Flags::NON_UNIQUE);
        application->register_application();
        g_application_set_default(G_APPLICATION(application->gobj()));
        AppDelegate delegate(*application);
        MainMenu::install(*application, &delegate);
        test::XInput input;
        if (!input.ok()) {
            std::fprintf(stderr, "no X test extension for the keys\n");
            return 1;
        }
        for (int n : sizes) {
            const auto timeout = std::chrono::seconds(timeoutText.empty() ? 60 + n / 2 : std::atoi(timeoutText.c_str()));
            realistic(env, n, rounds, timeout, input);
            test::closeAllDocuments();
        }
    } else if (!noTiles) {
        for (int n : sizes) {
            const auto timeout = std::chrono::seconds(timeoutText.empty() ? 60 + n / 2 : std::atoi(timeoutText.c_str()));
            tiles(env, n, rounds, timeout, standIn, steps);
            test::closeAllDocuments();
        }
    }
    if (loopRounds > 0) {
        loops(env, loopRounds, std::chrono::seconds(timeoutText.empty() ? 60 : std::atoi(timeoutText.c_str())), standIn,
              std::atoi(option(argc, argv, "load", "0").c_str()));
        test::closeAllDocuments();
    }
    ProjectTrust::revokeAll();
    std::printf("\nload average at end: %s\n", loadAverage().c_str());
    return 0;
}
