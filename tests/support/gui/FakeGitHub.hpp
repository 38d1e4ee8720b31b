#pragma once
// A loopback stand-in for the GitHub REST API (repository, tree and contents calls), started by
// a test; it sets VANTORA_GITHUB_API_URL to itself while it lives. Private repositories answer
// only requests that carry "Authorization: Bearer <token>"; contents always need the token.
// Every request is recorded, and a request that reached the server through a redirect it gave
// is checked for the Authorization header (`tokenSeenAfterRedirect`).

#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;

namespace vantora::test {

class FakeGitHub {
public:
    struct Repo {
        std::optional<std::string> defaultBranch = std::string("main");
        bool isPrivate = false;
        std::map<std::string, std::string> files;  // path → bytes, on every branch
    };
    struct Request {
        std::string path;   // decoded path
        std::string query;  // raw query, "" without one
        std::optional<std::string> authorization;
        std::string accept;
        std::string userAgent;
    };

    explicit FakeGitHub(std::string token = "ghp_fake");
    ~FakeGitHub();
    FakeGitHub(const FakeGitHub&) = delete;
    FakeGitHub& operator=(const FakeGitHub&) = delete;

    std::string base() const { return base_; }
    std::map<std::string, Repo> repos;        // "owner/repo" → repository
    std::map<std::string, int> forcedStatus;  // decoded path → status answered instead
    // Decoded path → path (on this server) it redirects to with 302. Requests arriving at a
    // redirect target are answered as for the target path with the "/redirected" prefix removed.
    std::map<std::string, std::string> redirects;
    std::vector<Request> requests;
    bool tokenSeenAfterRedirect = false;
    int redirectedRequests = 0;

    std::size_t countPrefix(const std::string& prefix) const;

private:
    void serve(void* message, const std::string& path);
    std::string token_;
    SoupServer* server_ = nullptr;
    std::string base_;
    std::optional<std::string> previousOverride_;
};

} // namespace vantora::test
