/*
 * Checks where helper scripts, Node.js and the agent programs are looked up, and which error text
 * appears when a lookup fails. The fixture points the environment at a temporary tree; a test then
 * lays out small fake programs there, narrows single variables with further overrides, and asks
 * BundledTools for the result. Fixed system folders stay part of the search, so a few tests allow
 * for what the machine itself has installed. Overrides made inside a test shadow the fixture's and
 * are undone first.
 */
#include "agents/BundledTools.hpp"
#include "AgentsTestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// A home, PATH, resources folder and agent overrides of the test's own.
class BundledToolsTest : public ::testing::Test {
protected:
    // Has to stay the first member: the initialisers below build their paths from it, and members
    // are initialised in declaration order. It is also destroyed last, after the environment is
    // restored.
    test::TemporaryFolder tmp;
    fs::path home = tmp.path() / "home";
    fs::path resources = tmp.path() / "resources";
    test::EnvOverride homeOverride{"HOME", home.string()};
    // This folder is not created, so PATH contributes no program until a test names a folder of
    // its own.
    test::EnvOverride pathOverride{"PATH", (tmp.path() / "empty-bin").string()};
    test::EnvOverride resourcesOverride{"VANTORA_RESOURCES_DIR", resources.string()};
    test::EnvOverride codexOverride{"VANTORA_CODEX_BINARY", std::nullopt};
    test::EnvOverride claudeOverride{"VANTORA_CLAUDE_BINARY", std::nullopt};
    test::EnvOverride nodeOverride{"VANTORA_NODE_BINARY", std::nullopt};
    // Both spellings of the npm variables are cleared, along with the agent and Node.js overrides,
    // so that the settings of whoever runs the tests cannot change the search.
    test::EnvOverride npmPrefix{"NPM_CONFIG_PREFIX", std::nullopt};
    test::EnvOverride npmPrefixLower{"npm_config_prefix", std::nullopt};
    test::EnvOverride npmUserConfig{"NPM_CONFIG_USERCONFIG", std::nullopt};
    test::EnvOverride npmUserConfigLower{"npm_config_userconfig", std::nullopt};

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(resources / "Tools");
    }
};

} // namespace

TEST_F(BundledToolsTest, ScriptsComeFromTheToolsFolderAndNeverLeaveIt) {
    test::writeFile(resources / "Tools/codex-bridge.mjs", "// connector\n");
    fs::create_directories(resources / "Tools/catalogue/server");
    auto found = BundledTools::script("codex-bridge.mjs");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), resources / "Tools/codex-bridge.mjs");
    EXPECT_TRUE(BundledTools::script("catalogue/server").ok()) << "a folder passes";

    // The third name leads back to the script written above, so it is refused for leaving the
    // folder and not because the file is absent. The different causes share one message.
    for (const char* name : {"comments-mcp.mjs", "", "../Tools/codex-bridge.mjs", "/etc/passwd"}) {
        auto missing = BundledTools::script(name);
        ASSERT_FALSE(missing.ok()) << name;
        EXPECT_EQ(missing.error().message(), "A helper is missing from this build. Reinstall Vantora Studio.");
    }
}

TEST_F(BundledToolsTest, ScriptFailsWithoutAResourcesFolder) {
    // Shadows the fixture's value with a folder that does not exist, so the lookup fails before
    // any script could be found.
    test::EnvOverride noResources("VANTORA_RESOURCES_DIR", (tmp.path() / "absent").string());
    auto missing = BundledTools::script("codex-bridge.mjs");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), BundledTools::missingScriptText);
}

TEST_F(BundledToolsTest, NodeIsTheOverrideWhenSetAndMustBeAnExecutableFile) {
    auto runtime = test::writeExecutable(tmp.path() / "runtime/node");
    {
        test::EnvOverride node("VANTORA_NODE_BINARY", runtime.string());
        ASSERT_TRUE(BundledTools::node().ok());
        EXPECT_EQ(BundledTools::node().value(), runtime);
    }
    auto plain = test::writeExecutable(tmp.path() / "runtime/plain", "x", 0644);
    // In turn a file without the execute bit, a folder, a bare command name and a path with
    // nothing there. A bad Node.js override is an error naming the value; it does not fall back to
    // the system's runtime, unlike a bad Codex override.
    for (const auto& bad : {plain.string(), (tmp.path() / "runtime").string(), std::string("node"),
                            (tmp.path() / "absent").string()}) {
        test::EnvOverride node("VANTORA_NODE_BINARY", bad);
        auto result = BundledTools::node();
        ASSERT_FALSE(result.ok()) << bad;
        EXPECT_EQ(result.error().message(), "Node.js is missing: " + bad +
                                                " (named by VANTORA_NODE_BINARY) is not an executable file. Point it "
                                                "at Node.js or unset it to use the nodejs package.");
    }
}

