// Saving and opening a large project package: 500 frames and 200 MB of images. Measures the
// save after a one-frame move (only document.json changes), a full first save, and opening;
// copying the package with `cp -r` is the floor the figures are compared with.
//
// After the benchmarks, side by side in interleaved rounds (VANTORA_BENCH_ROUNDS, 7 by default;
// VANTORA_BENCH_NO_PEERS=1 skips them, VANTORA_BENCH_ONLY=open,move,first picks some): opening against reading every file's bytes, at a
// quarter, half and all of the pictures; the save after a one-frame move against writing
// the same document.json with write, fsync and rename; and the first save (every picture
// decoded, hashed and written, on a worker) against `cp -r` of the package plus an fsync of
// every file, with the longest main-loop stall while it runs (a 1 ms timer notes each turn).

#include <benchmark/benchmark.h>

#include "SideBySide.hpp"
#include "model/DocumentPackage.hpp"
#include "model/StrictBase64.hpp"
#include "platform/AtomicFile.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"

#include <glib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

constexpr int frameCount = 500;
namespace bench_document {
constexpr int imageCount = 100;                    // 100 × 2 MB = 200 MB of images
}
constexpr std::size_t imageBytes = 2 * 1024 * 1024;

// A throwaway folder for the run.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "vantora-bench-XXXXXX").string();
        g_mkdtemp_full(tmpl.data(), 0700);
        return fs::path(tmpl);
    }();
    return dir;
}

struct ProjectWindow : ProjectWindowControllerBase {
    bool hasWindow() const override { return true; }
    void refreshTitle() override {}
    void showAutoSaveToast() override {}
    void shutDown() override {}
};

std::shared_ptr<VantoraDocument> makeProject(const fs::path& url, int imageCount = bench_document::imageCount) {
    setenv("VANTORA_PROJECTS_DIR", scratch().c_str(), 1);
    Defaults::setStandardForTesting(Defaults::inMemory());
    auto doc = std::make_shared<VantoraDocument>();
    doc->setFileURL(url);
    std::mt19937_64 random(7);
    for (int i = 0; i < frameCount; ++i) {
        FrameModel frame;
        frame.id = "frame-" + std::to_string(i);
        frame.url = "https://example.com/page/" + std::to_string(i);
        frame.label = "Page " + std::to_string(i);
        frame.x = 500.0 * (i % 25);
        frame.y = 1000.0 * (i / 25);
        frame.w = 390;
        frame.h = 844;
        frame.num = i + 1;
        if (i < imageCount) {
            std::string raw(imageBytes, '\0');
            for (std::size_t b = 0; b < raw.size(); b += 8) {
                const auto r = random();
                std::memcpy(raw.data() + b, &r, std::min<std::size_t>(8, raw.size() - b));
            }
            frame.isImage = true;
            frame.extras["imgUrl"] = JSONValue("data:image/png;base64," + StrictBase64::encode(raw));
        }
        doc->workspace().createFrame(frame);
    }
    return doc;
}

// As in the application, where saves are seconds apart: the pictures folder's time stamps are
// old enough for the next write to trust them (FileWrapper::folderTrustAge), and one save has
// found the folder complete.
void settleAfterFirstSave(const std::shared_ptr<VantoraDocument>& doc, const fs::path& url);

