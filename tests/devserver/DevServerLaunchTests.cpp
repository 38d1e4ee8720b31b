/*
 * Checks how a dev server start is planned, without running any program. Each planning test builds
 * a throwaway home, project and tool folders, then passes them to DevServerPlanner through a
 * context that replaces the machine's own folders and environment. The planner reads the manifest
 * and lock files, picks a package manager or Python, and searches the folders in order. The result
 * is a launch, a missing tool or a source error, so tests check which one they hold before reading
 * it. Separate checks cover port reading, installation guides and which imported maps may start a
 * server.
 */
#include "devserver/DevServerLaunch.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantora {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;
using test::writeFile;

// A fake home with tool folders; tools are tiny executable scripts that are never run.
struct FakeHome {
    // The three folder functions below build their paths from this one, so two FakeHome objects
    // share no files.
    TemporaryFolder folder;
    fs::path home() const { return folder.path() / "home"; }
    fs::path project() const { return folder.path() / "project"; }
    fs::path bin() const { return folder.path() / "bin"; }  // stands in for the app's PATH

    // The folders exist from the start, but the project has no manifest and no tools are
    // installed. A test adds just what its case needs.
    FakeHome() {
        fs::create_directories(home());
        fs::create_directories(project());
        fs::create_directories(bin());
    }
    // Missing parent folders are created, so a test can name a deep path such as an nvm version's
    // bin directly. The mode 0755 is set after writing, because the file must exist before it can
    // be made executable.
    void tool(const fs::path& folderPath, const std::string& name) const {
        fs::create_directories(folderPath);
        writeFile(folderPath / name, "#!/bin/sh\nexit 0\n");
        ::chmod((folderPath / name).c_str(), 0755);
    }
    // Only the fake folders: the system folders are replaced by an empty one.
    DevServerContext context() const {
        DevServerContext c;
        // This folder is named but not created by the constructor. Programs installed on the
        // machine running the tests therefore can't be found by accident.
        c.systemFolders = {(folder.path() / "system").string()};
        c.home = home().string();
        // PATH holds only the fake bin folder. LANG is there to show that variables the planner
        // does not use still reach the launch.
        c.environment = {{"PATH", bin().string()}, {"LANG", "C.UTF-8"}};
        return c;
    }
    // Calling this again replaces the earlier manifest, which the loops below rely on.
    void manifest(const std::string& text) const { writeFile(project() / "package.json", text); }
};

// Version folders are ordered by number, newest first, so v20 comes before v9. Plain text order
// would put them the other way round.
TEST(DevServerLaunch, SearchPathPutsNvmVersionsInFinderOrderFirstAndDropsRepeatsOfTheAppPath) {
    FakeHome fake;
    for (const char* version : {"v9.0.0", "v18.19.0", "v20.11.0", ".hidden"})
        fs::create_directories(fake.home() / ".nvm/versions/node" / version);
    // This context is built by hand rather than by the fixture, so it keeps the default system
    // folders that appear in the expected list.
    DevServerContext context;
    context.home = fake.home().string();
    // The app's PATH has an empty entry and names /usr/bin twice. That folder is already among the
    // fixed ones and the empty entry is dropped, so only /custom/bin is added at the end.
    context.environment["PATH"] = "/usr/bin::/custom/bin:/usr/bin";
    const auto path = DevServerPlanner::searchPath(context);
    const std::string h = fake.home().string();
    // Folders inside the home come before the system folders, and what remains of the app's PATH
    // comes last. The order matters because the first match is the program that gets started.
    const std::vector<std::string> expected{
        h + "/.nvm/versions/node/v20.11.0/bin", h + "/.nvm/versions/node/v18.19.0/bin",
        h + "/.nvm/versions/node/v9.0.0/bin",   h + "/.nvm/versions/node/.hidden/bin",
        h + "/.volta/bin",                      h + "/.local/share/pnpm",
        h + "/Library/pnpm",                    h + "/.bun/bin",
        h + "/.asdf/shims",                     h + "/.mise/shims",
        "/opt/homebrew/bin",                    "/usr/local/bin",
        "/usr/bin",                             "/bin",
        "/custom/bin"};
    EXPECT_EQ(path, expected);
    // No nvm folder and no PATH at all: the fixed folders only.
    DevServerContext bare;
    // The home need not exist. Six tool folders below it and four system folders make the ten,
    // whether they are on disk or not.
    bare.home = (fake.folder.path() / "nowhere").string();
    EXPECT_EQ(DevServerPlanner::searchPath(bare).size(), 10u);
}