TEST_F(BundledToolsTest, AMissingSystemRuntimeNamesTheFileAndThePackage) {
    // The app uses the system's node: the text says what is missing and how to install it,
    // never that the app itself is broken.
    EXPECT_EQ(BundledTools::missingRuntimeText(),
              "Node.js is missing: there is no program at /usr/bin/node. Install the package nodejs "
              "(sudo apt install nodejs), then try again.");
}

TEST_F(BundledToolsTest, WithoutOverrideNodeIsTheSystemRuntime) {
    auto result = BundledTools::node();
    // The result depends on the machine, so the test asks the file system which of the two
    // outcomes to expect.
    if (fs::exists(BundledTools::systemNodePath)) {
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value(), fs::path("/usr/bin/node"));
    } else {
        EXPECT_FALSE(result.ok());
    }
}

TEST_F(BundledToolsTest, PathEntriesComeFirstAndEmptyEntriesAreDropped) {
    // Holds two empty entries, one between the double colons and one after the last colon. A shell
    // would read them as the current folder; here they must vanish, leaving /one and /two.
    test::EnvOverride path("PATH", "/one::/two:");
    auto folders = BundledTools::searchFolders();
    // Fatal on failure, because the fixed indices and the begin() + 4 below need at least four
    // folders.
    ASSERT_GE(folders.size(), 4u);
    EXPECT_EQ(folders[0], fs::path("/one"));
    EXPECT_EQ(folders[1], fs::path("/two"));
    EXPECT_EQ(folders[2], fs::path("/home/linuxbrew/.linuxbrew/bin"));
    EXPECT_EQ(folders[3], fs::path("/usr/local/bin"));
    // The whole remainder is compared, which works because the fresh home has no nvm versions or
    // npmrc that would add folders.
    std::vector<fs::path> rest(folders.begin() + 4, folders.end());
    std::vector<fs::path> expected{home / ".volta/bin", home / ".local/bin", home / ".cargo/bin", "/usr/bin", "/bin"};
    EXPECT_EQ(rest, expected);

    // With PATH unset the list starts directly at the first built-in folder.
    test::EnvOverride noPath("PATH", std::nullopt);
    EXPECT_EQ(BundledTools::searchFolders().front(), fs::path("/home/linuxbrew/.linuxbrew/bin"));
}

TEST_F(BundledToolsTest, AgentsInstalledWithNpmsPerUserPrefixAreFound) {
    // `npm config get prefix` of a user who moved global installs out of /usr: the environment
    // first, then "prefix=" in their npmrc (quoted or not, "~/" and "${NAME}" expanded).
    test::EnvOverride extra("VT_NPM_FOLDER", (home / "from-variable").string());
    // One setup and its expected result: `variable` is NPM_CONFIG_PREFIX, `npmrc` the text of
    // ~/.npmrc, `prefix` what must be found. No value means unset, no file and no prefix
    // respectively.
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> npmrc;
        std::optional<fs::path> prefix;
    };
    // The cases run from no setting at all, through the accepted spellings, to a commented-out
    // line followed by a relative folder, which yields no prefix. The last sets both sources and
    // expects the variable to win over the file.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, std::nullopt, std::nullopt},
             {std::nullopt, "; a comment\nprefix=~/.npm-global\n", home / ".npm-global"},
             {std::nullopt, "registry = https://registry.example\n  prefix = \"" + home.string() + "/npm root\"\n",
              home / "npm root"},
             {std::nullopt, "prefix=${VT_NPM_FOLDER}\n", home / "from-variable"},
             {std::nullopt, "# prefix=/nowhere\nprefix=relative/folder\n", std::nullopt},
             {(home / "env-prefix").string(), "prefix=~/.npm-global\n", home / "env-prefix"},
         }) {
        test::EnvOverride variable("NPM_CONFIG_PREFIX", c.variable);
        std::error_code ec;
        // Removes the file the previous case wrote; left in place, it would supply a prefix to a
        // case that expects none.
        fs::remove(home / ".npmrc", ec);
        if (c.npmrc) test::writeFile(home / ".npmrc", *c.npmrc);
        EXPECT_EQ(BundledTools::npmUserPrefix(), c.prefix) << c.npmrc.value_or("(no npmrc)");
        auto folders = BundledTools::searchFolders();
        // The prefix is dereferenced only after the check that it is set. Its "bin" subfolder, not
        // the prefix itself, is what joins the search.
        bool searched = c.prefix && std::find(folders.begin(), folders.end(), *c.prefix / "bin") != folders.end();
        EXPECT_EQ(searched, c.prefix.has_value());
    }

    // The file NPM_CONFIG_USERCONFIG names instead of ~/.npmrc, and an agent found through it.
    test::writeFile(tmp.path() / "other-npmrc", "prefix=" + (tmp.path() / "global").string() + "\n");
    // ~/.npmrc still holds the last case's prefix, so finding the agent under "global" shows that
    // the named file replaces it. The loop's NPM_CONFIG_PREFIX override has already ended and
    // cannot take precedence.
    test::EnvOverride userConfig("NPM_CONFIG_USERCONFIG", (tmp.path() / "other-npmrc").string());
    fs::create_directories(tmp.path() / "global/bin");
    test::writeExecutable(tmp.path() / "global/bin/claude");
    auto claude = BundledTools::claude();
    ASSERT_TRUE(claude.ok());
    EXPECT_EQ(claude.value(), tmp.path() / "global/bin/claude");
}