// Saves and runs the main loop until the save has ended (a first save writes on a worker).
void save(const std::shared_ptr<VantoraDocument>& doc, const fs::path& url) {
    doc->saveToURL(url, VantoraDocument::typeIdentifier, Document::SaveOperation::save, nullptr);
    while (doc->isSaving()) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void settleAfterFirstSave(const std::shared_ptr<VantoraDocument>& doc, const fs::path& url) {
    std::this_thread::sleep_for(FileWrapper::folderTrustAge * 2);
    doc->workspace().moveFrame("frame-0", {-1, -1});
    save(doc, url);
}

// The longest time the main loop went without turning while a save ran: a 1 ms timer notes
// each turn, the save's start and end count as turns.
double saveWatchingTheMainLoop(const std::shared_ptr<VantoraDocument>& doc, const fs::path& url) {
    using Clock = std::chrono::steady_clock;
    struct Watch {
        Clock::time_point last = Clock::now();
        double longest = 0;
        void turn() {
            const auto now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
    } watch;
    const guint timer = g_timeout_add(
        1, [](gpointer data) -> gboolean {
            static_cast<Watch*>(data)->turn();
            return G_SOURCE_CONTINUE;
        },
        &watch);
    doc->saveToURL(url, VantoraDocument::typeIdentifier, Document::SaveOperation::save, nullptr);
    watch.turn();
    while (doc->isSaving()) g_main_context_iteration(nullptr, TRUE);
    watch.turn();
    g_source_remove(timer);
    return watch.longest;
}

// The floor of a first save: `cp -r` of the package, then an fsync of every file and folder.
void copyAndSyncEveryFile(const fs::path& from, const fs::path& to) {
    const std::string command = "cp -r '" + from.string() + "' '" + to.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    auto sync = [](const fs::path& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    };
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
        sync(entry.path(), entry.is_directory() ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    }
    sync(to, O_RDONLY | O_DIRECTORY);
    sync(to.parent_path(), O_RDONLY | O_DIRECTORY);
}

void BM_FullSave(benchmark::State& state) {
    auto doc = makeProject(scratch() / "Full.vantora");
    // The project as one file with its images inline: each iteration reads it into a fresh
    // document, so the save decodes and hashes every image (nothing cached).
    auto single = FileWrapper::regularFile(DocumentPackage::encode(doc->payload()).value());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(scratch() / "Full.vantora");
        auto fresh = std::make_shared<VantoraDocument>();
        if (fresh->readFromFileWrapper(single, VantoraDocument::typeIdentifier)) state.SkipWithError("read failed");
        state.ResumeTiming();
        save(fresh, scratch() / "Full.vantora");
    }
}
BENCHMARK(BM_FullSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveAfterOneFrameMove(benchmark::State& state) {
    const fs::path url = scratch() / "Move.vantora";
    auto doc = makeProject(url);
    save(doc, url);
    settleAfterFirstSave(doc, url);
    double x = 0;
    for (auto _ : state) {
        doc->workspace().moveFrame("frame-3", {x += 1, 0});
        save(doc, url);
    }
}
BENCHMARK(BM_SaveAfterOneFrameMove)->Unit(benchmark::kMillisecond)->Iterations(10);

// The parts of that save: the payload taken from the store, the package folder node made from
// it (externalising the pictures, encoding document.json), and the folder written.
void BM_SavePart_Payload(benchmark::State& state) {
    auto doc = makeProject(scratch() / "Parts.vantora", 100);
    double x = 0;
    for (auto _ : state) {
        state.PauseTiming();
        doc->workspace().moveFrame("frame-3", {x += 1, 0});
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc->payload().frames.size());
    }
}
BENCHMARK(BM_SavePart_Payload)->Unit(benchmark::kMicrosecond);

void BM_SavePart_FolderNode(benchmark::State& state) {
    const fs::path url = scratch() / "Parts.vantora";
    auto doc = makeProject(url, 100);
    save(doc, url);
    double x = 0;
    for (auto _ : state) {
        state.PauseTiming();
        doc->workspace().moveFrame("frame-3", {x += 1, 0});
        (void)doc->payload();
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc->fileWrapperOfType(VantoraDocument::typeIdentifier));
    }
}
BENCHMARK(BM_SavePart_FolderNode)->Unit(benchmark::kMicrosecond);

void BM_SavePart_EncodeDocumentJSON(benchmark::State& state) {
    auto doc = makeProject(scratch() / "Parts.vantora", 100);
    ImageDigestCache cache;
    const auto external = DocumentPackage::externalized(doc->payload(), &cache).first;
    for (auto _ : state) benchmark::DoNotOptimize(DocumentPackage::encode(external));
}
BENCHMARK(BM_SavePart_EncodeDocumentJSON)->Unit(benchmark::kMicrosecond);

void BM_SavePart_WriteFolder(benchmark::State& state) {
    const fs::path url = scratch() / "Parts.vantora";
    auto doc = makeProject(url, 100);
    save(doc, url);
    settleAfterFirstSave(doc, url);
    double x = 0;
    for (auto _ : state) {
        state.PauseTiming();
        doc->workspace().moveFrame("frame-3", {x += 1, 0});
        auto folder = std::get<std::shared_ptr<FileWrapper>>(doc->fileWrapperOfType(VantoraDocument::typeIdentifier));
        state.ResumeTiming();
        folder->write(url);
    }
}
BENCHMARK(BM_SavePart_WriteFolder)->Unit(benchmark::kMicrosecond);

