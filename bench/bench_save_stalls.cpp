// How long the main loop stalls while an agent's requests are applied and saved. An agent's
// writer (a thread here, as the MCP server is a process of its own) puts one resolve request at
// a time into an open project's request folder and waits for the response; the inbox reads,
// judges and applies it, saves the project (made on the main thread, written and synced on a
// worker) and answers. Measured: the longest gap between ticks of a 1 ms main-loop timer (less
// the 1 ms) over each block of ten requests.
//
// Floor, in the same run and interleaved with it in blocks of ten (the order rotating): the
// same requests with saves disabled (the save completes at once; nothing is made or written),
// so everything else the inbox does on the main loop stays in both.
//
// Then a PDF page as an import adds it: a frame holding a 1.5 MB PNG page (1224 × 1584 px, the
// size the import renders a US Letter page at), saved at once as the first change of a project
// with a window is; the longest stall from adding the frame to the save's end, 20 pages each
// way, interleaved with the same with saves disabled. (Rendering the page runs on a worker
// before this and is measured by bench_pdf_github.)
//
//   bench_save_stalls [frames…]     default: 500 2000 (100 requests each)

#include "agents/RequestInbox.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "InboxWriter.hpp"
#include "SideBySide.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace vantora::bench;

namespace {

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void measure(int frameCount, int requests) {
    InboxProject project(frameCount, requests);
    const fs::path& package = project.package;
    std::shared_ptr<VantoraDocument>& document = project.document;
    CommentsMCPInbox& inbox = *project.inbox;
    const fs::path& folder = project.folder;

    // Each request resolves (or reopens) one comment, so every request changes the project.
    auto body = [](int i, bool resolve) {
        const double deadline =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 60;
        return "\"deadline\":" + std::to_string(deadline) + ",\"resolved\":" + (resolve ? "true" : "false") +
               ",\"comments\":[{\"id\":\"c" + std::to_string(i) + "\",\"comment\":\"Comment number " +
               std::to_string(i) + "\",\"resolved\":" + (resolve ? "false" : "true") + "}]}";
    };
    std::vector<double> savingStalls, floorStalls;
    StallMeter stalls;
    bool resolve = true;
    for (int round = 0; round * 10 < requests; ++round) {
        const int from = round * 10, to = std::min(requests, from + 10);
        for (int turn = 0; turn < 2; ++turn) {
            const bool saving = (turn + round) % 2 == 0;
            Document::setSavesDisabledForTesting(!saving);
            stalls.reset();
            onWriter(from, to, [&](int i) { roundTrip(folder, body(i, resolve)); });
            (saving ? savingStalls : floorStalls).push_back(stalls.worstMs());
            if (!test::waitForSaves(*document)) std::fprintf(stderr, "a save did not finish\n");
            resolve = !resolve;  // the second turn reopens what the first resolved
        }
    }
    Document::setSavesDisabledForTesting(false);
    // What one such save costs the main thread: a comment edited, then the call that makes the
    // tree and hands it to the worker (the write is not waited for here).
    std::vector<double> handOffs;
    for (int i = 0; i < 20; ++i) {
        document->workspace().updateAnnotation("c" + std::to_string(i), std::nullopt, i % 2 ? "red" : "blue",
                                               std::nullopt);
        const auto start = Clockwork::now();
        document->saveToURL(package, VantoraDocument::typeIdentifier, Document::SaveOperation::save, nullptr);
        handOffs.push_back(ms(Clockwork::now() - start));
        if (!test::waitForSaves(*document)) std::fprintf(stderr, "a save did not finish\n");
    }
    const auto saveSize = fs::file_size(package / "document.json");
    const auto saving = bench::summarize(savingStalls), floor = bench::summarize(floorStalls);
    const auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("\n%d frames, %d comments, document.json %.0f KB; %d requests with saves and %d without, in "
                "interleaved blocks of ten; load average %s\n",
                frameCount, requests, saveSize / 1024.0, requests, requests, loadAverage().c_str());
    std::printf("  longest main-loop stall per block of ten   %9s %9s %9s\n", "min ms", "median ms", "worst ms");
    std::printf("  %-42s %9.2f %9.2f %9.2f\n", "floor: saves disabled", floor.min, floor.median, worst(floorStalls));
    std::printf("  %-42s %9.2f %9.2f %9.2f\n", "saves on (written and synced)", saving.min, saving.median,
                worst(savingStalls));
    std::printf("  %-42s %9.2f %9.2f %9.2f\n", "saves ÷ floor", saving.min / std::max(0.001, floor.min),
                saving.median / std::max(0.001, floor.median), worst(savingStalls) / std::max(0.001, worst(floorStalls)));
    const auto handOff = bench::summarize(handOffs);
    std::printf("  %-42s %9.2f %9.2f %9.2f\n", "main-thread part of one save (20 saves)", handOff.min, handOff.median,
                worst(handOffs));
    std::fflush(stdout);
    inbox.stop();
    document->close();
    test::drainMainLoop();
    Defaults::setStandardForTesting(nullptr);
}

// A project window that is there and does nothing (a new page makes the project save at once).
class WindowStub : public ProjectWindowControllerBase {
public:
    bool hasWindow() const override { return true; }
    void refreshTitle() override {}
    void showAutoSaveToast() override {}
    void shutDown() override {}
};

void measurePDFPages(int pages) {
    test::TemporaryFolder tmp;
    Document::setAutosaveDelay(600s);
    VantoraDocument::setWindowControllerFactory([](VantoraDocument&) { return std::make_shared<WindowStub>(); });
    std::mt19937_64 random(7);
    auto pagePicture = [&] {
        std::string raw(1536u << 10, '\0');
        for (std::size_t b = 0; b + 8 <= raw.size(); b += 8) {
            const auto r = random();
            std::memcpy(raw.data() + b, &r, 8);
        }
        return "data:image/png;base64," + StrictBase64::encode(raw);
    };
    std::vector<double> savingStalls, floorStalls;
    StallMeter stalls;
    for (int page = 0; page < 2 * pages; ++page) {
        const bool saving = (page / 2 + page) % 2 == 0;  // alternating, the order rotating each pair
        const std::string picture = pagePicture();
        auto document = std::make_shared<VantoraDocument>();
        document->setFileURL(tmp.path() / ("Page" + std::to_string(page) + ".vantora"));
        document->makeWindowControllers();
        Document::setSavesDisabledForTesting(!saving);
        test::drainMainLoop();
        stalls.reset();
        document->workspace().createFrame(test::imageFrame("page", picture, 0, 0, 612, 792));
        if (!test::waitForSaves(*document, 120s)) std::fprintf(stderr, "a save did not finish\n");
        test::runMainLoopFor(5ms);
        (saving ? savingStalls : floorStalls).push_back(stalls.worstMs());
        Document::setSavesDisabledForTesting(false);
        document->closeDiscardingChanges();
    }
    VantoraDocument::setWindowControllerFactory(nullptr);
    const auto saving = bench::summarize(savingStalls), floor = bench::summarize(floorStalls);
    std::printf("\nA PDF page added as a frame (1.5 MB PNG) and saved; %d pages with saves and %d without, "
                "interleaved; load average %s\n",
                pages, pages, loadAverage().c_str());
    std::printf("  longest main-loop stall per page           %9s %9s\n", "min ms", "median ms");
    std::printf("  %-42s %9.2f %9.2f\n", "floor: saves disabled", floor.min, floor.median);
    std::printf("  %-42s %9.2f %9.2f\n", "saves on (written and synced)", saving.min, saving.median);
    std::printf("  %-42s %9.2f %9.2f\n", "saves ÷ floor", saving.min / std::max(0.001, floor.min),
                saving.median / std::max(0.001, floor.median));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {500, 2000};
    for (int frames : sizes) measure(frames, 100);
    measurePDFPages(20);
    return 0;
}
