// The static web project scan on a generated project of 5,000 files: about 1,900 source files
// (pages, components, style sheets; ~12 MB of text, under the scan's 2,000-file limit) and
// ~3,100 other files (notes, data) that the walk enumerates and passes over. Side by side, in
// turns:
//   floor  walking the same tree and reading the bytes of the same source files (no parsing);
//   peer   `grep -rEo` with the link pattern the route walk searches (ERE spelling of the same
//          pattern) over the same tree, process start included;
//   scan   WebProjectScanner::scan: walk, read, UTF-8 check, masking, imports, links, tokens,
//          component candidates, the route walk.
// Files are in the page cache for all three (each is run once before timing). Also measured:
// the longest gap between main-loop turns while the scan runs on a worker as the Project tab
// runs it.

#include "SideBySide.hpp"

#include "platform/Task.hpp"
#include "project/WebProjectScanner.hpp"
#include "support/TestSupport.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string pad(std::string text, std::size_t size, const std::string& filler) {
    while (text.size() + filler.size() < size) text += filler;
    return text;
}

struct Project {
    std::size_t files = 0;
    std::size_t sourceFiles = 0;
    std::size_t sourceBytes = 0;
};

// `sources` source files of ~`sourceSize` bytes and `others` other files.
Project generate(const fs::path& root, std::size_t sources, std::size_t sourceSize, std::size_t others) {
    Project project;
    const std::size_t pages = sources / 6, styles = sources / 10, components = sources - pages - styles;
    auto add = [&](const fs::path& relative, const std::string& text, bool source) {
        put(root / relative, text);
        ++project.files;
        if (source) {
            ++project.sourceFiles;
            project.sourceBytes += text.size();
        }
    };
    const std::string jsx =
        "  // a note about this block, with a quote: don't\n"
        "  /* styles come from the theme */\n"
        "  const label = \"Click here, it's fine\";\n"
        "  return <section className=\"bg-[#0a84ff] p-4\"><a href=\"/docs\">Docs</a><p>{label}</p></section>;\n";
    for (std::size_t i = 0; i < components; ++i) {
        std::string text = "import React from 'react'\nimport { cn } from '@/lib/utils'\n";
        if (i + 1 < components) text += "import Next" + std::to_string(i) + " from './Widget" + std::to_string(i + 1) + "'\n";
        text += "export const ACCENT_" + std::to_string(i) + " = '#ff4500'\n";
        text += "export default function Widget" + std::to_string(i) + "(props) {\n";
        add("components/group" + std::to_string(i % 40) + "/Widget" + std::to_string(i) + ".tsx",
            pad(text, sourceSize - 2, jsx) + "}\n", true);
    }
    for (std::size_t i = 0; i < pages; ++i) {
        std::string text = "import Widget from '@/components/group" + std::to_string(i % 40) + "/Widget" +
                           std::to_string(i % components) + "'\n" + "export default function Page() {\n" +
                           "  return <main><a href=\"/section" + std::to_string((i + 1) % pages) +
                           "\">Next</a><Widget/></main>\n}\n";
        add("app/section" + std::to_string(i) + (i % 7 == 0 ? "/[slug]" : "") + "/page.tsx",
            pad(text, sourceSize, "// filler line of the page source with an href=\"/about\" in a comment\n"), true);
    }
    add("app/layout.tsx", "export default function Root({children}) { return <html>{children}</html> }\n", true);
    add("lib/utils.ts", "export function cn(...a) { return a.join(' ') }\n", true);
    for (std::size_t i = 0; i < styles; ++i) {
        add("styles/sheet" + std::to_string(i) + ".css",
            pad(":root { --brand-" + std::to_string(i) + ": #0a84ff; --gap: 8px }\n", sourceSize,
                ".card { color: #fff; background: rgba(0,0,0,.5); border: 1px solid #333 }\n"),
            true);
    }
    for (std::size_t i = 0; i < others; ++i) {
        add("docs/notes" + std::to_string(i % 50) + "/note" + std::to_string(i) + (i % 2 ? ".md" : ".json"),
            pad("# note\n", 400, "text that the scan never reads\n"), false);
    }
    return project;
}

bool isSource(const fs::path& path) {
    static const std::string extensions[] = {".tsx", ".jsx", ".ts", ".js", ".mjs", ".css", ".scss", ".html"};
    const std::string ext = path.extension().string();
    return std::find(std::begin(extensions), std::end(extensions), ext) != std::end(extensions);
}

// The floor: the same walk's enumeration and the bytes of the same files, read and kept.
std::size_t readSources(const fs::path& root) {
    std::size_t total = 0;
    std::vector<std::string> kept;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file() || !isSource(it->path())) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        total += text.size();
        kept.push_back(std::move(text));
    }
    return total;
}

