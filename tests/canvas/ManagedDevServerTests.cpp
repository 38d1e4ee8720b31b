// The canvas's development server: stopping interrupts it and terminates it two seconds later
// on the platform clock when it is still running.

#include "canvas/devserver/ManagedDevServer.hpp"
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// A server that ignores the interrupt (the ignored signal survives exec); returned once it
// says it is ready, so the interrupt cannot arrive before it is ignored.
ManagedDevServer::Process stubbornServer() {
    GError* error = nullptr;
    GSubprocess* raw = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "sh", "-c",
                                        "trap '' INT; echo ready; exec sleep 30", nullptr);
    EXPECT_NE(raw, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    if (!raw) return nullptr;
    char ready[6] = {};
    gsize got = 0;
    g_input_stream_read_all(g_subprocess_get_stdout_pipe(raw), ready, sizeof ready, &got, nullptr, nullptr);
    EXPECT_EQ(std::string(ready, got), "ready\n");
    return ManagedDevServer::adoptProcess(raw);
}

} // namespace

TEST(ManagedDevServer, StoppingInterruptsTheServerAndTerminatesItTwoSecondsLater) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    ManagedDevServer server;
    auto process = stubbornServer();
    ASSERT_TRUE(process);
    server.adopt(process, "source-1");
    EXPECT_EQ(server.sourceID(), "source-1");
    EXPECT_FALSE(server.stopping());

    server.stop();
    EXPECT_TRUE(server.stopping());
    EXPECT_FALSE(server.process());
    EXPECT_FALSE(server.sourceID());
    EXPECT_EQ(clock.pendingCount(), 1u);
    clock.advance(1999ms);
    test::runMainLoopFor(200ms);
    EXPECT_NE(g_subprocess_get_identifier(process.get()), nullptr) << "the interrupt was ignored";
    clock.advance(1ms);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return g_subprocess_get_identifier(process.get()) == nullptr; }, 10s))
        << "terminated when the two seconds have passed";
}

TEST(ManagedDevServer, AdoptingAgainEndsTheStoppingStateAndStoppingNothingDoesNothing) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    ManagedDevServer server;
    server.stop();
    EXPECT_FALSE(server.stopping());
    EXPECT_EQ(clock.pendingCount(), 0u);

    auto process = stubbornServer();
    server.adopt(process, "a");
    server.stop();
    server.adopt(process, "b");
    EXPECT_FALSE(server.stopping());
    EXPECT_EQ(server.sourceID(), "b");
    g_subprocess_force_exit(process.get());
    EXPECT_TRUE(test::runMainLoopUntil([&] { return g_subprocess_get_identifier(process.get()) == nullptr; }, 10s));
    clock.advance(2s);  // the pending termination finds the server gone
}