// An address without a port gives 80, even for https, and so does text that is not an address. The
// path after the port is ignored.
TEST(DevServerLaunch, PortsOfAddresses) {
    const std::vector<std::pair<std::string, int>> cases{{"http://localhost:3000", 3000},
                                                         {"http://localhost:5173/app/", 5173},
                                                         {"https://localhost/", 80},
                                                         {"http://127.0.0.1:8000", 8000},
                                                         {"not an address", 80},
                                                         {"", 80}};
    for (const auto& [address, port] : cases) EXPECT_EQ(DevServerPlanner::port(address), port) << address;
}

// A known name in packageManager beats the lock files. An unknown one, such as deno, is passed
// over and the lock files decide: bun comes before yarn, and pnpm before yarn. With neither hint
// the choice is npm.
TEST(DevServerLaunch, ManagerChoiceArgumentsAndDisplayCommands) {
    struct Case {
        std::string manifest;
        std::vector<std::string> locks;
        std::string address;
        std::string display;
    };
    // The displayed command for npm has an extra "--", because npm would otherwise take --port as
    // its own option instead of handing it to the script. The last case shows that an empty dev
    // script still counts as defined here.
    const std::vector<Case> cases{
        {R"({"scripts":{"dev":"next dev"}})", {}, "http://localhost:3000", "npm run dev -- --port 3000"},
        {R"({"scripts":{"dev":"x"},"packageManager":"pnpm@9.1.0"})", {"yarn.lock"}, "http://localhost:3000",
         "pnpm run dev --port 3000"},
        {R"({"scripts":{"dev":"x"},"packageManager":"npm@10.2.0"})", {"pnpm-lock.yaml"}, "http://localhost:4000",
         "npm run dev -- --port 4000"},
        {R"({"scripts":{"dev":"x"},"packageManager":"deno@1.0"})", {"yarn.lock"}, "http://localhost:3000",
         "yarn run dev --port 3000"},
        {R"({"scripts":{"dev":"x"}})", {"bun.lockb", "yarn.lock"}, "http://localhost:3000", "bun run dev --port 3000"},
        {R"({"scripts":{"dev":"x"}})", {"bun.lock"}, "http://localhost:5173/app/", "bun run dev --port 5173"},
        {R"({"scripts":{"dev":"x"}})", {"pnpm-lock.yaml", "yarn.lock"}, "https://localhost/", "pnpm run dev --port 80"},
        {R"({"scripts":{"dev":""}})", {}, "http://localhost:3000", "npm run dev -- --port 3000"},
    };
    for (const auto& c : cases) {
        // Each case gets a new home, so a lock file from one case can't influence the next.
        FakeHome fake;
        // All four managers are installed in the same folder, so the choice can come only from the
        // manifest and the lock files.
        for (const char* tool : {"npm", "pnpm", "yarn", "bun"}) fake.tool(fake.home() / ".volta/bin", tool);
        fake.manifest(c.manifest);
        for (const auto& lock : c.locks) writeFile(fake.project() / lock, "");
        const auto result = DevServerPlanner::launch(fake.project(), c.address, "Next.js routes", fake.context());
        ASSERT_TRUE(std::holds_alternative<DevServerLaunch>(result)) << c.manifest;
        const auto& plan = std::get<DevServerLaunch>(result);
        EXPECT_EQ(plan.displayCommand, c.display) << c.manifest;
        // The first word of the expected command is the manager, which also gives the name of the
        // expected program file.
        const std::string manager = c.display.substr(0, c.display.find(' '));
        EXPECT_EQ(plan.executable, fake.home() / ".volta/bin" / manager);
        // The program itself is not part of its arguments, so the list begins with the manager's
        // subcommand.
        EXPECT_EQ(plan.arguments.front(), "run");
        EXPECT_FALSE(plan.notice);
        // The same environment for every plan: the app's, PATH replaced by the search path.
        EXPECT_EQ(plan.environment.at("LANG"), "C.UTF-8");
        // There is no nvm folder in this home, which makes .volta/bin the first entry. The search
        // at position 0 checks the beginning only.
        EXPECT_EQ(plan.environment.at("PATH").rfind(fake.home().string() + "/.volta/bin:", 0), 0u);
    }
}

