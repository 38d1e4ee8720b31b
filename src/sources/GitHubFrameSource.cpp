/*
 * Maps "vt-github" addresses to authorised GitHub contents requests for one owner, repository and
 * branch. fromURL() takes those three from a page address, and request() later checks each
 * resource address against them, builds the API address through GitHubAPI::url() and adds the
 * cleaned token. Pieces stay percent-encoded until the path has been split, then are decoded once,
 * because url() escapes them again.
 */
#include "sources/GitHubFrameSource.hpp"

#include "sources/AddFrameSpecApplier.hpp"
#include "sources/GitHubAPI.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vantora {

namespace {

struct ParsedAddress {
    std::string host;
    std::vector<std::string> encodedPieces;
    bool hasUserInfo = false;
};

std::optional<ParsedAddress> parse(std::string_view url) {
    const std::string text(url);
    // Split without normalising: "%2E%2E" and ".." pieces must stay visible to the checks.
    char* scheme = nullptr;
    char* userinfo = nullptr;
    char* host = nullptr;
    char* path = nullptr;
    gint port = -1;
    if (!g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, &scheme, &userinfo, &host, &port, &path, nullptr, nullptr,
                     nullptr)) {
        return std::nullopt;
    }
    // Takes ownership at once, so the early returns below free the strings.
    std::unique_ptr<char, decltype(&g_free)> s(scheme, g_free), u(userinfo, g_free), h(host, g_free), p(path, g_free);
    if (!scheme || std::string_view(scheme) != "vt-github" || !host || !*host) return std::nullopt;
    ParsedAddress parsed;
    parsed.host = host;
    // The flag is set by a port as well as by user info; request() refuses both.
    parsed.hasUserInfo = userinfo != nullptr || port != -1;
    const std::string pathText = path ? path : "";
    std::size_t start = 0;
    while (start <= pathText.size()) {
        std::size_t end = pathText.find('/', start);
        if (end == std::string::npos) end = pathText.size();
        // Empty pieces are skipped, so "/site//a.css" gives two pieces.
        if (end > start) parsed.encodedPieces.push_back(pathText.substr(start, end - start));
        start = end + 1;
    }
    return parsed;
}

// Gives nothing for a malformed escape or an escaped NUL.
std::optional<std::string> decoded(const std::string& piece) {
    char* out = g_uri_unescape_string(piece.c_str(), nullptr);
    if (!out) return std::nullopt;
    std::string result(out);
    g_free(out);
    return result;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    // Unicode white space at the ends (no-break space, line and paragraph separators).
    std::string result = text.substr(begin, end - begin);
    return std::string(AddFrameSpecApplier::trimmed(result));
}

// The key goes into a header line, so white space and control characters, line breaks included,
// are refused anywhere in it. The UTF-8 check must come first, because the character walk below
// relies on valid text.
bool validKey(const std::string& key) {
    if (key.empty() || key.size() > 8192) return false;
    if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) return false;
    for (const char* p = key.data(); p < key.data() + key.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_isspace(c) || g_unichar_iscntrl(c) || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR) return false;
    }
    return true;
}

} // namespace

std::string GitHubFrameSource::frameURL(std::string_view owner, std::string_view repo, std::string_view branch,
                                        std::string_view path) {
    return AddFrameSpecApplier::gitHubFrameURL(owner, repo, branch, path);
}

std::optional<GitHubFrameSource> GitHubFrameSource::fromURL(std::string_view url) {
    const auto parsed = parse(url);
    // Repository, branch and at least one piece of a file path are required.
    if (!parsed || parsed->encodedPieces.size() < 3) return std::nullopt;
    auto repo = decoded(parsed->encodedPieces[0]);
    auto branch = decoded(parsed->encodedPieces[1]);
    if (!repo || !branch || repo->empty() || branch->empty()) return std::nullopt;
    return GitHubFrameSource{parsed->host, std::move(*repo), std::move(*branch)};
}

// Returns the request, or a text saying why there is none. Address and path are checked before the
// key, so with both wrong the address text is returned.
std::variant<GitHubHTTPRequest, std::string> GitHubFrameSource::request(std::string_view url,
                                                                        const std::string& token) const {
    const auto parsed = parse(url);
    if (!parsed || parsed->host != owner || parsed->hasUserInfo) return std::string(invalidResourceText);
    // Owner, repository and branch go into the API address: only names GitHub allows.
    if (!GitHubAPI::isValidName(owner) || !GitHubAPI::isValidName(repo) || branch.empty() ||
        branch.find("..") != std::string::npos) {
        return std::string(invalidResourceText);
    }
    std::vector<std::string> pieces;
    // Without decoding, "a%20b.html" would be escaped again to "a%2520b.html". A piece that cannot
    // be decoded is kept as written: "100%.html" is sent as "100%25.html".
    for (const auto& piece : parsed->encodedPieces) pieces.push_back(decoded(piece).value_or(piece));
    if (pieces.size() >= 2 && pieces[0] == repo && pieces[1] == branch) pieces.erase(pieces.begin(), pieces.begin() + 2);
    if (pieces.empty()) return std::string(invalidPathText);
    for (const auto& piece : pieces) {
        // Tested after decoding, so "%2E%2E" and "a%2Fb" are caught too. Either could otherwise
        // change which API path is addressed with the user's token.
        if (piece == ".." || piece.find('/') != std::string::npos || piece.find('\\') != std::string::npos) {
            return std::string(invalidPathText);
        }
    }
    std::vector<std::string> segments{"repos", owner, repo, "contents"};
    segments.insert(segments.end(), pieces.begin(), pieces.end());
    const auto address = GitHubAPI::url(segments, {{"ref", branch}});
    if (!address) return std::string(invalidResourceText);

    // Blanks around a pasted key are forgiven; those inside it make validKey() refuse it.
    const std::string key = trimmed(token);
    if (!validKey(key)) return std::string(invalidKeyText);
    GitHubHTTPRequest request;
    request.url = *address;
    request.headers["Accept"] = "application/vnd.github.raw+json";
    request.headers["Authorization"] = "Bearer " + key;
    request.headers["User-Agent"] = "Vantora";
    request.timeout = std::chrono::seconds(30);
    request.maxBodyBytes = 10'000'000;
    return request;
}

} // namespace vantora
