/*
 * Builds the entry that lets an MCP client start the server script, and puts it into the client's
 * configuration file. resolve finds the runtime and script; the result is then shown as JSON or a
 * command line, or merged into a file. That merge has two steps: MCPInstallPlan::prepare reads the
 * file and computes the new text in memory, and install writes it later. In between, the plan
 * holds the exact bytes that were read, and install compares them with the file again before it
 * writes. Failures come back as a Result with a message for the user.
 */
#include "agents/McpConfiguration.hpp"

#include "agents/BundledTools.hpp"
#include "model/JSONValue.hpp"
#include "model/SHA256.hpp"
#include "platform/Paths.hpp"
#include "platform/UUID.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace vantora {

namespace fs = std::filesystem;

namespace {

constexpr const char* notObjectText = "The client config must contain a JSON object. It was not changed.";
constexpr const char* serversNotObjectText = "The client's mcpServers must be a JSON object. It was not changed.";
// install compares an error's message with this text to recognize a file that is now too large or
// no longer regular, so the wording must stay distinct from the other messages.
constexpr const char* linkOrLargeText = "The client config is a symbolic link or too large. Configure this client manually.";
constexpr const char* becameLinkText = "The client config changed. Review setup again.";
constexpr const char* changedText = "The client config changed. Review setup again; nothing was overwritten.";
constexpr const char* backupText = "Could not back up the client config. Nothing was changed.";
constexpr const char* temporaryText = "Could not create a private client config. Nothing was changed.";
constexpr const char* renameText = "Could not replace the client config. Your previous config and backup are intact.";

// The error code is a parameter because callers must save errno before close, which may overwrite
// it.
ConnectionSettingsError platformError(const std::string& what, const fs::path& path, int code) {
    return ConnectionSettingsError(what + " " + Paths::displayName(path) + ": " + g_strerror(code) + ".");
}

// The file's bytes, read without following a link; nothing when there is no file.
Result<std::optional<std::string>, ConnectionSettingsError> readConfig(const fs::path& path) {
    // O_NOFOLLOW makes a link in the last path component fail with ELOOP; links in parent folders
    // are still followed. O_NONBLOCK keeps the open from hanging on a named pipe, which the
    // regular-file test below then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing file is a success with no value, which callers can tell apart from an existing
        // empty file.
        if (errno == ENOENT) return std::optional<std::string>();
        if (errno == ELOOP) return ConnectionSettingsError(linkOrLargeText);
        return platformError("Could not read", path, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return platformError("Could not read", path, code);
    }
    // Checked on the open descriptor, so it describes the very file being read. Exactly 4,000,000
    // bytes still passes.
    if (!S_ISREG(info.st_mode) || std::uint64_t(info.st_size) > MCPInstallPlan::sizeLimit) {
        ::close(fd);
        return ConnectionSettingsError(linkOrLargeText);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return platformError("Could not read", path, code);
        }
        if (n == 0) break;
        bytes.append(buffer, std::size_t(n));
        // The file can grow after fstat, so the limit is applied again to what was really read.
        if (bytes.size() > MCPInstallPlan::sizeLimit) {
            ::close(fd);
            return ConnectionSettingsError(linkOrLargeText);
        }
    }
    ::close(fd);
    return std::optional<std::string>(std::move(bytes));
}

// Loops because write may take only part of the data. On false, errno still holds the cause, and
// part of the bytes may already be in the file.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace

// --- Configuration --------------------------------------------------------------------------------

Result<ClaudeMCPConfiguration, ConnectionSettingsError> ClaudeMCPConfiguration::resolve(const std::optional<fs::path>& projectURL) {
    if (projectURL) {
        std::error_code error;
        // The link itself counts as existing here, even when its target is gone.
        if (!fs::exists(fs::symlink_status(*projectURL, error))) return ConnectionSettingsError(missingProjectText);
    }
    auto scriptPath = BundledTools::script(scriptName);
    if (!scriptPath) return scriptPath.error();
    auto node = BundledTools::node();
    if (!node) return node.error();
    ClaudeMCPConfiguration configuration;
    configuration.command = node->string();
    configuration.script = scriptPath->string();
    if (projectURL) configuration.projectPath = projectURL->string();
    return configuration;
}