// Longest main-loop gap (ms) while the scan runs on a worker (or, without a root, while nothing
// runs for `idleFor`); also the wall time.
std::pair<double, double> scanOnWorkerWithTicks(const fs::path& root, std::chrono::milliseconds idleFor = {}) {
    bool done = false;
    gint64 last = g_get_monotonic_time(), longest = 0;
    Clock& clock = Clock::current();
    std::function<void()> tick = [&] {
        const gint64 now = g_get_monotonic_time();
        longest = std::max(longest, now - last);
        last = now;
        if (!done) clock.schedule(Clock::Duration(2), tick);
    };
    clock.schedule(Clock::Duration(2), tick);
    const gint64 start = g_get_monotonic_time();
    gint64 end = 0;
    if (root.empty()) {
        test::runMainLoopFor(idleFor);
        done = true;
        test::runMainLoopFor(std::chrono::milliseconds(10));
        return {static_cast<double>(longest) / 1000.0, static_cast<double>(g_get_monotonic_time() - start) / 1000.0};
    }
    spawn(
        [](fs::path folder) -> Task<std::size_t> {
            auto work = runOnWorker([folder] { return WebProjectScanner::scan(folder).routes.size(); });
            const std::size_t routes = co_await std::move(work);
            co_return routes;
        }(root),
        [&](std::optional<std::size_t>, std::exception_ptr) {
            end = g_get_monotonic_time();
            done = true;
        });
    (void)test::runMainLoopUntil([&] { return done; }, std::chrono::seconds(120));
    test::runMainLoopFor(std::chrono::milliseconds(10));  // the last tick sees done and stops
    return {static_cast<double>(longest) / 1000.0, static_cast<double>(end - start) / 1000.0};
}

void benchSize(std::size_t sources, std::size_t others, int rounds) {
    test::TemporaryFolder folder;
    const fs::path root = folder.path() / "generated";
    const Project project = generate(root, sources, 6300, others);
    const std::string pattern = R"(\bhref\s*=\s*(\{\s*)?["'](/[^"']*)["'])";
    const std::string grep = "grep -rEo '" + std::string(R"(\bhref\s*=\s*(\{\s*)?["'"'"'](/[^"'"'"']*)["'"'"'])") +
                             "' '" + root.string() + "' > /dev/null";
    (void)pattern;
    // Warm the page cache.
    readSources(root);
    (void)std::system(grep.c_str());
    const ProjectMapSnapshot map = WebProjectScanner::scan(root);

    std::printf("\nProject: %zu files, %zu source files, %.1f MB of source text; scan stored %zu routes, %zu components, "
                "%zu tokens; warnings: %zu\n",
                project.files, project.sourceFiles, project.sourceBytes / 1e6, map.routes.size(), map.components.size(),
                map.tokens.size(), map.warnings.size());
    const auto figures = bench::sideBySide(
        "Scanning " + std::to_string(project.files) + " files / " + std::to_string(project.sourceBytes / 1000000) +
            " MB of source",
        rounds,
        {
            {"floor: walk + read the same source bytes", [&] { (void)readSources(root); }},
            {"peer: grep -rEo with the link pattern", [&] { (void)std::system(grep.c_str()); }},
            {"WebProjectScanner::scan (vs floor)", [&] { (void)WebProjectScanner::scan(root); }, {}, 0},
        });
    std::printf("  scan vs grep peer: min × %.2f, median × %.2f\n", figures[2].min / figures[1].min,
                figures[2].median / figures[1].median);
    // In turns: a scan on a worker, then as long with nothing running (the machine's own gaps).
    std::vector<double> scanGaps, idleGaps;
    double wall = 0;
    for (int i = 0; i < 5; ++i) {
        const auto [gap, time] = scanOnWorkerWithTicks(root);
        scanGaps.push_back(gap);
        wall = time;
        idleGaps.push_back(scanOnWorkerWithTicks({}, std::chrono::milliseconds(static_cast<int>(time))).first);
    }
    const auto scanGap = bench::summarize(scanGaps), idleGap = bench::summarize(idleGaps);
    std::printf("  scan on a worker: %.0f ms; longest main-loop gap per run (2 ms ticker), 5 runs: during a scan "
                "min %.1f / median %.1f ms, with nothing running min %.1f / median %.1f ms\n",
                wall, scanGap.min, scanGap.median, idleGap.min, idleGap.median);
}

} // namespace

int main() {
    std::FILE* load = std::fopen("/proc/loadavg", "r");
    char line[128] = {};
    if (load && std::fgets(line, sizeof line, load)) std::printf("load average: %s", line);
    if (load) std::fclose(load);
    benchSize(950, 1550, 7);
    benchSize(1900, 3100, 7);
    load = std::fopen("/proc/loadavg", "r");
    if (load && std::fgets(line, sizeof line, load)) std::printf("load average: %s", line);
    if (load) std::fclose(load);
    return 0;
}
