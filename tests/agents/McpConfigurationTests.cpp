// The MCP server's registration: its name, arguments and texts, the clients' files, and the
// install plan that merges one entry into a client's file.

#include "agents/McpConfiguration.hpp"

#include "model/JSONValue.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

using namespace vantora;
using namespace vantora::test;
namespace fs = std::filesystem;

namespace {

// The first 8 hex digits of the SHA-256 of the path's raw bytes. The length is passed explicitly,
// so the sum covers the whole string. GLib hands over ownership of the hex text, which is why it
// is copied before g_free.
std::string digest8(const std::string& path) {
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.data(), gssize(path.size()));
    std::string text(hex, 8);
    g_free(hex);
    return text;
}

// Builds the value directly instead of through resolve(), so the paths need not exist and stay the
// same on each machine. The exact command lines and JSON texts expected below depend on that.
// Without a project the configuration covers all saved projects.
ClaudeMCPConfiguration configuration(std::optional<std::string> project = std::nullopt) {
    return ClaudeMCPConfiguration{"/usr/bin/node", "/opt/vantora/share/vantora/Tools/comments-mcp.mjs", std::move(project)};
}

// lstat reads the path itself, so a symbolic link would report its own mode and not its target's.
// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. If lstat
// fails, the zeroed struct gives mode 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Looks at the folder itself without descending into subfolders. Directory iteration has no fixed
// order, so use the result for its size or sort it first.
std::vector<fs::path> backupsIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".vantora-backup-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

} // namespace

TEST(McpConfiguration, ServerNamesFollowTheCharacterRuleAndTheDigestOfTheWholePath) {
    EXPECT_EQ(configuration().serverName(), "vantora");
    // `cleaned` is the middle of the expected name, between "vantora-" and the digest, with the
    // extension already gone. Replaced characters are not collapsed: in "Flow (Beta)" the space
    // and the opening bracket give two dashes and the closing bracket one more. The last case
    // shows the cap, 60 letters cut to 48.
    struct Case {
        std::string path;
        std::string cleaned;
    } cases[] = {
        {"/p/My Shop.vantora", "my-shop"},
        {"/p/Checkout Flow (Beta).vantora", "checkout-flow--beta-"},
        {"/p/v2.1 Café.vantora", "v2-1-caf-"},                 // dot and é (one scalar): one "-" each
        {"/p/Cafe\xCC\x81.vantora", "cafe-"},                 // e + combining accent: the mark becomes "-"
        {"/p/snake_case-Name.vantora", "snake_case-name"},
        {"/p/" + std::string(60, 'A') + ".vantora", std::string(48, 'a')},
    };
    // The digest is taken over c.path as given, with folder and extension, and not over the
    // cleaned or shortened name.
    for (const auto& c : cases) {
        EXPECT_EQ(configuration(c.path).serverName(), "vantora-" + c.cleaned + "-" + digest8(c.path)) << c.path;
    }
    // Both names clean to "shop", so the digest of the folder part is what keeps the two servers
    // apart in one client file.
    EXPECT_NE(configuration("/a/Shop.vantora").serverName(), configuration("/b/Shop.vantora").serverName());
}

TEST(McpConfiguration, ArgumentsDesktopEntryAndCommandLine) {
    const auto all = configuration();
    EXPECT_EQ(all.arguments(), std::vector<std::string>{all.script});
    // Values are single-quoted for the shell even where they need no quoting. Covering all
    // projects registers at user scope, while a single project below registers at local scope.
    EXPECT_EQ(all.codeCommand(),
              "claude mcp add --transport stdio --scope user 'vantora' -- '/usr/bin/node' "
              "'/opt/vantora/share/vantora/Tools/comments-mcp.mjs'");

    const auto one = configuration("/home/u/It's Mine.vantora");
    EXPECT_EQ(one.arguments(), (std::vector<std::string>{one.script, "--project", "/home/u/It's Mine.vantora"}));
    const std::string name = one.serverName();
    // A single-quoted shell word cannot contain an apostrophe, so the quote is closed, an escaped
    // apostrophe added and the quote opened again: It's becomes It'\''s. The doubled backslash is
    // just the C++ spelling of that.
    EXPECT_EQ(one.codeCommand(), "claude mcp add --transport stdio --scope local '" + name +
                                     "' -- '/usr/bin/node' '/opt/vantora/share/vantora/Tools/comments-mcp.mjs' "
                                     "'--project' '/home/u/It'\\''s Mine.vantora'");
    auto json = one.desktopJSON();
    ASSERT_TRUE(json.ok());
    // Compared as text, so this fixes the layout too: "args" before "command", two spaces per
    // level, a space before each colon and no final newline. A newly created client file is
    // expected to hold the same text.
    EXPECT_EQ(*json, "{\n"
                     "  \"mcpServers\" : {\n"
                     "    \"" + name + "\" : {\n"
                     "      \"args\" : [\n"
                     "        \"/opt/vantora/share/vantora/Tools/comments-mcp.mjs\",\n"
                     "        \"--project\",\n"
                     "        \"/home/u/It's Mine.vantora\"\n"
                     "      ],\n"
                     "      \"command\" : \"/usr/bin/node\"\n"
                     "    }\n"
                     "  }\n"
                     "}");
}

