// The connector as the app runs it: the built app, launched with a managed connection saved,
// restores it at launch (connector and fake agent running, announcement valid, health answered
// only with the token); killing the app with SIGKILL leaves no connector or agent process
// behind; the next launch restores the connection again from the keyring.

#include "agents/OrvexCodexClient.hpp"
#include "platform/Keychain.hpp"
#include "support/ResultOf.hpp"
#include "support/ChildProcess.hpp"
#include "support/ProcessTree.hpp"
#include "AgentsTestSupport.hpp"
#include "ConnectorTestSupport.hpp"
#include "FakeSecretService.hpp"
#include "KeyringDaemon.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

std::string appBinary() {
    const char* dir = std::getenv("VANTORA_BINARY_DIR");
    return std::string(dir ? dir : "build") + "/src/vantora";
}

struct ProcessInfo {
    int pid = 0;
    int parent = 0;
    int group = 0;
    char state = '?';
};

std::optional<ProcessInfo> processInfo(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    auto close = content.rfind(')');
    if (content.empty() || close == std::string::npos) return std::nullopt;
    std::istringstream rest(content.substr(close + 2));
    ProcessInfo info;
    info.pid = pid;
    rest >> info.state >> info.parent >> info.group;
    return info;
}

// Live (not zombie) processes of a process group.
std::vector<int> liveMembers(int group) {
    std::vector<int> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (auto* entry = ::readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        auto info = processInfo(pid);
        if (info && info->group == group && info->state != 'Z') out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

bool alive(int pid) {
    auto info = processInfo(pid);
    return info && info->state != 'Z';
}

std::vector<int> pidsIn(const fs::path& file) {
    std::vector<int> out;
    if (!fs::exists(file)) return out;
    std::istringstream lines(test::readFile(file));
    for (int pid; lines >> pid;) out.push_back(pid);
    return out;
}

std::optional<fs::path> announcement(const fs::path& connectorFolder) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(connectorFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (fs::exists(it->path() / "connection.json")) return it->path() / "connection.json";
    }
    return std::nullopt;
}

// The app's environment: its folders in `root`, the private bus, and the fake agent that hangs
// and writes its processes' ids to `pidFile`.
test::ChildProcess::Options appOptions(const fs::path& root, const std::string& busAddress, const fs::path& pidFile) {
    test::ChildProcess::Options options;
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                   {"HOME", (root / "home").string()},
                   {"XDG_CONFIG_HOME", (root / "config").string()},
                   {"XDG_DATA_HOME", (root / "data").string()},
                   {"XDG_CACHE_HOME", (root / "cache").string()},
                   {"XDG_RUNTIME_DIR", (root / "run").string()},
                   {"VANTORA_PROJECTS_DIR", (root / "projects").string()},
                   {"VANTORA_SUPPORT_DIR", (root / "support").string()},
                   {"VANTORA_CODEX_BINARY", (test::fakesDir() / "fake-codex").string()},
                   {"VANTORA_FAKE_AGENT_HANG", "1"},
                   {"VANTORA_FAKE_AGENT_PIDFILE", pidFile.string()}};
    options.unset = {"VANTORA_NODE_BINARY", "XCTestConfigurationFilePath"};
    return options;
}

} // namespace