// Turns each character outside a-z, 0-9, "-" and "_" into one "-" and stops after 48 characters.
// Valid UTF-8 is stepped by character and anything else by byte, so "café menu" gives "caf--menu",
// with a single dash for the two-byte letter. Upper-case letters become dashes too, which is why
// callers lower-case first.
std::string ClaudeMCPConfiguration::cleanedName(const std::string& lowerCasedName) {
    std::string out;
    std::size_t characters = 0;
    const char* p = lowerCasedName.c_str();
    const char* end = p + lowerCasedName.size();
    const bool valid = g_utf8_validate(lowerCasedName.data(), gssize(lowerCasedName.size()), nullptr);
    while (p < end && characters < 48) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += allowed ? char(c) : '-';
        ++characters;
        p = valid ? g_utf8_next_char(p) : p + 1;
    }
    return out;
}

std::string ClaudeMCPConfiguration::serverName() const {
    if (!projectPath) return "vantora";
    std::string name = fs::path(*projectPath).filename().string();
    // Only the last extension goes, and a leading dot is not taken for one: "My Site.v2.pkg"
    // becomes "My Site.v2", while ".hidden" stays whole.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    std::string lower = name;
    if (g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
        gchar* down = g_utf8_strdown(name.data(), gssize(name.size()));
        lower = down;
        g_free(down);
    }
    // The hash covers the full path, so projects with the same file name in different folders get
    // separate entries. It also means that a moved project gets a new name, and an entry under the
    // old one is not replaced. The longest result is 8 + 48 + 1 + 8 = 65 characters.
    return "vantora-" + cleanedName(lower) + "-" + sha256Hex(*projectPath).substr(0, 8);
}

std::vector<std::string> ClaudeMCPConfiguration::arguments() const {
    std::vector<std::string> list{script};
    if (projectPath) {
        list.push_back("--project");
        list.push_back(*projectPath);
    }
    return list;
}

// Uses the same serverName and arguments as MCPInstallPlan::prepare, so an entry copied by hand
// matches an installed one.
Result<std::string, ConnectionSettingsError> ClaudeMCPConfiguration::desktopJSON() const {
    JSONArray args;
    for (const auto& argument : arguments()) args.emplace_back(argument);
    JSONObject server{{"command", JSONValue(command)}, {"args", JSONValue(std::move(args))}};
    JSONObject servers{{serverName(), JSONValue(std::move(server))}};
    const JSONValue root = JSONValue::object({{"mcpServers", JSONValue(std::move(servers))}});
    auto text = root.write(JSONWriteOptions::prettySorted());
    if (!text) return ConnectionSettingsError(text.error().description);
    return text.value();
}

// A single quote can't appear inside single quotes, so each one closes the word, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', which is still one
// argument.
std::string ClaudeMCPConfiguration::shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string ClaudeMCPConfiguration::codeCommand() const {
    std::string line = "claude mcp add --transport stdio --scope ";
    line += projectPath ? "local" : "user";
    // The bare "--" ends the client's own options, so a later "--project" reaches the server
    // script.
    line += " " + shellQuoted(serverName()) + " -- " + shellQuoted(command);
    for (const auto& argument : arguments()) line += " " + shellQuoted(argument);
    return line;
}

// --- Clients --------------------------------------------------------------------------------------

const std::vector<std::string>& mcpClientTitles() {
    // A title's position must match its MCPClient case, so a new case needs its title at the same
    // place.
    static const std::vector<std::string> titles{"Claude Desktop", "Claude Code", "Other MCP client"};
    return titles;
}

std::optional<fs::path> configurationURL(MCPClient client, const fs::path& home,
                                         const std::map<std::string, std::string>& environment) {
    // An unset, empty or relative value counts as absent, which selects the default under home.
    auto variable = [&](const char* name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end() || it->second.empty() || it->second.front() != '/') return std::nullopt;
        return it->second;
    };
    switch (client) {
    case MCPClient::claudeDesktop: {
        const fs::path config = variable("XDG_CONFIG_HOME").value_or((home / ".config").string());
        return config / "Claude" / "claude_desktop_config.json";
    }
    case MCPClient::claudeCode:
        if (auto dir = variable("CLAUDE_CONFIG_DIR")) return fs::path(*dir) / ".claude.json";
        return home / ".claude.json";
    case MCPClient::other:
        return std::nullopt;
    }
    return std::nullopt;
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> map;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Splits at the first "=", so "A=b=c" maps "A" to "b=c". emplace keeps the first of two
        // entries with the same name.
        if (equals != std::string::npos) map.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return map;
}

// --- Install plan ---------------------------------------------------------------------------------

