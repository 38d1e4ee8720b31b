/*
 * Sends GET requests to the GitHub REST API and turns the JSON answers into a branch name or a
 * list of page paths. Both fetches take the same route: the names are checked, url() forms the
 * address, send() attaches the token and follows redirects, and then status, body size and JSON
 * are checked in that order. Bad input and bad answers become GHError; transport errors and
 * cancellation thrown by the awaited request pass through uncaught.
 */
#include "sources/GitHubAPI.hpp"

#include "model/JSONValue.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vantora {

namespace {

// Counts follow-up requests, so one call sends at most six requests in all.
constexpr int maxRedirects = 5;

bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f;
    });
}

// Leaves "/" and the other listed characters as they are, so a branch such as "feature/x" spans
// two path segments. "%", "?", "#" and spaces are escaped, which keeps a name from opening a query
// or fragment. Input must be unescaped, or its "%" is escaped a second time.
std::string escapedPath(const std::string& path) {
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(path.c_str(), "/!$&'()*+,;=:@", FALSE),
                                                     g_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

// Stricter than the path form: "&", "=" and "/" are escaped as well, so a value cannot split into
// further query items.
std::string escapedQueryValue(const std::string& value) {
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(value.c_str(), nullptr, FALSE), g_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

// Gives composed and decomposed spellings of one name the same sort key. g_utf8_normalize()
// returns null for invalid UTF-8, and the text is then used unchanged.
std::string nfc(const std::string& text) {
    std::unique_ptr<char, decltype(&g_free)> normal(g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_NFC), g_free);
    return normal ? std::string(normal.get()) : text;
}


} // namespace