// The same program lies in three folders. The nvm copy must win over the Volta copy and over the
// one on the app's PATH.
TEST(DevServerLaunch, FirstFolderOnTheSearchPathWins) {
    FakeHome fake;
    fs::create_directories(fake.home() / ".nvm/versions/node/v18.0.0");
    fake.tool(fake.home() / ".nvm/versions/node/v18.0.0/bin", "npm");
    fake.tool(fake.home() / ".volta/bin", "npm");
    fake.tool(fake.bin(), "npm");
    fake.manifest(R"({"scripts":{"dev":"vite"}})");
    const auto result = DevServerPlanner::launch(fake.project(), "http://localhost:3000", "", fake.context());
    ASSERT_TRUE(std::holds_alternative<DevServerLaunch>(result));
    EXPECT_EQ(std::get<DevServerLaunch>(result).executable, fake.home() / ".nvm/versions/node/v18.0.0/bin/npm");
}

// Corepack is tried only after the manager itself was not found, and only for pnpm and yarn. Each
// block has its own home, so tools from one block are not visible in another.
TEST(DevServerLaunch, CorepackStandsInForPnpmAndYarnOnly) {
    {
        FakeHome fake;
        // Only corepack is installed, so the yarn.lock asks for a program that the search can't
        // find.
        fake.tool(fake.bin(), "corepack");
        fake.manifest(R"({"scripts":{"dev":"x"}})");
        writeFile(fake.project() / "yarn.lock", "");
        const auto result = DevServerPlanner::launch(fake.project(), "http://localhost:3000", "", fake.context());
        ASSERT_TRUE(std::holds_alternative<DevServerLaunch>(result));
        const auto& plan = std::get<DevServerLaunch>(result);
        EXPECT_EQ(plan.displayCommand, "corepack yarn run dev --port 3000");
        EXPECT_EQ(plan.executable, fake.bin() / "corepack");
        // Corepack is the program that runs, and the manager's name moves to the front of its
        // arguments. The rest is the same as in a direct yarn launch.
        EXPECT_EQ(plan.arguments, (std::vector<std::string>{"yarn", "run", "dev", "--port", "3000"}));
        // A launch through Corepack carries a notice for the user, while the direct launches
        // checked above carry none.
        EXPECT_EQ(plan.notice, "Corepack may download the project\u2019s yarn version before starting the server.");
    }
    {
        FakeHome fake;
        fake.tool(fake.bin(), "corepack");
        fake.manifest(R"({"scripts":{"dev":"x"},"packageManager":"pnpm@9"})");
        const auto result = DevServerPlanner::launch(fake.project(), "http://localhost:3000", "", fake.context());
        ASSERT_TRUE(std::holds_alternative<DevServerLaunch>(result));
        EXPECT_EQ(std::get<DevServerLaunch>(result).notice,
                  "Corepack may download the project\u2019s pnpm version before starting the server.");
    }
    {
        FakeHome fake;  // neither pnpm nor corepack
        fake.manifest(R"({"scripts":{"dev":"x"}})");
        writeFile(fake.project() / "pnpm-lock.yaml", "");
        const auto result = DevServerPlanner::launch(fake.project(), "http://localhost:3000", "", fake.context());
        // With no fallback left, the result names the manager the project asked for, not corepack.
        ASSERT_TRUE(std::holds_alternative<MissingDevTool>(result));
        const auto& missing = std::get<MissingDevTool>(result);
        EXPECT_EQ(missing.name, "pnpm");
        EXPECT_EQ(missing.installationURL, "https://pnpm.io/installation");
        EXPECT_EQ(missing.errorDescription(), "pnpm is required to run this project.");
    }
    {
        FakeHome fake;  // bun has no corepack fallback
        fake.tool(fake.bin(), "corepack");
        fake.manifest(R"({"scripts":{"dev":"x"}})");
        writeFile(fake.project() / "bun.lockb", "");
        // Corepack is present here and still not used, so the missing tool is bun.
        const auto result = DevServerPlanner::launch(fake.project(), "http://localhost:3000", "", fake.context());
        ASSERT_TRUE(std::holds_alternative<MissingDevTool>(result));
        EXPECT_EQ(std::get<MissingDevTool>(result).name, "bun");
    }
}