TEST_F(BundledToolsTest, NvmVersionsAreSearchedHighestVersionFirst) {
    // Created out of order, with v9 included because a plain text comparison would put it above
    // v22. The order must come from the numbers.
    for (const char* version : {"v18.20.4", "v22.12.0", "v9.11.2", "v20.11.1"}) {
        fs::create_directories(home / ".nvm/versions/node" / version / "bin");
    }
    // The program has a name of the test's own, so a node installed on the machine cannot answer
    // the lookup. v9.11.2 gets none, yet its folder is still listed.
    test::writeExecutable(home / ".nvm/versions/node/v18.20.4/bin/vt-node-test");
    test::writeExecutable(home / ".nvm/versions/node/v20.11.1/bin/vt-node-test");
    test::writeExecutable(home / ".nvm/versions/node/v22.12.0/bin/vt-node-test");
    auto folders = BundledTools::searchFolders();
    // The nvm folders close the list, one for each of the four versions created above.
    std::vector<fs::path> tail(folders.end() - 4, folders.end());
    std::vector<fs::path> expected{home / ".nvm/versions/node/v22.12.0/bin", home / ".nvm/versions/node/v20.11.1/bin",
                                   home / ".nvm/versions/node/v18.20.4/bin", home / ".nvm/versions/node/v9.11.2/bin"};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(BundledTools::executable("vt-node-test"), home / ".nvm/versions/node/v22.12.0/bin/vt-node-test");
}

TEST_F(BundledToolsTest, ACodexOverrideThatFailsTheCandidateTestFallsBackToTheSearch) {
    auto onPath = test::writeExecutable(tmp.path() / "bin/codex");
    test::EnvOverride path("PATH", (tmp.path() / "bin").string());
    auto notExecutable = test::writeExecutable(tmp.path() / "other/codex", "x", 0644);
    // Unusable overrides are passed over silently: the bare name is not resolved as a command, the
    // plain file lacks the execute bit, and the search then finds the program on PATH.
    for (const auto& bad : {std::string("codex"), notExecutable.string(), std::string()}) {
        test::EnvOverride codex("VANTORA_CODEX_BINARY", bad);
        auto found = BundledTools::codex();
        ASSERT_TRUE(found.ok()) << bad;
        EXPECT_EQ(found.value(), onPath);
    }
    auto fake = test::writeExecutable(tmp.path() / "fake/codex-fake");
    test::EnvOverride codex("VANTORA_CODEX_BINARY", fake.string());
    EXPECT_EQ(BundledTools::codex().value(), fake);
    EXPECT_EQ(BundledTools::agent(AgentProvider::codex).value(), fake);
}

TEST_F(BundledToolsTest, CodexInAnApplicationFolderUsesItsFirstExecutableInnerPath) {
    auto app = home / "Applications/Codex";
    // This inner path exists but is not executable, so the lookup must move on to the next one
    // inside the same application folder.
    test::writeExecutable(app / "resources/codex", "x", 0644);
    auto second = test::writeExecutable(app / "resources/codex-cli/bin/codex");
    test::writeExecutable(tmp.path() / "bin/codex");
    test::EnvOverride path("PATH", (tmp.path() / "bin").string());
    EXPECT_EQ(BundledTools::codex().value(), second) << "applications come before the command search";
    auto chatApp = test::writeExecutable(home / "Applications/ChatGPT/resources/codex");
    EXPECT_EQ(BundledTools::codex().value(), second) << "Codex comes before ChatGPT";
    // With the Codex folder gone, the ChatGPT copy wins, still ahead of the one on PATH.
    fs::remove_all(app);
    EXPECT_EQ(BundledTools::codex().value(), chatApp);
}