TEST(McpConfiguration, ResolveNeedsAnExistingProjectAndFindsTheRuntimeAndScript) {
    TemporaryFolder tmp;
    auto missing = ClaudeMCPConfiguration::resolve(tmp.path() / "Gone.vantora");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Add a frame or comment to save this project, then set up Claude.");
    // An empty folder is enough here: resolve() accepts the project because the path exists,
    // without needing any content in it.
    fs::create_directories(tmp.path() / "Here.vantora");
    auto found = ClaudeMCPConfiguration::resolve(tmp.path() / "Here.vantora");
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(fs::path(found->script).filename(), "comments-mcp.mjs");
    EXPECT_TRUE(fs::exists(found->script));
    EXPECT_EQ(found->projectPath, (tmp.path() / "Here.vantora").string());
    EXPECT_FALSE(ClaudeMCPConfiguration::resolve(std::nullopt)->projectPath);
}

TEST(McpConfiguration, ClientFilesFollowEachClientsConvention) {
    const fs::path home = "/home/u";
    // Home and environment are passed in as values, so the variables of the test process have no
    // influence on the answer.
    EXPECT_EQ(configurationURL(MCPClient::claudeDesktop, home, {}), home / ".config/Claude/claude_desktop_config.json");
    EXPECT_EQ(configurationURL(MCPClient::claudeDesktop, home, {{"XDG_CONFIG_HOME", "/cfg"}}),
              fs::path("/cfg/Claude/claude_desktop_config.json"));
    EXPECT_EQ(configurationURL(MCPClient::claudeCode, home, {}), home / ".claude.json");
    EXPECT_EQ(configurationURL(MCPClient::claudeCode, home, {{"CLAUDE_CONFIG_DIR", "/etc/claude"}}),
              fs::path("/etc/claude/.claude.json"));
    // A relative CLAUDE_CONFIG_DIR is ignored and the file in the home folder is used instead.
    EXPECT_EQ(configurationURL(MCPClient::claudeCode, home, {{"CLAUDE_CONFIG_DIR", "rel/dir"}}), home / ".claude.json");
    EXPECT_FALSE(configurationURL(MCPClient::other, home, {}));
}