// One change through the whole change road (store, document, undo registration), as every
// gesture's end makes it.
void BM_MoveOneFrameThroughTheDocument(benchmark::State& state) {
    auto doc = makeProject(scratch() / "Road.vantora");
    double x = 0;
    for (auto _ : state) {
        doc->workspace().moveFrame("frame-7", {x += 1, 0});
    }
}
BENCHMARK(BM_MoveOneFrameThroughTheDocument)->Unit(benchmark::kMicrosecond);

void BM_Open(benchmark::State& state) {
    const fs::path url = scratch() / "Open.vantora";
    if (!fs::exists(url)) save(makeProject(url), url);
    for (auto _ : state) {
        auto doc = std::make_shared<VantoraDocument>();
        auto error = doc->readFromURL(url, VantoraDocument::typeIdentifier);
        if (error) state.SkipWithError(error->description.c_str());
        benchmark::DoNotOptimize(doc->workspace().frames().size());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyPackageFloor(benchmark::State& state) {
    const fs::path url = scratch() / "Open.vantora";
    if (!fs::exists(url)) save(makeProject(url), url);
    const std::string command = "cp -r '" + url.string() + "' '" + (scratch() / "Copy.vantora").string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(scratch() / "Copy.vantora");
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    }
}
BENCHMARK(BM_CopyPackageFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

int rounds() {
    const char* text = std::getenv("VANTORA_BENCH_ROUNDS");
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : 7;
}

// Every regular file below `folder`, with its size.
std::vector<std::pair<fs::path, std::size_t>> filesBelow(const fs::path& folder) {
    std::vector<std::pair<fs::path, std::size_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.emplace_back(entry.path(), static_cast<std::size_t>(entry.file_size()));
    }
    return files;
}

// The floor of opening: every file's bytes read into fresh memory of its size (not zero-filled
// first), one file after the other, all kept until the end.
std::size_t readEveryFile(const std::vector<std::pair<fs::path, std::size_t>>& files) {
    std::vector<std::unique_ptr<char[]>> kept;
    std::size_t total = 0;
    for (const auto& [path, size] : files) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::unique_ptr<char[]> buffer(new char[size]);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, buffer.get() + got, size - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        total += got;
        kept.push_back(std::move(buffer));
    }
    return total;
}

// VANTORA_BENCH_ONLY=open,move,first runs only the comparisons named (all by default).
bool runs(const char* name) {
    const char* only = std::getenv("VANTORA_BENCH_ONLY");
    return !only || std::string_view(only).find(name) != std::string_view::npos;
}