// One project is changed step by step, so the order of the steps matters: files and tools from
// earlier steps stay until they are removed or replaced.
TEST(DevServerLaunch, StaticSitesRunPythonAndManifestsWithoutDevScriptsFail) {
    FakeHome fake;
    auto result = DevServerPlanner::launch(fake.project(), "http://127.0.0.1:8000", "Static HTML", fake.context());
    ASSERT_TRUE(std::holds_alternative<MissingDevTool>(result));
    // The message uses the readable name "Python 3", while the program searched for is python3.
    EXPECT_EQ(std::get<MissingDevTool>(result).name, "Python 3");
    fake.tool(fake.bin(), "python3");
    result = DevServerPlanner::launch(fake.project(), "http://127.0.0.1:8000", "Static HTML", fake.context());
    ASSERT_TRUE(std::holds_alternative<DevServerLaunch>(result));
    // This refers into result, so it must not be read after result is assigned again further down.
    const auto& plan = std::get<DevServerLaunch>(result);
    // The port comes from the given address, and the server is bound to the loopback address.
    EXPECT_EQ(plan.displayCommand, "python3 -m http.server 8000 --bind 127.0.0.1");
    EXPECT_EQ(plan.arguments, (std::vector<std::string>{"-m", "http.server", "8000", "--bind", "127.0.0.1"}));
    EXPECT_FALSE(plan.notice);

    // A static site with a dev script runs the dev script.
    fake.tool(fake.bin(), "npm");
    // Python is still installed, so it is the new manifest alone that turns the plan from Python
    // to npm.
    fake.manifest(R"({"scripts":{"dev":"serve"}})");
    result = DevServerPlanner::launch(fake.project(), "http://127.0.0.1:8000", "Static HTML", fake.context());
    ASSERT_TRUE(std::holds_alternative<DevServerLaunch>(result));
    EXPECT_EQ(std::get<DevServerLaunch>(result).displayCommand, "npm run dev -- --port 8000");

    // No manifest, another framework: code 10 naming the folder.
    fs::remove(fake.project() / "package.json");
    // The framework decides what a missing manifest means. A static site could still run with
    // Python, but for another framework there is nothing to start.
    result = DevServerPlanner::launch(fake.project(), "http://localhost:3000", "Next.js routes", fake.context());
    ASSERT_TRUE(std::holds_alternative<WebSourceError>(result));
    EXPECT_EQ(std::get<WebSourceError>(result).code, 10);
    EXPECT_EQ(std::get<WebSourceError>(result).description,
              "No readable package.json was found in " + fake.project().string() + ".");

    // These manifests can be read but have no dev entry: empty scripts, no scripts at all and a
    // build script only. They get code 11, so the message can tell a missing script from an
    // unreadable file.
    for (const char* manifest : {R"({"scripts":{}})", R"({"name":"x"})", R"({"scripts":{"build":"x"}})"}) {
        fake.manifest(manifest);
        result = DevServerPlanner::launch(fake.project(), "http://localhost:3000", "", fake.context());
        ASSERT_TRUE(std::holds_alternative<WebSourceError>(result)) << manifest;
        EXPECT_EQ(std::get<WebSourceError>(result).code, 11);
        EXPECT_EQ(std::get<WebSourceError>(result).description, "package.json does not define a dev script.");
    }
    // A key of another type makes the manifest unreadable.
    for (const char* manifest : {R"({"scripts":{"dev":1}})", R"({"scripts":[]})", R"({"packageManager":3})", "{"}) {
        fake.manifest(manifest);
        result = DevServerPlanner::launch(fake.project(), "http://localhost:3000", "", fake.context());
        ASSERT_TRUE(std::holds_alternative<WebSourceError>(result)) << manifest;
        EXPECT_EQ(std::get<WebSourceError>(result).code, 10) << manifest;
    }
}

