// The agent request inbox under a run of requests: an agent's writer (a thread here, as the MCP
// server is a process of its own) puts one request at a time into an open project's request
// folder and waits for the response, as the server does. Measured per request: the time from
// the request file being renamed in to the response file appearing (the inbox reads, judges and
// applies it, saves the project and answers), and the longest main-loop stall meanwhile.
//
// Floor, in the same run and interleaved with it: an echo responder on the same main loop that
// watches a folder of its own the same way and answers each request with the same atomic write,
// but neither applies nor saves anything: what the file protocol itself costs.
//
//   bench_request_inbox [frames…]     default: 100 500 2000 (100 requests at 500 frames)

#include "agents/RequestInbox.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "InboxWriter.hpp"

#include <glib-unix.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace vantora::bench;

namespace {

// The floor: answers every request of its folder with {"ok":true}, read and written as the
// inbox does, nothing applied or saved.
class EchoResponder {
public:
    explicit EchoResponder(fs::path folder) : folder_(std::move(folder)) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, folder_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        source_ = g_unix_fd_add(fd_, G_IO_IN, [](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<EchoResponder*>(self)->serve();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    ~EchoResponder() {
        g_source_remove(source_);
        close(fd_);
    }

private:
    void serve() {
        char buffer[4096];
        while (read(fd_, buffer, sizeof buffer) > 0) {
        }
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 8 || name.compare(name.size() - 8, 8, ".request") != 0) continue;
            const auto bytes = readFileCapped(entry.path(), 12'000'000);
            auto parsed = bytes ? JSONValue::parse(*bytes) : Result<JSONValue, JSONError>(JSONError{"unreadable"});
            fs::remove(entry.path());
            const std::string stem = name.substr(0, name.size() - 8);
            // As the inbox writes its responses: a private temporary file renamed in, not synced.
            const fs::path temporary = folder_ / ("." + stem + ".response.json.tmp");
            test::writeFile(temporary, parsed.ok() ? "{\"ok\":true}" : "{\"error\":\"x\"}");
            fs::rename(temporary, folder_ / (stem + ".response.json"));
        }
    }
    fs::path folder_;
    int fd_ = -1;
    guint source_ = 0;
};

struct Series {
    std::vector<double> times;
    double median() {
        std::sort(times.begin(), times.end());
        const auto n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }
    double worst() const { return *std::max_element(times.begin(), times.end()); }
    double best() const { return *std::min_element(times.begin(), times.end()); }
};

void measure(int frameCount, int requests) {
    InboxProject project(frameCount, requests);
    test::TemporaryFolder& tmp = project.tmp;
    const fs::path& package = project.package;
    std::shared_ptr<VantoraDocument>& document = project.document;
    CommentsMCPInbox& inbox = *project.inbox;
    const fs::path& folder = project.folder;
    const fs::path echoFolder = tmp.path() / "echo";
    fs::create_directories(echoFolder);
    EchoResponder echo(echoFolder);

    auto body = [](int i) {
        const double deadline = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 20;
        return "\"deadline\":" + std::to_string(deadline) + ",\"resolved\":true,\"comments\":[{\"id\":\"c" + std::to_string(i) +
               "\",\"comment\":\"Comment number " + std::to_string(i) + "\",\"resolved\":false}]}";
    };
    Series inboxTimes, floorTimes, saveTimes;
    double inboxStall = 0, floorStall = 0;
    // The part of a request that is the document's own save: one comment edit through the store
    // and the save the inbox asks for, timed to the save's completion.
    auto saveOnce = [&](int i) {
        document->workspace().updateAnnotation("c" + std::to_string(i), std::nullopt, i % 2 ? "red" : "blue", std::nullopt);
        bool saved = false;
        const auto start = Clockwork::now();
        document->saveToURL(package, VantoraDocument::typeIdentifier, Document::SaveOperation::save,
                            [&](std::optional<DocumentError>) { saved = true; });
        if (!test::runMainLoopUntil([&] { return saved; }, 60s)) std::fprintf(stderr, "save did not finish\n");
        saveTimes.times.push_back(ms(Clockwork::now() - start));
    };
    StallMeter stalls;
    // Rounds of ten, the order rotating, so that load from elsewhere falls on both alike.
    for (int round = 0; round * 10 < requests; ++round) {
        const int from = round * 10, to = std::min(requests, from + 10);
        for (int turn = 0; turn < 2; ++turn) {
            const bool inboxTurn = (turn + round) % 2 == 0;
            stalls.reset();
            if (inboxTurn) {
                onWriter(from, to, [&](int i) { inboxTimes.times.push_back(ms(roundTrip(folder, body(i)))); });
                inboxStall = std::max(inboxStall, stalls.worstMs());
            } else {
                onWriter(from, to, [&](int i) { floorTimes.times.push_back(ms(roundTrip(echoFolder, body(i)))); });
                floorStall = std::max(floorStall, stalls.worstMs());
            }
        }
        for (int i = from; i < to; ++i) saveOnce(i);
    }
    int resolved = 0;
    for (const auto& a : document->workspace().annotations()) resolved += a.resolved;
    // (the save rows only recolour comments, so every comment is still resolved by its request)
    const auto saveSize = fs::file_size(package / "document.json");

    std::printf("\n%d frames, %d comments; %d requests in a row (document.json %.0f KB); all applied: %s\n", frameCount,
                requests, requests, saveSize / 1024.0, resolved == requests ? "yes" : "NO");
    std::printf("  %-44s %9s %9s %9s %12s\n", "", "min ms", "median ms", "worst ms", "stall ms");
    const double floorMedian = floorTimes.median();
    const double inboxMedian = inboxTimes.median();
    std::printf("  %-44s %9.2f %9.2f %9.2f %12.2f\n", "floor: echo responder (same watch, same write)", floorTimes.best(),
                floorMedian, floorTimes.worst(), floorStall);
    std::printf("  %-44s %9.2f %9.2f %9.2f %12.2f\n", "inbox: judge, apply, save, answer", inboxTimes.best(), inboxMedian,
                inboxTimes.worst(), inboxStall);
    std::printf("  %-44s %9.2f %9.2f\n", "inbox ÷ floor", inboxTimes.best() / floorTimes.best(), inboxMedian / floorMedian);
    const double saveMedian = saveTimes.median();
    std::printf("  %-44s %9.2f %9.2f %9.2f\n", "of which the document's save alone", saveTimes.best(), saveMedian,
                saveTimes.worst());
    std::fflush(stdout);
    inbox.stop();
    document->close();
    test::drainMainLoop();
    Defaults::setStandardForTesting(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100, 500, 2000};
    for (int frames : sizes) measure(frames, 100);
    return 0;
}
