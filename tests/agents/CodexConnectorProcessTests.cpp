/*
 * Starts real connector processes through the shared connector object and checks what a start sets
 * up and what is left after a stop or a failed start. A start launches the script, waits for it to
 * write `connection.json` into a fresh run folder, and gives back the validated record or an error
 * text. Tests of bad, slow or oversized announcements replace the bundled script with a few lines
 * of JavaScript that find the folder through VANTORA_BRIDGE_ROOT. Run folders and process numbers
 * have to be copied before a stop or restart, since the connector object then forgets or replaces
 * them.
 */
#include "agents/BundledTools.hpp"
#include "platform/HTTPExchange.hpp"
#include "model/AgentProvider.hpp"
#include "ConnectorTestSupport.hpp"

#include <sys/stat.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

class ConnectorProcessTest : public ::testing::Test {
protected:
    test::ConnectorEnvironment environment;
    CodexConnectorProcess& connector = CodexConnectorProcess::shared();

    // A transport failure is recorded as a test failure and then becomes a default response, so
    // the caller's comparisons still run instead of reading an empty optional.
    HTTPResponse get(const std::string& url, std::map<std::string, std::string> headers) {
        HTTPRequest request;
        request.url = url;
        request.headers = std::move(headers);
        request.direct = true;
        auto outcome = test::await(sendHTTPRequest(request));
        EXPECT_TRUE(outcome.value.has_value()) << outcome.error;
        return outcome.value.value_or(HTTPResponse{});
    }

    // A resources folder whose connector script is `body`.
    void useConnectorScript(const std::string& body) {
        // May be called repeatedly in one test: the script is overwritten, and `emplace` destroys
        // the earlier override before it makes the new one.
        auto resources = environment.tmp.path() / "resources";
        fs::create_directories(resources / "Tools");
        test::writeFile(resources / "Tools/codex-bridge.mjs", body);
        resourcesOverride.emplace("VANTORA_RESOURCES_DIR", resources.string());
    }
    // Declared after the environment and so destroyed before it: the variable is restored before
    // the environment is taken down.
    std::optional<test::EnvOverride> resourcesOverride;
};

// Keeps the permission bits and drops the file type, so a folder's 040700 compares as 0700. The
// zeroed struct makes a path that cannot be read give 0, which matches none of the expected modes.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST_F(ConnectorProcessTest, StartsTheConnectorAndValidatesItsAnnouncement) {
    // Node would fail on this missing module if the variable reached it, so a successful start
    // already shows that it was not passed on.
    test::EnvOverride nodeOptions("NODE_OPTIONS", "--require /nonexistent.js");
    auto started = test::await(connector.start());
    ASSERT_TRUE(started.value.has_value()) << started.error;
    const auto& record = *started.value;
    EXPECT_EQ(record.version, 1);
    EXPECT_NO_THROW(record.validatedURL());
    ASSERT_TRUE(connector.runDirectory().has_value());
    auto run = *connector.runDirectory();
    EXPECT_EQ(run.parent_path(), environment.connectorFolder());
    // The connection file holds the token, so the file and both folders above it are closed to
    // everyone but the owner.
    EXPECT_EQ(modeOf(run), 0700u);
    EXPECT_EQ(modeOf(environment.connectorFolder()), 0700u);
    EXPECT_EQ(modeOf(run / "connection.json"), 0600u);
    EXPECT_EQ(connector.runningConfiguration(), "codex|gpt-6-orvex");

    // Its own process group, and the environment the app gives it.
    int pid = connector.processID();
    ASSERT_GT(pid, 0);
    // A process whose group number equals its own leads that group, which is why the stop tests
    // can look for the whole group by the connector's pid.
    EXPECT_EQ(::getpgid(pid), pid);
    auto env = test::environmentOf(pid);
    EXPECT_EQ(test::environmentValue(env, "VANTORA_BRIDGE_ROOT"), run.string());
    EXPECT_EQ(test::environmentValue(env, "VANTORA_AGENT_PROVIDER"), "codex");
    EXPECT_EQ(test::environmentValue(env, "VANTORA_AGENT_MODEL"), "gpt-6-orvex");
    EXPECT_EQ(test::environmentValue(env, "VANTORA_CODEX_BINARY"), (test::fakesDir() / "fake-codex").string());
    // The variable must be absent, not merely empty.
    EXPECT_FALSE(test::environmentValue(env, "NODE_OPTIONS").has_value());
    auto path = test::environmentValue(env, "PATH").value_or("");
    // These folders must appear together and in this order, with something in front of them. The
    // check below uses `rfind` at position 0 as a prefix test, so the fakes folder comes ahead of
    // them.
    EXPECT_NE(path.find(":/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:/usr/bin:/bin:"), std::string::npos) << path;
    EXPECT_EQ(path.rfind("/usr/bin:" + test::fakesDir().string() + ":", 0), 0u) << path;

    // The health route answers only with the token, and never to a browser.
    OrvexCodexClient client(record);
    EXPECT_EQ(test::await(client.health()), "");
    // The record's URL ends in a slash, so the route is appended without one.
    auto url = record.url + "health";
    EXPECT_EQ(get(url, {}).status, 401u);
    EXPECT_EQ(get(url, {{"Authorization", "Bearer " + std::string(64, '0')}}).status, 401u);
    // This request carries the right token, so the Origin header is the one reason left for the
    // refusal. That is why it gives 403 and not 401.
    EXPECT_EQ(get(url, {{"Authorization", "Bearer " + record.token}, {"Origin", "http://127.0.0.1"}}).status, 403u);
    auto answer = get(url, {{"Authorization", "Bearer " + record.token}});
    EXPECT_EQ(answer.status, 200u);
    EXPECT_NE(answer.body.find("\"fix-comments\""), std::string::npos);
}

