// The Android live screen stream: cutting length-prefixed frames out of arbitrary reads, keeping
// only the newest, and the streaming process's ends (exit, failure, deadline, cancellation).

#include "devices/SimulatorLiveFrameBuffer.hpp"
#include "FakeDeviceTools.hpp"

#include "devices/SimulatorCapture.hpp"
#include "model/SimulatorCaptureFailure.hpp"

#include <signal.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string header(std::size_t n) {
    return {static_cast<char>((n >> 24) & 0xff), static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 8) & 0xff),
            static_cast<char>(n & 0xff)};
}

std::string record(const std::string& image) { return header(image.size()) + image; }

// What take() gives: the frame, "none", or the failure's text.
std::string taken(SimulatorLiveFrameBuffer& buffer) {
    try {
        auto frame = buffer.take();
        return frame ? *frame : "none";
    } catch (const SimulatorCaptureFailure& error) {
        return "failure: " + error.description();
    }
}

} // namespace

TEST(LiveFrameBuffer, FramesAreCutFromAnyReadsAndOnlyTheNewestIsKept) {
    {
        // A header one byte per chunk, then the image in three chunks: one frame, after the last.
        SimulatorLiveFrameBuffer buffer;
        const std::string image = "PNG-image-bytes";
        for (char c : header(image.size())) buffer.feed(std::string(1, c));
        buffer.feed(image.substr(0, 5));
        EXPECT_EQ(taken(buffer), "none");
        buffer.feed(image.substr(5, 5));
        buffer.feed(image.substr(10));
        EXPECT_EQ(taken(buffer), image);
        EXPECT_EQ(taken(buffer), "none");
    }
    {
        // Two records in one chunk: only the second.
        SimulatorLiveFrameBuffer buffer;
        buffer.feed(record("first") + record("second"));
        EXPECT_EQ(taken(buffer), "second");
        EXPECT_EQ(taken(buffer), "none");
    }
    {
        // The largest frame passes; one byte more, or none, kills the stream.
        SimulatorLiveFrameBuffer buffer;
        const std::string big(SimulatorLiveFrameBuffer::maxFrameBytes, 'x');
        const std::string stream = record(big);
        for (std::size_t at = 0; at < stream.size(); at += 65536) buffer.feed(std::string_view(stream).substr(at, 65536));
        EXPECT_EQ(taken(buffer).size(), big.size());
        EXPECT_EQ(buffer.pendingBytes(), 0u);
        for (std::size_t bad : {SimulatorLiveFrameBuffer::maxFrameBytes + 1, std::size_t(0)}) {
            SimulatorLiveFrameBuffer dead;
            dead.feed(header(bad));
            EXPECT_EQ(taken(dead), "failure: Invalid live frame header.") << bad;
            dead.feed(record("late"));
            EXPECT_EQ(taken(dead), "failure: Invalid live frame header.") << bad;
        }
    }
    {
        // A valid frame followed by a zero header in the same chunk is never handed over.
        SimulatorLiveFrameBuffer buffer;
        buffer.feed(record("valid") + header(0));
        EXPECT_EQ(taken(buffer), "failure: Invalid live frame header.");
    }
    {
        // After the end: the untaken frame once, then the disconnection; later input and a
        // partial frame are dropped.
        SimulatorLiveFrameBuffer buffer;
        buffer.feed(record("last") + header(10) + "part");
        buffer.finish();
        buffer.feed(record("after"));
        EXPECT_EQ(taken(buffer), "last");
        EXPECT_EQ(taken(buffer), "failure: Live preview disconnected.");
        buffer.finish();
        EXPECT_EQ(taken(buffer), "failure: Live preview disconnected.");
    }
}

TEST(LiveFramePipe, AShellProducersFramesArriveAndItsEndsAreReported) {
    test::FakeDeviceTools tools;
    const std::string png = test::readFile(tools.png(4, 3));
    const fs::path stream = tools.root() / "stream.bin";
    test::writeFile(stream, record(png) + record(png + "-newest"));

    // The producer writes two records and exits 0: the newest frame once, then the end.
    auto frames = std::make_shared<SimulatorLiveFrameBuffer>();
    auto done = test::finishVoid(SimulatorCapture::runLivePipe("/bin/sh", {"-c", "cat \"$0\"", stream.string()}, frames));
    EXPECT_EQ(done.failure, "");
    EXPECT_EQ(taken(*frames), png + "-newest");
    EXPECT_EQ(taken(*frames), "failure: Live preview disconnected.");

    // A producer that fails.
    frames = std::make_shared<SimulatorLiveFrameBuffer>();
    done = test::finishVoid(SimulatorCapture::runLivePipe("/bin/sh", {"-c", "cat \"$0\"; exit 3", stream.string()}, frames));
    EXPECT_EQ(done.failure, "The live device connection ended.");
    EXPECT_EQ(taken(*frames), png + "-newest");
    EXPECT_EQ(taken(*frames), "failure: Live preview disconnected.");

    // A program that cannot start: the start's error, and the buffer ended.
    frames = std::make_shared<SimulatorLiveFrameBuffer>();
    done = test::finishVoid(SimulatorCapture::runLivePipe(tools.root() / "missing", {}, frames));
    EXPECT_NE(done.failure, "");
    EXPECT_EQ(taken(*frames), "failure: Live preview disconnected.");
}

TEST(LiveFramePipe, CancellingOrOutlivingTheDeadlineStopsTheWholeProducer) {
    test::FakeDeviceTools tools;
    const fs::path pidFile = tools.root() / "producer.pid";
    // A producer that ignores the terminate signal and keeps its stream open.
    const std::vector<std::string> stubborn{"-c", "trap '' TERM; echo $$ > \"$0\"; while :; do sleep 0.1; done",
                                            pidFile.string()};
    auto producerGone = [&] {
        if (!fs::exists(pidFile) || test::readFile(pidFile).empty()) return false;
        return ::kill(std::stoi(test::readFile(pidFile)), 0) != 0;
    };

    {
        CancellationSource cancel;
        auto frames = std::make_shared<SimulatorLiveFrameBuffer>();
        auto outcome = test::startVoid(SimulatorCapture::runLivePipe("/bin/sh", stubborn, frames, cancel.token()));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(pidFile) && !test::readFile(pidFile).empty(); }, 60s));
        cancel.cancel();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, 60s));
        EXPECT_TRUE(outcome->cancelled) << outcome->failure;
        EXPECT_TRUE(test::runMainLoopUntil(producerGone, 30s)) << "killed after the grace";
        EXPECT_EQ(taken(*frames), "failure: Live preview disconnected.");
    }

    // The deadline, 1020 s after the launch, on a clock the test moves.
    fs::remove(pidFile);
    VirtualClock clock;
    ScopedClock scoped(clock);
    auto frames = std::make_shared<SimulatorLiveFrameBuffer>();
    auto outcome = test::startVoid(SimulatorCapture::runLivePipe("/bin/sh", stubborn, frames));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(pidFile) && !test::readFile(pidFile).empty(); }, 60s));
    clock.advance(std::chrono::seconds(1019));
    EXPECT_FALSE(outcome->done) << "still running before the deadline";
    clock.advance(std::chrono::seconds(2));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        clock.runDue();
        return outcome->done;
    }, 60s));
    EXPECT_EQ(outcome->failure, "Live preview ended after 15 minutes.");
    EXPECT_TRUE(test::runMainLoopUntil(producerGone, 30s));
}
