#pragma once
// Shared by the benchmarks that drive a project's request inbox: the open project, the agent's
// writer (a thread, as the MCP server is a process of its own) and the meter of main-loop stalls.

#include "agents/RequestInbox.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"

#include <glib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <thread>

namespace vantora::bench {

using Clockwork = std::chrono::steady_clock;

inline double ms(Clockwork::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline std::string requestStem() {
    gchar* text = g_uuid_string_random();
    std::string s = text;
    g_free(text);
    for (char& c : s) c = g_ascii_toupper(c);
    return s;
}

// The writer's side: one request (`body` continues the JSON object after its id), then wait for
// its response (inotify on the folder, at most two minutes), then take the response away.
// Returns the round trip.
inline Clockwork::duration roundTrip(const std::filesystem::path& folder, const std::string& body) {
    namespace fs = std::filesystem;
    const int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    const std::string stem = requestStem();
    const fs::path temporary = folder / ("." + stem + ".writing");
    const fs::path response = folder / (stem + ".response.json");
    test::writeFile(temporary, "{\"id\":\"" + stem + "\"," + body);
    const auto start = Clockwork::now();
    fs::rename(temporary, folder / (stem + ".request"));
    const auto deadline = start + std::chrono::seconds(120);
    while (!fs::exists(response) && Clockwork::now() < deadline) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buffer[4096];
            [[maybe_unused]] auto n = read(watch, buffer, sizeof buffer);
        }
    }
    const auto elapsed = Clockwork::now() - start;
    close(watch);
    if (!fs::exists(response)) std::fprintf(stderr, "no response to %s\n", stem.c_str());
    fs::remove(response);
    return elapsed;
}

// Runs `body(i)` for i in [from, to) on the writer thread while the main loop runs.
template <class F>
void onWriter(int from, int to, F body) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = from; i < to; ++i) body(i);
        done = true;
    });
    if (!test::runMainLoopUntil([&] { return done.load(); }, std::chrono::seconds(600)))
        std::fprintf(stderr, "writer did not finish\n");
    writer.join();
}

// The longest gap between ticks of a 1 ms timer on the main loop, less the 1 ms.
class StallMeter {
public:
    StallMeter() { tick(); }
    ~StallMeter() {
        stopped_ = true;
        if (timer_) Clock::current().cancel(*timer_);
    }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;
    void reset() {
        worst_ = {};
        last_ = Clockwork::now();
    }
    double worstMs() const { return ms(worst_); }

private:
    void tick() {
        using namespace std::chrono_literals;
        const auto now = Clockwork::now();
        if (last_.time_since_epoch().count() != 0) worst_ = std::max(worst_, now - last_ - 1ms);
        last_ = now;
        if (!stopped_) timer_ = Clock::current().schedule(1ms, [this] { tick(); });
    }
    Clockwork::time_point last_{};
    Clockwork::duration worst_{};
    std::optional<Clock::TimerID> timer_;
    bool stopped_ = false;
};

// An open project of `frameCount` pages and `requests` comments, with resolving allowed and its
// request inbox started, in a scratch folder (the agents' requests resolve those comments).
struct InboxProject {
    test::TemporaryFolder tmp;
    std::filesystem::path package;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CommentsMCPInbox> inbox;
    std::filesystem::path folder;

    InboxProject(int frameCount, int requests) {
        g_setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), TRUE);
        Defaults::setStandardForTesting(Defaults::inMemory());
        Defaults::standard().set(CommentsMCPInbox::allowResolveCommentsKey, true);
        Document::setAutosaveDelay(std::chrono::seconds(600));

        std::vector<FrameModel> frames;
        std::vector<AnnotationModel> comments;
        for (int i = 0; i < frameCount; ++i) {
            frames.push_back(test::webFrame("f" + std::to_string(i), "https://example.test/page/" + std::to_string(i),
                                            (i % 25) * 1400.0, (i / 25) * 900.0));
        }
        for (int i = 0; i < requests; ++i) {
            comments.push_back(test::comment("c" + std::to_string(i), "f" + std::to_string(i % frameCount),
                                             "Comment number " + std::to_string(i)));
        }
        package = test::writeProject(tmp.path(), "Bench.vantora", test::payload(frames, comments, {}, "Bench"));
        document = std::make_shared<VantoraDocument>();
        document->readFromURL(package, VantoraDocument::typeIdentifier);
        document->setFileURL(package);
        document->setFileType(VantoraDocument::typeIdentifier);
        inbox = std::make_unique<CommentsMCPInbox>(*document);
        inbox->start();
        folder = CommentsMCPInbox::directory(package);
    }
};

} // namespace vantora::bench
