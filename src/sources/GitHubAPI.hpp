#pragma once
// The client of the two GitHub REST calls the GitHub tab makes: a repository's default branch
// and the HTML pages of one branch. Stateless: nothing is cached and the token is never kept.
//
// The API base address is fixed ("https://api.github.com"); tests point it at a loopback fake
// with the environment variable VANTORA_GITHUB_API_URL. The token goes only to that address:
// a redirect is followed at most five times, always without the Authorization header. A token
// holding control characters is refused before anything is sent.

#include "sources/GitHubHTTP.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora {

class GitHubAPI {
public:
    static constexpr const char* defaultAPIBase = "https://api.github.com";
    // GitHub's web host, in the addresses users paste.
    static constexpr const char* webHost = "github.com";

    // The error of both calls; `errorDescription()` is shown to the user unchanged.
    struct GHError : std::exception {
        enum class Kind { httpStatus, notFound, decoding, noHtml };
        Kind kind = Kind::notFound;
        int status = 0;
        GHError(Kind k, int s = 0) : kind(k), status(s), text(describe(k, s)) {}
        std::string errorDescription() const { return text; }
        const char* what() const noexcept override { return text.c_str(); }
        static std::string describe(Kind kind, int status);
        std::string text;
    };

    // The base address without a trailing "/": the override when set, else the fixed one.
    static std::string apiBase();

    // Default branch ("main" when the answer names none). Throws GHError, GitHubTransportError
    // or CancelledError.
    static Task<std::string> fetchDefaultBranch(std::string owner, std::string repo, std::string token,
                                                CancellationToken cancel = {});
    // The branch's page paths (.html / .htm blobs), sorted. Throws as above.
    static Task<std::vector<std::string>> fetchHtmlFiles(std::string owner, std::string repo, std::string branch,
                                                         std::string token, CancellationToken cancel = {});

    // Owner and repository names: 1 to 100 of A-Z a-z 0-9 . _ -, not "." or "..".
    static bool isValidName(std::string_view name);

    // The address "/" + segments joined by "/", with the query items; nothing when none can
    // be formed.
    static std::optional<std::string> url(const std::vector<std::string>& segments,
                                          const std::vector<std::pair<std::string, std::string>>& query = {});
    // A GET with "Accept" and, for a non-empty token, "Authorization: Bearer <token>"; 60 s.
    static GitHubHTTPRequest request(std::string url, const std::string& token);

    // The pages of a tree answer (exposed for tests): blobs ending in .html or .htm, sorted.
    static std::vector<std::string> htmlPaths(std::string_view treeJSON);

    // The text of a refused token.
    static constexpr const char* invalidTokenText = "Enter a valid key without spaces or line breaks.";

private:
    static Task<GitHubHTTPResponse> send(std::string url, std::string token, CancellationToken cancel);
};

} // namespace vantora