TEST(McpInstallPlan, ANewFileIsCreatedWithItsFolderAndNoBackup) {
    TemporaryFolder tmp;
    // The "Claude" folder does not exist yet, so install() has to create it before it can write
    // the file.
    const fs::path file = tmp.path() / "Claude" / "claude_desktop_config.json";
    auto plan = MCPInstallPlan::prepare(configuration(), file);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    // An empty `previous` records that there was no file when the plan was made.
    EXPECT_FALSE(plan->previous);
    auto installed = plan->install();
    ASSERT_TRUE(installed.ok()) << installed.error().message();
    // Two layers: the Result says whether the install worked, and the optional inside it holds the
    // backup's path. It is empty here because there was nothing to back up.
    EXPECT_FALSE(*installed);
    EXPECT_EQ(readFile(file), *configuration().desktopJSON());
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(McpInstallPlan, OtherKeysAndServersSurviveTheEntryIsReplacedTheModeIsKeptAndTheOldFileIsBackedUp) {
    TemporaryFolder tmp;
    const fs::path file = tmp.path() / ".claude.json";
    // The old "vantora" entry carries an "extra" key that must be gone afterwards, which tells
    // replacing the entry from merging into it.
    const std::string before =
        R"({"numStartups": 12, "theme": "dark", "mcpServers": {"other": {"command": "x", "args": [], "env": {"K": "v"}},)"
        R"( "vantora": {"command": "old", "args": ["old.mjs"], "extra": true}}, "projects": {"/a/b": {"allowedTools": []}}})";
    // The mode set next, 0640, differs from the 0600 that new files and backups get, so a mode
    // that was kept can be told from a default one.
    writeFile(file, before);
    ::chmod(file.c_str(), 0640);
    auto plan = MCPInstallPlan::prepare(configuration(), file);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    auto installed = plan->install();
    ASSERT_TRUE(installed.ok()) << installed.error().message();
    ASSERT_TRUE(*installed);
    EXPECT_EQ(readFile(**installed), before);
    EXPECT_EQ(modeOf(**installed), 0600u);
    EXPECT_EQ(modeOf(file), 0640u);

    auto after = JSONValue::parse(readFile(file));
    ASSERT_TRUE(after.ok());
    auto old = JSONValue::parse(before);
    // Compared as parsed values, since the rewritten file need not keep the original spacing.
    for (const char* key : {"numStartups", "theme", "projects"}) EXPECT_EQ(*after->find(key), *old->find(key)) << key;
    const JSONValue& servers = *after->find("mcpServers");
    EXPECT_EQ(*servers.find("other"), *old->find("mcpServers")->find("other"));
    EXPECT_EQ(*servers.find("vantora"),
              JSONValue::object({{"command", "/usr/bin/node"},
                                 {"args", JSONValue::array({"/opt/vantora/share/vantora/Tools/comments-mcp.mjs"})}}));

    // The same again: nothing to write, no backup.
    auto again = MCPInstallPlan::prepare(configuration(), file);
    ASSERT_TRUE(again.ok());
    // The entry already matches, so install() succeeds with an empty optional. The one backup
    // counted below is still the one from the first install.
    auto second = again->install();
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(*second);
    EXPECT_EQ(backupsIn(tmp.path()).size(), 1u);
}

TEST(McpInstallPlan, FilesThatAreNotPlainJSONObjectsAreRefusedAndLeftAlone) {
    TemporaryFolder tmp;
    struct Case {
        const char* name;
        std::string content;
        const char* refusal;  // nothing: the parser's own text
    } cases[] = {
        {"array", "[1, 2]", "The client config must contain a JSON object. It was not changed."},
        {"servers as text", R"({"mcpServers": "none"})", "The client's mcpServers must be a JSON object. It was not changed."},
        {"servers null", R"({"mcpServers": null})", "The client's mcpServers must be a JSON object. It was not changed."},
        {"not JSON", "{ nope", nullptr},
    };
    // A null mcpServers is refused like any other non-object, whereas a missing key is fine and
    // gets added. For the parser's own message the test asks only that there is one, so its
    // wording may change.
    for (const auto& c : cases) {
        const fs::path file = tmp.path() / (std::string(c.name) + ".json");
        writeFile(file, c.content);
        auto plan = MCPInstallPlan::prepare(configuration(), file);
        ASSERT_FALSE(plan.ok()) << c.name;
        if (c.refusal) EXPECT_EQ(plan.error().message(), c.refusal) << c.name;
        else EXPECT_FALSE(plan.error().message().empty());
        EXPECT_EQ(readFile(file), c.content) << c.name;
    }
}

TEST(McpInstallPlan, SizeCapAndLinks) {
    TemporaryFolder tmp;
    const std::string linkOrLarge = "The client config is a symbolic link or too large. Configure this client manually.";
    // The wrapping {"k":" and "} takes 8 bytes, so 4,000,000 asks for 3,999,992 letters and the
    // file has exactly the requested size. A size below 8 would wrap around, as std::size_t is
    // unsigned.
    auto ofSize = [](std::size_t size) { return "{\"k\":\"" + std::string(size - 8, 'x') + "\"}"; };
    // The cap is inclusive: 4,000,000 bytes pass and one more is refused.
    writeFile(tmp.path() / "exact.json", ofSize(4'000'000));
    EXPECT_TRUE(MCPInstallPlan::prepare(configuration(), tmp.path() / "exact.json").ok());
    writeFile(tmp.path() / "over.json", ofSize(4'000'001));
    EXPECT_EQ(MCPInstallPlan::prepare(configuration(), tmp.path() / "over.json").error().message(), linkOrLarge);
    writeFile(tmp.path() / "real.json", "{}");
    // The target is a small, valid object, so the link itself is the one thing left to refuse.
    fs::create_symlink(tmp.path() / "real.json", tmp.path() / "link.json");
    EXPECT_EQ(MCPInstallPlan::prepare(configuration(), tmp.path() / "link.json").error().message(), linkOrLarge);
    EXPECT_EQ(readFile(tmp.path() / "real.json"), "{}");
}

TEST(McpInstallPlan, AFileChangedOrReplacedByALinkAfterReviewIsNotOverwritten) {
    TemporaryFolder tmp;
    const fs::path file = tmp.path() / "config.json";
    writeFile(file, R"({"a": 1})");
    auto plan = MCPInstallPlan::prepare(configuration(), file);
    ASSERT_TRUE(plan.ok());
    // The new text has the same length as the old, so comparing sizes would miss the change; the
    // content has to be compared when installing.
    writeFile(file, R"({"a": 2})");
    EXPECT_EQ(plan->install().error().message(), "The client config changed. Review setup again; nothing was overwritten.");
    EXPECT_EQ(readFile(file), R"({"a": 2})");

    auto second = MCPInstallPlan::prepare(configuration(), file);
    ASSERT_TRUE(second.ok());
    // The link leads to the very bytes the plan was made from, so comparing content alone would
    // let this through. The link has to be detected separately, and it has its own message.
    fs::rename(file, tmp.path() / "moved.json");
    fs::create_symlink(tmp.path() / "moved.json", file);
    EXPECT_EQ(second->install().error().message(), "The client config changed. Review setup again.");
    EXPECT_EQ(readFile(tmp.path() / "moved.json"), R"({"a": 2})");

    const fs::path fresh = tmp.path() / "fresh.json";
    auto third = MCPInstallPlan::prepare(configuration(), fresh);
    ASSERT_TRUE(third.ok());
    // The plan expected no file here, so even an empty object that appeared in the meantime counts
    // as a change.
    writeFile(fresh, "{}");
    EXPECT_EQ(third->install().error().message(), "The client config changed. Review setup again; nothing was overwritten.");
    // None of the three refused installs left a backup behind, so the checks must come before the
    // backup is made.
    EXPECT_EQ(backupsIn(tmp.path()).size(), 0u);
}
