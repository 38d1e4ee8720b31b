// The source workspace of the review features under a project of realistic size. Each figure
// is taken side by side with a floor in the same run (interleaved rounds, min and median):
//
// - Reading every source file a snapshot may hold (200 files of 64 KiB in 20 folders) through
//   the workspace (scope rules, one openat per path component without following links, type
//   and size checked on the opened file, UTF-8 check, SHA-256) against the platform's capped
//   read of the same files (one open without following the last link, fstat, read), and that
//   read plus the digest: the second floor leaves out only the per-component walk and the
//   UTF-8 check.
// - Listing a folder of 5,000 files (half of them readable) against a bare recursive listing of
//   the same tree that keeps the same names by extension: the floor leaves out the checks the
//   listing makes on each kept file.
// - A comment fix of 8 files × 4 edits prepared, applied and undone, against writing the same
//   16 files (8 new, 8 old contents) with the platform's atomic write: the floor leaves out the
//   reads, digests, evidence files and the final digest checks.
//
//   bench_review_sources [rounds]     default 15

#include "SideBySide.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Defaults.hpp"
#include "review/CodexCommentFix.hpp"
#include "review/OrvexRunArtifacts.hpp"
#include "review/OrvexWorkspace.hpp"
#include "support/TestSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

std::string text(std::size_t bytes, int seed) {
    std::string out;
    out.reserve(bytes);
    while (out.size() < bytes) out += ".rule-" + std::to_string(seed++) + " { margin: 0 auto; }\n";
    out.resize(bytes);
    return out;
}

void loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    std::printf("  load average: %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    Defaults::setStandardForTesting(Defaults::inMemory());
    test::TemporaryFolder tmp;
    setenv("VANTORA_SUPPORT_DIR", (tmp.path() / "support").c_str(), 1);

    // 200 files of 64 KiB.
    const fs::path site = tmp.path() / "site";
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) {
        const auto relative = "src/part" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".css";
        fs::create_directories((site / relative).parent_path());
        test::writeFile(site / relative, text(64 * 1024, i));
        paths.push_back(relative);
    }
    auto workspace = *OrvexWorkspace::open(site);
    std::size_t sink = 0;
    bench::sideBySide("Read 200 source files of 64 KiB", rounds,
                      {{"floor: capped read of each file",
                        [&] {
                            for (const auto& path : paths) sink += readFileCapped(site / path, OrvexWorkspace::sizeLimit)->size();
                        }},
                       {"floor + SHA-256 of each file",
                        [&] {
                            for (const auto& path : paths) {
                                sink += OrvexWorkspace::hash(*readFileCapped(site / path, OrvexWorkspace::sizeLimit)).size();
                            }
                        }},
                       {"workspace read (checks, per-component open, digest)", [&] {
                            for (const auto& path : paths) sink += workspace->read(path)->text.size();
                        }}});
    loadAverage();

    // A folder of 5,000 files.
    const fs::path big = tmp.path() / "big";
    for (int i = 0; i < 5000; ++i) {
        const auto relative = "d" + std::to_string(i % 50) + "/f" + std::to_string(i) + (i % 2 ? ".md" : ".js");
        fs::create_directories((big / relative).parent_path());
        test::writeFile(big / relative, "x");
    }
    auto bigWorkspace = *OrvexWorkspace::open(big);
    bench::sideBySide("List a folder of 5,000 files (at most 2,000 entries seen, 200 kept)", rounds,
                      {{"floor: recursive listing keeping .js names",
                        [&] {
                            std::vector<std::string> kept;
                            std::size_t seen = 0;
                            for (auto it = fs::recursive_directory_iterator(big); it != fs::recursive_directory_iterator(); ++it) {
                                if (++seen > 2000 || kept.size() >= 200) break;
                                if (it->path().extension() == ".js") kept.push_back(it->path().string());
                            }
                            std::sort(kept.begin(), kept.end());
                            sink += kept.size();
                        }},
                       {"workspace files()", [&] { sink += bigWorkspace->files().size(); }}});
    loadAverage();

    // A comment fix of 8 files × 4 edits: prepare, apply, undo.
    CodexCommentFixProposal proposal{"Bench.", {"c1"}, {}};
    for (int f = 0; f < 8; ++f) {
        CodexFixFileProposal file{paths[f], workspace->read(paths[f])->hash, {}};
        const auto source = workspace->read(paths[f])->text;
        for (int e = 0; e < 4; ++e) {
            const auto old = ".rule-" + std::to_string(f + e * 10) + " {";
            file.edits.push_back({old, old + " /* fixed */"});
        }
        proposal.files.push_back(file);
    }
    auto run = *OrvexRunArtifacts::make();
    CodexCommentFixService service;
    std::vector<std::pair<std::string, std::string>> rewrites;
    {
        auto patch = service.prepare(proposal, {"c1"}, *workspace);
        if (!patch) {
            std::printf("prepare failed: %s\n", patch.error().errorDescription().c_str());
            return 1;
        }
        for (const auto& entry : patch->entries) rewrites.push_back({entry.before, entry.after});
    }
    bench::sideBySide("Comment fix of 8 files x 4 edits: prepare, apply, undo", rounds,
                      {{"floor: atomic writes of the same 16 file contents",
                        [&] {
                            for (std::size_t f = 0; f < rewrites.size(); ++f) writeFileAtomically(site / paths[f], rewrites[f].second, 0644);
                            for (std::size_t f = 0; f < rewrites.size(); ++f) writeFileAtomically(site / paths[f], rewrites[f].first, 0644);
                        }},
                       {"prepare + apply + undo", [&] {
                            auto patch = service.prepare(proposal, {"c1"}, *workspace);
                            if (!patch || !service.apply(*patch, patch->id, false, *workspace, run) || !service.undo(*workspace)) {
                                std::printf("comment fix failed\n");
                                std::exit(1);
                            }
                        }}});
    loadAverage();
    std::printf("  (checksum %zu)\n", sink);
    Defaults::setStandardForTesting(nullptr);
    return 0;
}