void runSideBySide() {
    const int n = rounds();
    // Opening, at three sizes.
    if (runs("open")) {
        std::vector<bench::Contender> contenders;
        for (int images : {25, 50, 100}) {
            const fs::path url = scratch() / ("Open" + std::to_string(images) + ".vantora");
            if (!fs::exists(url)) save(makeProject(url, images), url);
            auto files = std::make_shared<std::vector<std::pair<fs::path, std::size_t>>>(filesBelow(url));
            std::size_t bytes = 0;
            for (const auto& file : *files) bytes += file.second;
            const std::string size = std::to_string(files->size()) + " files, " + std::to_string(bytes / 1'000'000) + " MB";
            contenders.push_back({"floor: read every file's bytes (" + size + ")",
                                  [files] { benchmark::DoNotOptimize(readEveryFile(*files)); }});
            contenders.push_back({"open the package (" + size + ")",
                                  [url] {
                                      auto doc = std::make_shared<VantoraDocument>();
                                      if (doc->readFromURL(url, VantoraDocument::typeIdentifier)) std::abort();
                                      benchmark::DoNotOptimize(doc->workspace().frames().size());
                                  },
                                  {},
                                  contenders.size() - 1});
        }
        bench::sideBySide("Open a package (page cache warm)", n, contenders);
    }
    // Saving after a one-frame move.
    if (runs("move")) {
        const fs::path url = scratch() / "Move.vantora";
        auto doc = makeProject(url);
        save(doc, url);
        settleAfterFirstSave(doc, url);
        const std::string json = [&] {
            std::string error;
            return *readFileCapped(url / "document.json", 1ull << 30, &error);
        }();
        const fs::path floorTarget = scratch() / "floor-document.json";
        double x = 0;
        std::vector<bench::Contender> contenders;
        contenders.push_back({"floor: document.json (" + std::to_string(json.size() / 1000) + " kB) write, fsync, rename",
                              [&] { writeFileAtomically(floorTarget, json, 0644); }});
        contenders.push_back({"save after a one-frame move", [&] { save(doc, url); },
                              [&] { doc->workspace().moveFrame("frame-3", {x += 1, 0}); }});
        // Its own work before the write: the payload from the store and the package's folder
        // node (what the save hands to the write).
        contenders.push_back({"  part: payload and folder node (no write)",
                              [&] { benchmark::DoNotOptimize(doc->fileWrapperOfType(VantoraDocument::typeIdentifier)); },
                              [&] { doc->workspace().moveFrame("frame-3", {x += 1, 0}); }});
        bench::sideBySide("Save after a one-frame move (500 frames, 100 pictures)", n * 3, contenders);
    }
    // The first save of the project (opened from its single-file form, so every picture is
    // decoded, hashed and written), against copying the saved package and syncing every file.
    if (runs("first")) {
        const fs::path source = scratch() / "First-source.vantora";
        const fs::path url = scratch() / "First.vantora";
        const fs::path copy = scratch() / "First-copy.vantora";
        auto original = makeProject(source);
        save(original, source);
        auto single = FileWrapper::regularFile(DocumentPackage::encode(original->payload()).value());
        original.reset();
        std::size_t bytes = 0;
        const auto files = filesBelow(source);
        for (const auto& file : files) bytes += file.second;
        const std::string size = std::to_string(files.size()) + " files, " + std::to_string(bytes / 1'000'000) + " MB";
        std::shared_ptr<VantoraDocument> fresh;
        std::vector<double> stalls;
        std::vector<bench::Contender> contenders;
        contenders.push_back({"floor: cp -r + fsync of every file (" + size + ")",
                              [&] { copyAndSyncEveryFile(source, copy); },
                              [&] { fs::remove_all(copy); }});
        contenders.push_back({"first save (" + size + ")", [&] { stalls.push_back(saveWatchingTheMainLoop(fresh, url)); },
                              [&] {
                                  fs::remove_all(url);
                                  fresh = std::make_shared<VantoraDocument>();
                                  if (fresh->readFromFileWrapper(single, VantoraDocument::typeIdentifier)) std::abort();
                              }});
        // Its parts: decoding and hashing every picture (on several threads), then writing.
        std::shared_ptr<VantoraDocument> reader = std::make_shared<VantoraDocument>();
        if (reader->readFromFileWrapper(single, VantoraDocument::typeIdentifier)) std::abort();
        contenders.push_back({"  part: decode and hash every picture", [&] {
                                  ImageDigestCache cache;
                                  DocumentPackage::digestImages(DocumentPackage::unknownImages(reader->payload(), cache),
                                                                cache);
                              }});
        // The same work without the overlap: every picture decoded and hashed first, then the
        // whole tree written (as the first save did before pictures were written ahead).
        const fs::path apart = scratch() / "First-apart.vantora";
        // At the save's own lowered priority, on a thread of its own.
        contenders.push_back({"  without overlap: decode and hash all, then write", [&] {
                                  std::thread([&] {
                                      ::setpriority(PRIO_PROCESS, 0, 5);
                                      ImageDigestCache cache;
                                      DocumentPackage::digestImages(
                                          DocumentPackage::unknownImages(reader->payload(), cache), cache);
                                      auto tree = DocumentPackage::wrapper(reader->payload(), nullptr, &cache);
                                      if (!tree.ok() || !(*tree)->write(apart)) std::abort();
                                  }).join();
                              },
                              [&] { fs::remove_all(apart); }});
        bench::sideBySide("First save (500 frames, 100 pictures)", n, contenders);
        const auto stall = bench::summarize(stalls);
        std::printf("  longest main-loop stall during the first save: min %.2f ms, median %.2f ms, max %.2f ms\n",
                    stall.min, stall.median, *std::max_element(stalls.begin(), stalls.end()));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!std::getenv("VANTORA_BENCH_NO_PEERS")) runSideBySide();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