TEST_F(ConnectorProcessTest, ASecondStartReusesTheConnectorUntilTheModelChanges) {
    auto first = test::await(connector.start());
    ASSERT_TRUE(first.value) << first.error;
    int pid = connector.processID();
    // A copy, because the restart below gives the connector another run folder and deletes this
    // one.
    auto firstRun = *connector.runDirectory();
    auto again = test::await(connector.start());
    ASSERT_TRUE(again.value);
    EXPECT_EQ(*again.value, *first.value);
    EXPECT_EQ(connector.processID(), pid);

    // The running configuration is provider and model joined, so "codex|gpt-6-orvex" no longer
    // matches "codex|gpt-other" and the next start replaces the process.
    AgentProvider(AgentProvider::codex).setModel("gpt-other");
    auto restarted = test::await(connector.start());
    ASSERT_TRUE(restarted.value) << restarted.error;
    EXPECT_NE(restarted.value->token, first.value->token);
    EXPECT_NE(*connector.runDirectory(), firstRun);
    EXPECT_FALSE(fs::exists(firstRun));
    // The old folder is gone once the new start returns, but the old process may take a little
    // longer to end.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !test::processExists(pid); }));
    EXPECT_EQ(connector.runningConfiguration(), "codex|gpt-other");
}

TEST_F(ConnectorProcessTest, ClaudeWithoutAModelGetsAnEmptyModelVariable) {
    AgentProvider::setCurrent(AgentProvider::claude);
    auto started = test::await(connector.start());
    ASSERT_TRUE(started.value) << started.error;
    auto env = test::environmentOf(connector.processID());
    EXPECT_EQ(test::environmentValue(env, "VANTORA_AGENT_PROVIDER"), "claude");
    // An optional without a value does not equal an empty string, so this passes only when the
    // variable is set and empty.
    EXPECT_EQ(test::environmentValue(env, "VANTORA_AGENT_MODEL"), "");
    EXPECT_EQ(test::environmentValue(env, "VANTORA_CLAUDE_BINARY"), (test::fakesDir() / "fake-claude").string());
}

TEST_F(ConnectorProcessTest, StopEndsTheConnectorAndDeletesItsRunFolder) {
    auto started = test::await(connector.start());
    ASSERT_TRUE(started.value) << started.error;
    int pid = connector.processID();
    auto run = *connector.runDirectory();
    // The run folder is gone when this returns. The processes end afterwards, so they are waited
    // for on the main loop.
    connector.stop();
    EXPECT_FALSE(connector.runDirectory().has_value());
    EXPECT_FALSE(fs::exists(run));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !test::groupExists(pid); }));
}