Result<MCPInstallPlan, ConnectionSettingsError> MCPInstallPlan::prepare(const ClaudeMCPConfiguration& configuration, const fs::path& at) {
    struct stat info {};
    // Refuses a link or an oversized file early. A failing lstat is not an error here: readConfig
    // tells a missing file from an unreadable one.
    if (::lstat(at.c_str(), &info) == 0 && (S_ISLNK(info.st_mode) || std::uint64_t(info.st_size) > sizeLimit)) {
        return ConnectionSettingsError(linkOrLargeText);
    }
    auto read = readConfig(at);
    if (!read) return read.error();
    MCPInstallPlan plan;
    plan.url = at;
    JSONValue root = JSONValue::object();
    if (*read) {
        auto parsed = JSONValue::parse(**read);
        if (!parsed) return ConnectionSettingsError(parsed.error().description);
        if (!parsed->isObject()) return ConnectionSettingsError(notObjectText);
        root = parsed.value();
        // The raw bytes are kept, not the parsed value, so that install notices even a change in
        // spacing.
        plan.previous = **read;
    }
    JSONValue servers = JSONValue::object();
    if (const JSONValue* existing = root.find("mcpServers")) {
        if (!existing->isObject()) return ConnectionSettingsError(serversNotObjectText);
        servers = *existing;
    }
    JSONArray args;
    for (const auto& argument : configuration.arguments()) args.emplace_back(argument);
    // Works on a copy of the existing servers, so the others stay and only the entry under this
    // name is set. The rest of the root object is carried over as well.
    servers.set(configuration.serverName(),
                JSONValue::object({{"command", JSONValue(configuration.command)}, {"args", JSONValue(std::move(args))}}));
    root.set("mcpServers", std::move(servers));
    auto text = root.write(JSONWriteOptions::prettySorted());
    if (!text) return ConnectionSettingsError(text.error().description);
    plan.updated = std::move(text.value());
    return plan;
}

Result<std::optional<fs::path>, ConnectionSettingsError> MCPInstallPlan::install() const {
    struct stat info {};
    // info is used again further down to give the new file the old mode.
    const bool existed = ::lstat(url.c_str(), &info) == 0;
    if (existed && S_ISLNK(info.st_mode)) return ConnectionSettingsError(becameLinkText);
    auto current = readConfig(url);
    if (!current) {
        // A file that became too large or unreadable has changed since it was read.
        if (current.error().message() == linkOrLargeText) return ConnectionSettingsError(changedText);
        return current.error();
    }
    // Catches a file that appeared or vanished since prepare; the next test catches changed
    // content.
    if (current->has_value() != previous.has_value()) return ConnectionSettingsError(changedText);
    if (previous) {
        if (**current != *previous) return ConnectionSettingsError(changedText);
        // The entry is already there as wanted, so nothing is written and no backup is reported.
        if (*previous == updated) return std::optional<fs::path>();
    }

    const fs::path folder = url.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return ConnectionSettingsError("Could not create " + Paths::displayName(folder) + ": " + error.message() + ".");

    std::optional<fs::path> backup;
    if (previous) {
        const fs::path backupPath = fs::path(url.string() + ".vantora-backup-" + newUppercaseUUID());
        // O_EXCL with a fresh name means an existing file can't be overwritten by the backup.
        const int fd = ::open(backupPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return ConnectionSettingsError(backupText);
        // The backup is flushed to disk before the config is replaced, so a crash in between can't
        // lose both.
        const bool written = writeAll(fd, *previous) && ::fsync(fd) == 0;
        // close stands first so that it runs even when the write failed.
        if (::close(fd) != 0 || !written) return ConnectionSettingsError(backupText);
        backup = backupPath;
    }

    // Placed in the config's own folder because rename can't move a file across file systems.
    const fs::path temporary = folder / (".vantora-mcp-" + newUppercaseUUID());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ConnectionSettingsError(temporaryText);
    // Removes the temporary file on each early return below. After a successful rename the name no
    // longer exists, and the unlink does nothing.
    struct Cleanup {
        const fs::path& path;
        ~Cleanup() { ::unlink(path.c_str()); }
    } cleanup{temporary};
    // The file keeps the mode it had; a new file stays private.
    if (existed) ::fchmod(fd, info.st_mode & 07777);
    if (!writeAll(fd, updated)) {
        const int code = errno;
        ::close(fd);
        return platformError("Could not write", temporary, code);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return platformError("Could not write", temporary, code);
    }
    if (::close(fd) != 0) return platformError("Could not write", temporary, errno);
    // rename swaps the file in one step, so a client reading at that moment sees either the old
    // content or the new, not a mixture.
    if (::rename(temporary.c_str(), url.c_str()) != 0) return ConnectionSettingsError(renameText);
    return backup;
}

} // namespace vantora
