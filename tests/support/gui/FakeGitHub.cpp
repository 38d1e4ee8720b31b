/*
 * Answers a small part of the GitHub REST API from repositories held in memory, and points
 * VANTORA_GITHUB_API_URL at its loopback server while the object lives. Each request is recorded,
 * then passes scripted redirects, forced statuses and finally the repository routes. The server
 * calls its handler from a GLib main context, so the loop has to turn for a request to be
 * answered.
 */
#include "support/gui/FakeGitHub.hpp"

#include "support/TestSupport.hpp"
#include "support/gui/FixtureServer.hpp"

#include <libsoup/soup.h>

#include <cstdlib>
#include <set>

namespace vantora::test {

namespace {

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; the text must hold no control
// characters.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void reply(SoupServerMessage* msg, int status, const std::string& type, const std::string& body) {
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    // The body is copied because the string may be a temporary, while the message is sent after
    // the handler returns.
    soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

} // namespace

FakeGitHub::FakeGitHub(std::string token) : token_(std::move(token)) {
    server_ = soup_server_new("server-header", "fake-github", nullptr);
    // A null path registers the handler for all paths. It gets a plain `this`, so the object must
    // stay at its address while the server runs.
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
            static_cast<FakeGitHub*>(data)->serve(msg, path ? path : "/");
        },
        this, nullptr);
    base_ = listenOnLoopback(server_, "the fake GitHub");
    if (base_.empty()) return;
    // Copied before the variable is overwritten, as the old pointer may not survive that. A
    // variable set to an empty value is kept apart from an unset one.
    if (const char* old = std::getenv("VANTORA_GITHUB_API_URL")) previousOverride_ = old;
    g_setenv("VANTORA_GITHUB_API_URL", base_.c_str(), TRUE);
}

FakeGitHub::~FakeGitHub() {
    if (previousOverride_) {
        g_setenv("VANTORA_GITHUB_API_URL", previousOverride_->c_str(), TRUE);
    } else {
        g_unsetenv("VANTORA_GITHUB_API_URL");
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::size_t FakeGitHub::countPrefix(const std::string& prefix) const {
    std::size_t n = 0;
    // Compares the start of the text, not whole segments: "/repos/a" also counts "/repos/ab/c". A
    // followed redirect counts under its "/redirected" path.
    for (const auto& r : requests) n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

void FakeGitHub::serve(void* message, const std::string& rawPath) {
    auto* msg = static_cast<SoupServerMessage*>(message);
    auto* headers = soup_server_message_get_request_headers(msg);
    Request request;
    request.path = rawPath;
    GUri* uri = soup_server_message_get_uri(msg);
    request.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
    if (const char* auth = soup_message_headers_get_one(headers, "Authorization")) request.authorization = auth;
    if (const char* accept = soup_message_headers_get_one(headers, "Accept")) request.accept = accept;
    if (const char* agent = soup_message_headers_get_one(headers, "User-Agent")) request.userAgent = agent;
    // Recorded before any answer is chosen, so refused and unknown requests are in the list too.
    requests.push_back(request);

    std::string path = rawPath;
    // With a redirect from /a to /b, a request for /a is sent to /redirected/b, which comes back
    // here, is counted and is served as /b. The target is not looked up in `redirects` again, so
    // redirects neither chain nor loop.
    if (path.rfind("/redirected/", 0) == 0) {
        ++redirectedRequests;
        // Any Authorization header counts, whatever its value.
        if (request.authorization) tokenSeenAfterRedirect = true;
        path = path.substr(std::string("/redirected").size());
    } else if (auto found = redirects.find(path); found != redirects.end()) {
        soup_server_message_set_redirect(msg, 302, (base_ + "/redirected" + found->second).c_str());
        return;
    }
    // Looked up after the prefix is cut off, so a forced status also applies to the target of a
    // redirect.
    if (auto forced = forcedStatus.find(path); forced != forcedStatus.end()) {
        reply(msg, forced->second, "application/json", "{\"message\":\"forced\"}");
        return;
    }
    const bool authorized = request.authorization == "Bearer " + token_;

    // /repos/{owner}/{repo}[/...]
    const std::string prefix = "/repos/";
    if (path.rfind(prefix, 0) != 0) {
        reply(msg, 404, "application/json", "{\"message\":\"Not Found\"}");
        return;
    }
    std::string rest = path.substr(prefix.size());
    // "octo/app/git/trees/main" has its slashes at 4 and 8, giving the key "octo/app" and the tail
    // "git/trees/main". Without a second slash the whole rest is the key and the tail is empty.
    const auto slash1 = rest.find('/');
    const auto slash2 = slash1 == std::string::npos ? std::string::npos : rest.find('/', slash1 + 1);
    const std::string key = rest.substr(0, slash2);
    const std::string tail = slash2 == std::string::npos ? "" : rest.substr(slash2 + 1);
    auto repo = repos.find(key);
    // A private repository without the right token looks exactly like a missing one, as on GitHub.
    if (repo == repos.end() || (repo->second.isPrivate && !authorized)) {
        reply(msg, 404, "application/json", "{\"message\":\"Not Found\"}");
        return;
    }
    if (tail.empty()) {
        const auto& branch = repo->second.defaultBranch;
        reply(msg, 200, "application/json",
              "{\"id\":1,\"default_branch\":" + (branch ? jsonString(*branch) : std::string("null")) + "}");
        return;
    }
    // The name after the prefix is not looked at: every tree request lists all files.
    if (tail.rfind("git/trees/", 0) == 0) {
        std::string body = "{\"sha\":\"x\",\"truncated\":false,\"tree\":[";
        std::set<std::string> folders;
        bool first = true;
        for (const auto& [file, bytes] : repo->second.files) {
            // Adds each parent folder: "a/b/c.txt" gives "a" and "a/b". The set keeps folders
            // shared by several files from being listed twice.
            for (auto cut = file.find('/'); cut != std::string::npos; cut = file.find('/', cut + 1)) {
                folders.insert(file.substr(0, cut));
            }
            body += std::string(first ? "" : ",") + "{\"path\":" + jsonString(file) + ",\"type\":\"blob\",\"size\":" +
                    std::to_string(bytes.size()) + "}";
            first = false;
        }
        // `first` carries over from the files, so the comma between the two groups comes out
        // right.
        for (const auto& folder : folders) {
            body += std::string(first ? "" : ",") + "{\"path\":" + jsonString(folder) + ",\"type\":\"tree\"}";
            first = false;
        }
        reply(msg, 200, "application/json", body + "]}");
        return;
    }
    if (tail.rfind("contents/", 0) == 0) {
        // File contents need the token even in a public repository, and this comes before the
        // lookup, so a missing file without a token gives 401, not 404.
        if (!authorized) {
            reply(msg, 401, "application/json", "{\"message\":\"Bad credentials\"}");
            return;
        }
        auto file = repo->second.files.find(tail.substr(std::string("contents/").size()));
        if (file == repo->second.files.end()) {
            reply(msg, 404, "application/json", "{\"message\":\"Not Found\"}");
            return;
        }
        reply(msg, 200, "application/vnd.github.raw", file->second);
        return;
    }
    reply(msg, 404, "application/json", "{\"message\":\"Not Found\"}");
}

} // namespace vantora::test