TEST_F(ConnectorProcessTest, AnInvalidAnnouncementEndsTheStartAtOnce) {
    // Each record is wrong in one respect: the first has version 2, the second names the host
    // localhost instead of 127.0.0.1.
    for (const char* record : {R"({"version": 2, "url": "http://127.0.0.1:4000/", "token": "TOKEN"})",
                               R"({"version": 1, "url": "http://localhost:4000/", "token": "TOKEN"})"}) {
        std::string text = record;
        // Puts in a token of the full 64 hex digits, so that the token cannot be the reason for
        // the refusal.
        text.replace(text.find("TOKEN"), 5, std::string(64, 'a'));
        // The interval keeps the script alive after it has written the file. The connector not
        // running afterwards is therefore the work of the failed start, not of a script that ended
        // by itself.
        useConnectorScript("import { writeFileSync } from 'node:fs';\n"
                           "writeFileSync(process.env.VANTORA_BRIDGE_ROOT + '/connection.json', '" + text + "');\n"
                           "setInterval(() => {}, 1000);\n");
        auto started = test::await(connector.start());
        EXPECT_FALSE(started.value.has_value());
        EXPECT_EQ(started.error, "This is not a valid local Codex connector file.");
        EXPECT_FALSE(connector.isRunning());
        EXPECT_FALSE(connector.runDirectory().has_value());
    }
}

TEST_F(ConnectorProcessTest, AConnectorThatExitsWhileAwaitedHasStopped) {
    // Exits without writing a file. The start must notice the exit and report it, rather than wait
    // for its time limit and give the "did not start" text.
    useConnectorScript("process.exit(4);\n");
    auto started = test::await(connector.start());
    EXPECT_EQ(started.error, "The Codex connector stopped. Try Connect Codex again.");
    EXPECT_FALSE(connector.runDirectory().has_value());
    // The run folder was removed, while the folder that holds the run folders stays.
    EXPECT_TRUE(fs::is_empty(environment.connectorFolder()));
}

TEST_F(ConnectorProcessTest, AConnectionFileWrittenInTwoStepsIsReadOnceComplete) {
    // The first write stops after 20 characters, at {"version":1,"url":" and so is not complete
    // JSON. The start has to keep looking until the full text arrives 400 ms later, whereas a
    // complete record that is invalid ends it at once. The script opens no server, so the start
    // rests on the file alone.
    useConnectorScript("import { writeFileSync } from 'node:fs';\n"
                       "const file = process.env.VANTORA_BRIDGE_ROOT + '/connection.json';\n"
                       "const text = JSON.stringify({version: 1, url: 'http://127.0.0.1:4000/', token: 'b'.repeat(64)});\n"
                       "writeFileSync(file, text.slice(0, 20));\n"
                       "setTimeout(() => writeFileSync(file, text), 400);\n"
                       "setInterval(() => {}, 1000);\n");
    auto started = test::await(connector.start());
    ASSERT_TRUE(started.value) << started.error;
    EXPECT_EQ(started.value->url, "http://127.0.0.1:4000/");
}

TEST_F(ConnectorProcessTest, AnOversizedConnectionFileIsNeverAcceptedAndTheStartTimesOut) {
    // The padding makes the file exactly 16384 bytes: the text without its closing brace is length
    // - 1, the pad key adds 10, the filler 16384 - length - 11, and the ending 2. The record is
    // otherwise valid, so its size alone keeps it from being accepted, and that size is already
    // too large.
    useConnectorScript("import { writeFileSync } from 'node:fs';\n"
                       "const record = {version: 1, url: 'http://127.0.0.1:4000/', token: 'c'.repeat(64)};\n"
                       "let text = JSON.stringify(record);\n"
                       "text = text.slice(0, -1) + ', \"pad\": \"' + 'x'.repeat(16384 - text.length - 11) + '\"}';\n"
                       "writeFileSync(process.env.VANTORA_BRIDGE_ROOT + '/connection.json', text);\n"
                       "setInterval(() => {}, 1000);\n");
    // The start has to run into its own time limit here, so the await is given a longer one.
    auto started = test::await(connector.start(), std::chrono::seconds(40));
    EXPECT_EQ(started.error, "The Codex connector did not start. Try Connect Codex again.");
    EXPECT_FALSE(connector.isRunning());
}

TEST_F(ConnectorProcessTest, MissingPiecesFailWithTheirTexts) {
    {
        // Each override lives in its own block and ends with it, so the second case fails for the
        // missing script and not for the missing runtime.
        test::EnvOverride node("VANTORA_NODE_BINARY", (environment.tmp.path() / "no-node").string());
        EXPECT_EQ(test::await(connector.start()).error,
                  BundledTools::missingRuntimeText((environment.tmp.path() / "no-node").string()));
    }
    {
        test::EnvOverride resources("VANTORA_RESOURCES_DIR", (environment.tmp.path() / "empty").string());
        fs::create_directories(environment.tmp.path() / "empty");
        EXPECT_EQ(test::await(connector.start()).error, "A helper is missing from this build. Reinstall Vantora Studio.");
    }
    // Neither failure may leave a run folder or a process behind.
    EXPECT_FALSE(connector.runDirectory().has_value());
    EXPECT_FALSE(connector.isRunning());
}
