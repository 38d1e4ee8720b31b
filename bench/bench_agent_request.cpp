// A fix-comments request as the review window sends it: 200 source files (2,000,000 bytes of
// content in all, the request's limit) and five pictures of 9,000,000 characters each. Measured
// side by side: writing the same bytes to disk on the calling thread (the floor: no JSON, no
// socket), and writing the JSON into an unnamed file on a worker and sending it from there to a
// loopback peer through the connector client (POST, then one poll that reports completion). During each run a 2 ms timer
// on the main loop records the longest gap between its ticks: the longest the window would have
// stood still.
//
// Usage: bench_agent_request [rounds]

#include "SideBySide.hpp"
#include "agents/OrvexCodexClient.hpp"
#include "agents/OrvexJobBody.hpp"
#include "model/StrictBase64.hpp"
#include "platform/Defaults.hpp"
#include "platform/Task.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestSupport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

using namespace vantora;

namespace {

// The longest gap between ticks of a 2 ms main-loop timer while it runs.
class StallMeter {
public:
    void start() {
        running_ = true;
        longest_ = 0;
        last_ = std::chrono::steady_clock::now();
        tick();
    }
    double stop() {
        running_ = false;
        if (timer_) Clock::current().cancel(timer_);
        timer_ = 0;
        return std::max(longest_, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - last_).count());
    }

private:
    void tick() {
        timer_ = Clock::current().schedule(std::chrono::milliseconds(2), [this] {
            timer_ = 0;
            auto now = std::chrono::steady_clock::now();
            longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
            if (running_) tick();
        });
    }
    bool running_ = false;
    double longest_ = 0;
    std::chrono::steady_clock::time_point last_;
    Clock::TimerID timer_ = 0;
};

OrvexJobBody makeRequest(int pictures) {
    std::mt19937 random(7);
    OrvexJobBody body;
    body.kind = "fix-comments";
    for (int i = 0; i < pictures; ++i) {
        std::string bytes(6'749'983, '\0');  // base64 of this many bytes plus the prefix: 9,000,000 characters
        for (auto& c : bytes) c = static_cast<char>(random());
        body.images.push_back(StrictBase64::encode(bytes, "data:image/png;base64,"));
    }
    std::vector<OrvexSourceRecord> files;
    for (int i = 0; i < 200; ++i) {
        std::string content;
        while (content.size() < 10'000) content += ".card-" + std::to_string(i) + " { padding: 12px; color: \"#333\"; }\n";
        content.resize(10'000);
        files.push_back({"src/components/file-" + std::to_string(i) + ".css", content, std::string(64, 'a')});
    }
    body.files = std::move(files);
    JSONArray comments;
    for (int i = 0; i < 30; ++i) comments.push_back(JSONValue::object({{"id", "C" + std::to_string(i)}, {"comment", "Make the title bigger"}}));
    body.comments = comments;
    return body;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
    Defaults::setStandardForTesting(Defaults::inMemory());
    test::TemporaryFolder folder;

    // A loopback peer that reads and drops the body, names a job and reports it complete.
    test::ChildProcess peer({"node", "-e", R"JS(
      const http = require('http');
      const server = http.createServer((q, r) => {
        let n = 0; q.on('data', (c) => (n += c.length));
        q.on('end', () => {
          const b = JSON.stringify(q.method === 'POST' ? { id: '0F8FAD5B-D9CB-469F-A165-70867728950E' }
                                                        : { status: 'complete', result: { received: n } });
          r.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(b) });
          r.end(b);
        });
      });
      server.listen(0, '127.0.0.1', () => console.log('PORT ' + server.address().port));)JS"});
    if (!peer.waitForOutput("PORT ")) return 1;
    const auto& said = peer.output();
    const std::string port = said.substr(said.find("PORT ") + 5, said.find('\n', said.find("PORT ")) - said.find("PORT ") - 5);
    OrvexCodexClient client(OrvexCodexConnection{1, "http://127.0.0.1:" + port + "/", std::string(64, 'a')});

    for (int pictures : {0, 1, 5}) {
        auto request = std::make_shared<const OrvexJobBody>(makeRequest(pictures));
        const std::string bytes = request->write();
        const auto file = folder.path() / "request.json";
        double floorStall = 0, sendStall = 0;
        std::vector<double> floorStalls, sendStalls;
        StallMeter meter;
        bench::sideBySide(
            "fix-comments request, 200 files (2,000,000 bytes) and " + std::to_string(pictures) + " pictures of 9,000,000 characters: " +
                std::to_string(bytes.size() / 1000) + " KB",
            rounds,
            {{"floor: write the same bytes to disk (no fsync)",
              [&] {
                  meter.start();
                  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  std::size_t done = 0;
                  while (done < bytes.size()) {
                      auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
                      if (n <= 0) break;
                      done += static_cast<std::size_t>(n);
                  }
                  ::close(fd);
                  test::drainMainLoop();
                  floorStalls.push_back(meter.stop());
              },
              [&] { std::filesystem::remove(file); }},
             {"of which: write the JSON into its file (this thread)",
              [&] {
                  auto written = request->writeFile();
                  if (!written || written->size != bytes.size()) std::fprintf(stderr, "size differs\n");
              }},
             {"write the JSON on a worker, send it through the client",
              [&] {
                  meter.start();
                  bool done = false;
                  spawn([](std::shared_ptr<const OrvexJobBody> job, OrvexCodexClient& codex) -> Task<JSONValue> {
                      auto build = runOnWorker([job] { return job->writeFile(); });
                      auto body = co_await std::move(build);
                      co_return co_await codex.run(body, {}, {});
                  }(request, client),
                        [&](std::optional<JSONValue> value, std::exception_ptr failure) {
                            if (failure || !value) std::fprintf(stderr, "send failed\n");
                            done = true;
                        });
                  if (!test::runMainLoopUntil([&] { return done; }, std::chrono::seconds(120))) std::fprintf(stderr, "timed out\n");
                  sendStalls.push_back(meter.stop());
              }}});
        floorStall = bench::summarize(floorStalls).median;
        sendStall = bench::summarize(sendStalls).median;
        std::printf("  longest main-loop stall, median of rounds (max): floor %.1f ms (%.1f), worker + send %.1f ms (%.1f)\n",
                    floorStall, *std::max_element(floorStalls.begin(), floorStalls.end()), sendStall,
                    *std::max_element(sendStalls.begin(), sendStalls.end()));
        std::fflush(stdout);
    }
    Defaults::setStandardForTesting(nullptr);
    return 0;
}