TEST(ConnectorLifetime, TheAppsConnectorAndAgentDieWithTheAppAndComeBackAtTheNextLaunch) {
    test::TemporaryFolder tmp;
    test::PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::KeyringDaemon keyring(bus.address(), tmp.path() / "data", tmp.path() / "run");
    ASSERT_TRUE(keyring.ready());

    // A managed connection, as an earlier run left it.
    fs::create_directories(tmp.path() / "config/vantora");
    test::writeFile(tmp.path() / "config/vantora/defaults.json", R"({"vantora.managedCodexConnection": true})");
    auto pidFile = tmp.path() / "agent-pids";
    auto connectorFolder = tmp.path() / "support/Connector";
    test::ChildProcess::Options options = appOptions(tmp.path(), bus.address(), pidFile);

    int firstConnector = 0;
    std::string firstToken;
    {
        test::ChildProcess app({appBinary()}, options);
        ASSERT_TRUE(app.started());
        std::optional<fs::path> file;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (file = announcement(connectorFolder)).has_value(); },
                                           std::chrono::seconds(40)))
            << app.output();
        // The agent (asked for its version, it keeps running) and its own child.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return pidsIn(pidFile).size() == 2; }));
        auto agents = pidsIn(pidFile);
        auto agentInfo = processInfo(agents[0]);
        ASSERT_TRUE(agentInfo);
        firstConnector = agentInfo->parent;
        EXPECT_EQ(processInfo(firstConnector)->group, firstConnector) << "the connector leads its own group";
        EXPECT_EQ(agentInfo->group, firstConnector);

        std::optional<OrvexCodexConnection> record;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (record = OrvexCodexConnection::decode(test::readFile(*file))).has_value(); }));
        EXPECT_NO_THROW(record->validatedURL());
        firstToken = record->token;
        OrvexCodexClient client(*record);
        EXPECT_EQ(test::await(client.health()), "");
        OrvexCodexConnection wrong = *record;
        wrong.token = std::string(64, 'f');
        EXPECT_NE(test::await(OrvexCodexClient(wrong).health()), "") << "the health route needs the token";

        // The verified connection was saved in the keyring.
        test::EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        KeychainHelper::setBackendForTesting(nullptr);
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            auto saved = test::resultOf(KeychainHelper::load("codex_connector_connection"));
            auto* text = std::get_if<std::string>(&saved);
            return text && text->find(firstToken) != std::string::npos;
        }));

        auto end = app.endWith(SIGKILL);
        EXPECT_EQ(end.signal, SIGKILL);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return liveMembers(firstConnector).empty(); }, std::chrono::seconds(20)))
            << "left behind: " << liveMembers(firstConnector).size();
        for (int pid : agents) EXPECT_FALSE(alive(pid)) << pid;
    }

    // The next launch clears the folder the killed run left and connects again.
    fs::remove(pidFile);
    test::ChildProcess again({appBinary()}, options);
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pidsIn(pidFile).size() == 2; }, std::chrono::seconds(40)))
        << again.output();
    std::optional<OrvexCodexConnection> record;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        auto file = announcement(connectorFolder);
        if (file) record = OrvexCodexConnection::decode(test::readFile(*file));
        return record.has_value();
    }));
    EXPECT_NE(record->token, firstToken);
    std::vector<fs::path> runs;
    for (const auto& entry : fs::directory_iterator(connectorFolder)) runs.push_back(entry.path());
    EXPECT_EQ(runs.size(), 1u) << "the killed run's folder is gone";
    int secondConnector = processInfo(pidsIn(pidFile)[0])->parent;
    again.endWith(SIGTERM);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return liveMembers(secondConnector).empty(); }, std::chrono::seconds(20)));
    KeychainHelper::setBackendForTesting(nullptr);
}

// A helper an agent leaves behind, that left its process group and session and ignores TERM,
// ends with the connector: when the app is killed outright, and when the connector alone is
// terminated while the app runs on.
TEST(ConnectorLifetime, WhatAnAgentLeftBehindEndsWhenTheAppIsKilledOrTheConnectorIsTerminated) {
    for (const bool killApp : {true, false}) {
        SCOPED_TRACE(killApp ? "the app killed" : "the connector terminated");
        test::TemporaryFolder tmp;
        test::PrivateSessionBus bus(tmp.path() / "bus");
        ASSERT_TRUE(bus.ready());
        test::KeyringDaemon keyring(bus.address(), tmp.path() / "data", tmp.path() / "run");
        ASSERT_TRUE(keyring.ready());
        fs::create_directories(tmp.path() / "config/vantora");
        test::writeFile(tmp.path() / "config/vantora/defaults.json", R"({"vantora.managedCodexConnection": true})");
        const auto pidFile = tmp.path() / "agent-pids";
        const std::string mark = test::freshProcessMark();
        // Whatever a failed attempt leaves is killed with the test.
        test::EndMarked cleanup{mark};
        test::ChildProcess::Options options = appOptions(tmp.path(), bus.address(), pidFile);
        options.env.insert(options.env.end(), {{"VANTORA_FAKE_AGENT_ESCAPE", "1"},
                                               {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}});
        test::ChildProcess app({appBinary()}, options);
        ASSERT_TRUE(app.started());
        const int appPID = std::atoi(g_subprocess_get_identifier(app.process()));
        // The agent the connector asked for its version, its child and the helper it left.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return pidsIn(pidFile).size() == 3; }, std::chrono::seconds(40)))
            << app.output();
        const auto agent = processInfo(pidsIn(pidFile)[0]);
        ASSERT_TRUE(agent);
        const int connector = agent->parent;
        ASSERT_NE(connector, appPID);

        if (killApp) EXPECT_EQ(app.endWith(SIGKILL).signal, SIGKILL);
        else ASSERT_EQ(::kill(connector, SIGTERM), 0);
        std::vector<int> left;
        EXPECT_TRUE(test::runMainLoopUntil([&] {
            left = test::processesMarked(mark);
            std::erase(left, appPID);
            return left.empty();
        }, std::chrono::seconds(20)))
            << left.size() << " processes left, the first: " << (left.empty() ? 0 : left[0]);
        if (!killApp) {
            EXPECT_TRUE(alive(appPID)) << "the app runs on";
        }
    }
}

