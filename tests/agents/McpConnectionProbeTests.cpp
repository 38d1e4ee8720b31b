// The local MCP check, against the packaged server script and against small broken servers.

#include "agents/McpConnectionProbe.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <glib.h>

using namespace vantora;
using namespace vantora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A stand-in server: reads its whole input, answers each request as configured, then exits
// (or hangs). `options` is a JavaScript object literal.
std::string fakeServer(const std::string& options) {
    // Object.assign replaces whole top-level keys, so an option `call` has to supply the complete
    // result. Replies are written once stdin ends, which means the client must close its side
    // first. Messages without an id are notifications and get no reply. With `total`, the output
    // is padded with spaces and a newline to exactly that many bytes. With `hang`, the replies
    // still go out, but a timer keeps the process alive.
    return "const o = Object.assign({name: 'vantora-comments', tools: ['list_projects','list_comments','list_sections',"
           "'get_frame'], call: {content: [{type: 'text', text: JSON.stringify({projects: [], pagination: {total: 0}})}]},"
           " noise: '', hang: false, total: 0}, " + options + ");\n"
           "let input = '';\n"
           "process.stdin.on('data', (d) => (input += d));\n"
           "process.stdin.on('end', () => {\n"
           "  const out = [];\n"
           "  for (const line of input.split('\\n').filter(Boolean)) {\n"
           "    const m = JSON.parse(line);\n"
           "    if (m.id === undefined) continue;\n"
           "    let result;\n"
           "    if (m.method === 'initialize') result = {protocolVersion: '2024-11-05', capabilities: {tools: {}}, serverInfo: {name: o.name, version: '1'}};\n"
           "    else if (m.method === 'tools/list') result = {tools: o.tools.map((n) => ({name: n, inputSchema: {type: 'object'}}))};\n"
           "    else result = o.call;\n"
           "    out.push(o.noise + JSON.stringify({jsonrpc: '2.0', id: m.id, result}));\n"
           "  }\n"
           "  let text = out.join('\\n') + '\\n';\n"
           "  if (o.total) text += ' '.repeat(o.total - Buffer.byteLength(text) - 1) + '\\n';\n"
           "  process.stdout.write(text);\n"
           "  if (o.hang) setInterval(() => {}, 1000);\n"
           "});\n";
}

class MCPProbeTest : public ::testing::Test {
protected:
    // Points HOME into the scratch folder before a server starts, so that a process inheriting
    // this environment does not find the real user's projects.
    void SetUp() override { g_setenv("HOME", (tmp.path() / "home").c_str(), TRUE); }

    // GoogleTest's fatal assertions work only in functions returning void, so a failed resolve is
    // recorded with EXPECT and an empty configuration is returned.
    ClaudeMCPConfiguration packaged(std::optional<fs::path> project = std::nullopt) {
        auto resolved = ClaudeMCPConfiguration::resolve(project);
        EXPECT_TRUE(resolved.ok()) << (resolved.ok() ? "" : resolved.error().message());
        return resolved.ok() ? resolved.value() : ClaudeMCPConfiguration{};
    }
    // Keeps the resolved runtime and swaps just the script. The counter gives each fake its own
    // file, so several can exist within one test.
    ClaudeMCPConfiguration fake(const std::string& options) {
        const fs::path script = tmp.path() / ("fake-" + std::to_string(++fakes) + ".mjs");
        writeFile(script, fakeServer(options));
        auto configuration = packaged();
        configuration.script = script.string();
        return configuration;
    }
    // Turns success and failure into one string, so a single comparison covers both. The "error: "
    // prefix keeps a failure text from being mistaken for a status.
    static std::string outcome(const Result<std::string, ConnectionSettingsError>& result) {
        return result.ok() ? result.value() : "error: " + result.error().message();
    }

    TemporaryFolder tmp;
    int fakes = 0;
};

const std::string failed = std::string("error: ") + MCPConnectionProbe::failedText;

} // namespace