TEST_F(BundledToolsTest, MissingAgentsGiveTheirTexts) {
    // The fixture hides the user's home and PATH but not the fixed system folders, so the text is
    // compared only when the lookup really fails.
    auto codex = BundledTools::codex();
    // The machine itself may have the agents installed in /opt or /usr/bin.
    if (!codex.ok()) {
        EXPECT_EQ(codex.error().message(), "Install Codex and sign in, then click Connect Codex again.");
    }
    auto claude = BundledTools::agent(AgentProvider::claude);
    if (!claude.ok()) {
        EXPECT_EQ(claude.error().message(),
                  "Install Claude Code and run `claude` once to sign in, then click Connect Claude again.");
    }
}

// Adds the candidates from lowest to highest rank and leaves the earlier ones in place, so each
// new result shows precedence and not mere availability.
TEST_F(BundledToolsTest, ClaudeIsTheOverrideThenTheLocalInstallThenTheSearch) {
    auto onPath = test::writeExecutable(tmp.path() / "bin/claude");
    test::EnvOverride path("PATH", (tmp.path() / "bin").string());
    EXPECT_EQ(BundledTools::claude().value(), onPath);
    auto local = test::writeExecutable(home / ".claude/local/claude");
    EXPECT_EQ(BundledTools::claude().value(), local);
    auto fake = test::writeExecutable(tmp.path() / "fake/claude");
    test::EnvOverride claude("VANTORA_CLAUDE_BINARY", fake.string());
    EXPECT_EQ(BundledTools::claude().value(), fake);
    EXPECT_EQ(BundledTools::agent(AgentProvider::claude).value(), fake);
}

TEST_F(BundledToolsTest, CatalogueRuntimeFollowsTheProjectsCSSSetUp) {
    auto runtime = test::writeExecutable(tmp.path() / "runtime/node");
    test::EnvOverride node("VANTORA_NODE_BINARY", runtime.string());
    auto project = tmp.path() / "project";
    fs::create_directories(project);
    // The three package.json texts up to the null case need no project runtime: one has no postcss
    // key, one has the word in an array, one does not parse. The Node.js override answers for
    // them.
    test::writeFile(project / "package.json", R"({"name": "shop", "dependencies": {}})");
    EXPECT_EQ(BundledTools::catalogueNode(project).value(), runtime) << "no plugins: the packaged runtime";
    test::writeFile(project / "package.json", R"(["postcss"])");
    EXPECT_EQ(BundledTools::catalogueNode(project).value(), runtime) << "not an object";
    test::writeFile(project / "package.json", "{postcss");
    EXPECT_EQ(BundledTools::catalogueNode(project).value(), runtime) << "not JSON";

    // The key alone marks the project as having CSS plugins, even with a null value. From here on
    // the override set above is no longer used.
    test::writeFile(project / "package.json", R"({"postcss": null})");
    // Puts a node on PATH that lies inside the app's resources folder, so it must be recognised by
    // its location and turned down.
    auto appNode = test::writeExecutable(resources / "bin/node");
    test::EnvOverride appPath("PATH", (resources / "bin").string());
    auto refused = BundledTools::catalogueNode(project);
    ASSERT_FALSE(refused.ok()) << "the app's own runtime is never used";
    EXPECT_EQ(refused.error().message(),
              "This project's CSS plugins need its own Node.js (22.12+). Install the project's runtime, then refresh Library.");

    // Outside the resources folder, the same kind of file on PATH is accepted as the project's own
    // runtime.
    auto own = test::writeExecutable(tmp.path() / "bin/node");
    test::EnvOverride ownPath("PATH", (tmp.path() / "bin").string());
    EXPECT_EQ(BundledTools::catalogueNode(project).value(), own);
    // Without package.json, the configuration file by itself must lead to the same choice.
    fs::remove(project / "package.json");
    test::writeFile(project / ".postcssrc.yml", "plugins: {}\n");
    EXPECT_EQ(BundledTools::catalogueNode(project).value(), own);
}