// Only httpStatus uses the status number: 403 gives "api error 403".
std::string GitHubAPI::GHError::describe(Kind kind, int status) {
    switch (kind) {
    case Kind::httpStatus: return "api error " + std::to_string(status);
    case Kind::notFound: return "repo not found \u2014 if private, add a GitHub token in Settings";
    case Kind::decoding: return "unexpected response from github api";
    case Kind::noHtml: return "no html files found in repo";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::string GitHubAPI::apiBase() {
    std::string base = defaultAPIBase;
    if (const char* override = std::getenv("VANTORA_GITHUB_API_URL"); override && *override) base = override;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool GitHubAPI::isValidName(std::string_view name) {
    if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

// For example {"repos", "a", "b"} gives base + "/repos/a/b". Dots and slashes inside a segment are
// not escaped, so callers must refuse ".." themselves before passing a name or branch.
std::optional<std::string> GitHubAPI::url(const std::vector<std::string>& segments,
                                          const std::vector<std::pair<std::string, std::string>>& query) {
    std::string path;
    for (const auto& segment : segments) path += "/" + segment;
    if (path.empty()) path = "/";
    std::string address = apiBase() + escapedPath(path);
    if (!query.empty()) {
        address += "?";
        for (std::size_t i = 0; i < query.size(); ++i) {
            if (i) address += "&";
            address += escapedQueryValue(query[i].first) + "=" + escapedQueryValue(query[i].second);
        }
    }
    // Parsed only to see that the address is well formed, which also catches an unusable base from
    // the environment; the text itself is returned.
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return std::nullopt;
    g_uri_unref(parsed);
    return address;
}

GitHubHTTPRequest GitHubAPI::request(std::string url, const std::string& token) {
    GitHubHTTPRequest request;
    request.url = std::move(url);
    request.headers["Accept"] = "application/vnd.github+json";
    if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
    request.timeout = std::chrono::seconds(60);
    return request;
}

// Returns the last response whatever its status, so callers must check it. When the hops run out,
// or a redirect target is unusable, that is the 3xx response itself, which the fetches report as
// an api error.
Task<GitHubHTTPResponse> GitHubAPI::send(std::string url, std::string token, CancellationToken cancel) {
    // A token that a header cannot carry is refused here, before anything is sent.
    if (holdsControlCharacter(token)) throw GitHubTransportError(invalidTokenText);
    auto first = sendGitHubRequest(request(url, token), nullptr, cancel);
    auto response = co_await std::move(first);
    // Redirects are followed without the token: it goes to the address the client built only.
    for (int hop = 0; hop < maxRedirects && response.status >= 300 && response.status < 400 &&
                      response.status != 304 && !response.location.empty();
         ++hop) {
        // A relative Location is resolved against the address that sent it, which is why url is
        // moved on at every hop.
        std::unique_ptr<char, decltype(&g_free)> next(
            g_uri_resolve_relative(url.c_str(), response.location.c_str(), G_URI_FLAGS_ENCODED, nullptr), g_free);
        if (!next) break;
        const std::string target = next.get();
        const char* scheme = g_uri_peek_scheme(target.c_str());
        if (!scheme || (std::string_view(scheme) != "https" && std::string_view(scheme) != "http")) break;
        url = target;
        auto followed = sendGitHubRequest(request(url, std::string()), nullptr, cancel);
        response = co_await std::move(followed);
    }
    co_return response;
}

// A name that fails the check is reported as notFound without a request. A 404 gets the same kind,
// whose text suggests adding a token for a private repository.
Task<std::string> GitHubAPI::fetchDefaultBranch(std::string owner, std::string repo, std::string token,
                                                CancellationToken cancel) {
    if (!isValidName(owner) || !isValidName(repo)) throw GHError(GHError::Kind::notFound);
    const auto address = url({"repos", owner, repo});
    if (!address) throw GHError(GHError::Kind::notFound);
    auto exchange = send(*address, token, cancel);
    const auto response = co_await std::move(exchange);
    if (response.status == 404) throw GHError(GHError::Kind::notFound);
    if (response.status != 200) throw GHError(GHError::Kind::httpStatus, static_cast<int>(response.status));
    // Tested before parsing, so an oversized body is never read as JSON.
    if (response.bodyTooLarge) throw GHError(GHError::Kind::decoding);
    auto parsed = JSONValue::parse(response.body);
    if (!parsed || !parsed->isObject()) throw GHError(GHError::Kind::decoding);
    const JSONValue* branch = parsed->find("default_branch");
    // A missing or null field falls back to "main", but a field of another type counts as an
    // unexpected answer.
    if (!branch || branch->isNull()) co_return std::string("main");
    if (!branch->isString()) throw GHError(GHError::Kind::decoding);
    co_return *branch->asString();
}

// Throws a decoding error for the whole list as soon as one entry lacks a string path or type,
// rather than returning part of it. An empty tree is no error here; fetchHtmlFiles() turns an
// empty result into noHtml.
std::vector<std::string> GitHubAPI::htmlPaths(std::string_view treeJSON) {
    auto parsed = JSONValue::parse(treeJSON);
    if (!parsed || !parsed->isObject()) throw GHError(GHError::Kind::decoding);
    const JSONValue* tree = parsed->find("tree");
    if (!tree || !tree->isArray()) throw GHError(GHError::Kind::decoding);
    std::vector<std::string> paths;
    for (const auto& entry : *tree->asArray()) {
        const JSONValue* path = entry.find("path");
        const JSONValue* type = entry.find("type");
        if (!path || !type || !path->isString() || !type->isString()) throw GHError(GHError::Kind::decoding);
        const std::string& p = *path->asString();
        if (*type->asString() == "blob" && (p.ends_with(".html") || p.ends_with(".htm"))) paths.push_back(p);
    }
    // Only the comparison uses the normalised form; the paths returned keep their original bytes,
    // which later requests need. Paths that compare equal stay in the answer's order.
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return nfc(a) < nfc(b); });
    return paths;
}

Task<std::vector<std::string>> GitHubAPI::fetchHtmlFiles(std::string owner, std::string repo, std::string branch,
                                                         std::string token, CancellationToken cancel) {
    // The branch becomes part of the address path with its slashes intact, so ".." in it could
    // lead to another API address.
    if (!isValidName(owner) || !isValidName(repo) || branch.empty() || branch.find("..") != std::string::npos) {
        throw GHError(GHError::Kind::notFound);
    }
    const auto address = url({"repos", owner, repo, "git", "trees", branch}, {{"recursive", "1"}});
    if (!address) throw GHError(GHError::Kind::notFound);
    auto exchange = send(*address, token, cancel);
    const auto response = co_await std::move(exchange);
    // Unlike fetchDefaultBranch(), a 404 here is reported by its number, not as notFound.
    if (response.status != 200) throw GHError(GHError::Kind::httpStatus, static_cast<int>(response.status));
    if (response.bodyTooLarge) throw GHError(GHError::Kind::decoding);
    auto paths = htmlPaths(response.body);
    if (paths.empty()) throw GHError(GHError::Kind::noHtml);
    co_return paths;
}

} // namespace vantora