TEST_F(MCPProbeTest, ThePackagedServerPassesForAllProjectsAndForOneSavedProject) {
    EXPECT_EQ(outcome(MCPConnectionProbe::run(packaged(), 8)), "Connected · 6 tools · 0 saved projects");
    const fs::path project = writeProject(tmp.path(), "Shop.vantora", payload({webFrame("a", "https://a.test")}));
    EXPECT_EQ(outcome(MCPConnectionProbe::run(packaged(project), 8)), "Connected · 6 tools · 1 saved projects");
    // The board deleted after the scope was chosen: the server finds no project.
    auto scoped = packaged(project);
    // Deleted after packaged(project) has resolved, because resolve() refuses a missing project.
    // The failure therefore comes from the check itself.
    fs::remove_all(project);
    EXPECT_EQ(outcome(MCPConnectionProbe::run(scoped, 8)), failed);
}

TEST_F(MCPProbeTest, BrokenServersFailWithTheCheckText) {
    // Each case breaks one thing. "no get_frame" still lists four tools, so the names matter and
    // not the count. "the call failed" carries a usable total, so isError alone must fail it. The
    // size cases sit on both sides of the limit: 256,000 bytes pass and 256,001 get their own
    // message.
    struct Case {
        const char* name;
        std::string options;
        std::string expected;
    } cases[] = {
        {"a server of another name", "{name: 'vantora-comments-dev'}", failed},
        {"no get_frame", "{tools: ['list_projects','list_comments','list_sections','get_board']}", failed},
        {"the call failed", "{call: {isError: true, content: [{type: 'text', text: '{\"pagination\":{\"total\":0}}'}]}}", failed},
        {"no pagination", "{call: {content: [{type: 'text', text: '{}'}]}}", failed},
        {"log lines and an extra tool",
         "{noise: 'starting up\\n', tools: ['list_projects','list_comments','list_sections','get_frame','extra']}",
         "Connected · 5 tools · 0 saved projects"},
        {"exactly 256,000 bytes", "{total: 256000}", "Connected · 4 tools · 0 saved projects"},
        {"256,001 bytes", "{total: 256001}", std::string("error: ") + MCPConnectionProbe::tooMuchDataText},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(MCPConnectionProbe::run(fake(c.options), 8)), c.expected) << c.name;
}

TEST_F(MCPProbeTest, AServerThatNeverExitsIsTerminatedAtTheLimit) {
    const auto started = std::chrono::steady_clock::now();
    // The fake has already sent valid replies when it hangs, so good output is not enough: the
    // server must also exit within the limit, here 1 second.
    EXPECT_EQ(outcome(MCPConnectionProbe::run(fake("{hang: true}"), 1)), failed);
    // A wide margin over the 1-second limit, to allow for a slow machine. The fake's timer would
    // otherwise keep it running without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(MCPProbeTest, ARuntimeThatCannotStartGivesThePlatformsError) {
    auto configuration = packaged();
    configuration.command = (tmp.path() / "no-such-node").string();
    const auto result = MCPConnectionProbe::run(configuration, 8);
    ASSERT_FALSE(result.ok());
    // The wording belongs to the platform, so the test asks only that it is present and is not the
    // general failure text.
    EXPECT_NE(result.error().message(), MCPConnectionProbe::failedText);
    EXPECT_FALSE(result.error().message().empty());
}

TEST_F(MCPProbeTest, TheCheckRunsOffTheMainThreadAndReturnsToIt) {
    std::optional<std::string> status;
    std::string failure;
    // The callback gets a value or an exception. `status` is set in both cases, because the wait
    // below ends on it; setting it on success alone would make this failure run into the 30-second
    // limit.
    spawn(MCPConnectionProbe::check(fake("{name: 'other'}"), 8), [&](std::optional<std::string> value, std::exception_ptr error) {
        status = value.value_or("");
        try {
            if (error) std::rethrow_exception(error);
        } catch (const ConnectionSettingsError& e) {
            failure = e.message();
        }
    });
    // The completion is delivered through the main loop, so the loop has to run here; blocking
    // this thread instead would keep the callback from arriving.
    ASSERT_TRUE(runMainLoopUntil([&] { return status.has_value(); }, 30s));
    EXPECT_EQ(failure, MCPConnectionProbe::failedText);
}