// kill -9 of the connector's watchdog shell: its orphans (the connector, the agent and the helper
// the agent left, which ignores TERM and left its group and session) end while the app runs on;
// the app then quits with nothing left.
TEST(ConnectorLifetime, WhatTheConnectorsKilledWatchdogLeftEndsAndTheAppQuitsWithNothingLeft) {
    test::TemporaryFolder tmp;
    test::PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::KeyringDaemon keyring(bus.address(), tmp.path() / "data", tmp.path() / "run");
    ASSERT_TRUE(keyring.ready());
    fs::create_directories(tmp.path() / "config/vantora");
    test::writeFile(tmp.path() / "config/vantora/defaults.json", R"({"vantora.managedCodexConnection": true})");
    const auto pidFile = tmp.path() / "agent-pids";
    const std::string mark = test::freshProcessMark();
    test::EndMarked cleanup{mark};
    test::ChildProcess::Options options = appOptions(tmp.path(), bus.address(), pidFile);
    options.env.insert(options.env.end(), {{"VANTORA_FAKE_AGENT_ESCAPE", "1"},
                                           {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}});
    test::ChildProcess app({appBinary()}, options);
    ASSERT_TRUE(app.started());
    const int appPID = std::atoi(g_subprocess_get_identifier(app.process()));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pidsIn(pidFile).size() == 3; }, std::chrono::seconds(40)))
        << app.output();
    // The pid file holds the agent, then its helper and its `sleep` in either order.
    auto isSleep = [](int pid) { return test::readFile("/proc/" + std::to_string(pid) + "/cmdline").rfind("sleep", 0) == 0; };
    const int helper = isSleep(pidsIn(pidFile)[1]) ? pidsIn(pidFile)[2] : pidsIn(pidFile)[1];
    const auto agent = processInfo(pidsIn(pidFile)[0]);
    ASSERT_TRUE(agent);
    const auto connector = processInfo(agent->parent);
    ASSERT_TRUE(connector);
    const int shell = connector->parent;
    ASSERT_NE(shell, appPID);
    ASSERT_EQ(processInfo(shell)->parent, appPID) << "the watchdog shell is the app's child";

    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    // The helper ignores TERM and outlives the agent that started it: orphaned, it is found by
    // its tree's mark all the same.
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        auto orphan = processInfo(helper);
        return !orphan || orphan->state == 'Z' || orphan->parent != agent->pid;
    }));
    std::vector<int> left;
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        left = test::processesMarked(mark);
        std::erase(left, appPID);
        return left.empty();
    }, std::chrono::seconds(20)))
        << left.size() << " processes left, the first: " << (left.empty() ? 0 : left[0]);
    EXPECT_TRUE(alive(appPID)) << "the app runs on";

    auto end = app.endWith(SIGTERM);
    EXPECT_TRUE(end.exited) << "the app quit by itself";
    left = test::processesMarked(mark);
    EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the app";
}

// The app launched with a managed connection while the keyring never answers (an unlock prompt
// that cannot show): the connector is restored without waiting for the keyring, and when it is
// terminated meanwhile, what its agent left (a helper that ignores TERM and left its group and
// session) is still cleaned up while the app runs on.
TEST(ConnectorLifetime, WhileTheKeyringHangsATerminatedConnectorsLeftoversAreCleanedUp) {
    test::TemporaryFolder tmp;
    test::PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::FakeSecretService keyring(bus.address(), tmp.path(), {"hang"});
    ASSERT_TRUE(keyring.ready());
    fs::create_directories(tmp.path() / "config/vantora");
    test::writeFile(tmp.path() / "config/vantora/defaults.json", R"({"vantora.managedCodexConnection": true})");
    const auto pidFile = tmp.path() / "agent-pids";
    const std::string mark = test::freshProcessMark();
    test::EndMarked cleanup{mark};
    test::ChildProcess::Options options = appOptions(tmp.path(), bus.address(), pidFile);
    options.env.insert(options.env.end(), {{"VANTORA_FAKE_AGENT_ESCAPE", "1"},
                                           {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}});
    test::ChildProcess app({appBinary()}, options);
    ASSERT_TRUE(app.started());
    const int appPID = std::atoi(g_subprocess_get_identifier(app.process()));
    // The connector starts at once although the keyring was asked and has not answered.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pidsIn(pidFile).size() == 3; }, std::chrono::seconds(20)))
        << app.output();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !keyring.calls().empty(); })) << "the keyring was asked";
    const auto agent = processInfo(pidsIn(pidFile)[0]);
    ASSERT_TRUE(agent);
    const int connector = agent->parent;
    ASSERT_NE(connector, appPID);
    ASSERT_EQ(::kill(connector, SIGTERM), 0);
    std::vector<int> left;
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        left = test::processesMarked(mark);
        std::erase(left, appPID);
        return left.empty();
    }, std::chrono::seconds(20)))
        << left.size() << " processes left, the first: " << (left.empty() ? 0 : left[0]);
    EXPECT_TRUE(alive(appPID)) << "the app runs on";
    auto end = app.endWith(SIGTERM);
    EXPECT_TRUE(end.exited) << "the app quit by itself while the keyring still hangs";
}