// The guides are looked up by the readable name, so the key is "Python 3" and not the name of the
// program.
TEST(DevServerLaunch, MissingToolGuides) {
    EXPECT_EQ(MissingDevTool::missingTool("Python 3").errorDescription(), "Python 3 is required to run this project.");
    // npm is installed together with Node.js, so its guide is the Node.js download page.
    EXPECT_EQ(MissingDevTool::missingTool("npm").installationURL, "https://nodejs.org/en/download");
    EXPECT_EQ(MissingDevTool::missingTool("yarn").installationURL, "https://yarnpkg.com/getting-started/install");
    EXPECT_EQ(MissingDevTool::missingTool("bun").installationURL, "https://bun.sh/docs/installation");
    EXPECT_EQ(MissingDevTool::missingTool("Python 3").installationURL, "https://www.python.org/downloads/");
}

// A map brought in from elsewhere must pass stricter checks before a server may be started. The
// address has to be local http, and the project must be a static site or have a dev script that is
// not empty.
TEST(DevServerLaunch, ImportedMapsMayStartOnlyLocalHttpStaticSitesOrNonEmptyDevScripts) {
    TemporaryFolder folder;
    ProjectMapSnapshot map;
    map.rootPath = folder.path().string();
    map.framework = "Static HTML";
    map.baseURL = "http://127.0.0.1:8080";
    // A static site passes without a package.json, since it does not need a dev script.
    EXPECT_TRUE(DevServerPlanner::canStartImportedServer(map));
    map.baseURL = "https://localhost:3000";
    // The framework is still static here and in the next check, so the https scheme and then the
    // outside host are the only reasons for refusal.
    EXPECT_FALSE(DevServerPlanner::canStartImportedServer(map));
    map.baseURL = "http://192.168.1.5:3000";
    EXPECT_FALSE(DevServerPlanner::canStartImportedServer(map));
    map.baseURL = "http://localhost:3000";
    // The address is acceptable again, so from here on the manifest alone decides.
    map.framework = "Next.js routes";
    EXPECT_FALSE(DevServerPlanner::canStartImportedServer(map));  // no package.json
    writeFile(folder.path() / "package.json", R"({"scripts":{"dev":""}})");
    // An empty script is refused here, although launch() accepts one and plans "npm run dev" for
    // it.
    EXPECT_FALSE(DevServerPlanner::canStartImportedServer(map));
    writeFile(folder.path() / "package.json", R"({"scripts":{"dev":"next dev"}})");
    EXPECT_TRUE(DevServerPlanner::canStartImportedServer(map));
}

} // namespace
} // namespace vantora
