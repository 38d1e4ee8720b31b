#pragma once
// The repository a "vt-github" page address belongs to, and the three operations on that form:
// building an address, parsing one, and turning the address of one requested resource into the
// GitHub contents request that fetches its raw bytes.
//
//   vt-github://<owner>/<enc(repo)>/<enc(branch)>/<enc(piece)>/<enc(piece)>...
//
// enc percent-encodes every byte but A-Z a-z 0-9 - . _ ~, so a "/" in a repository or branch
// name stays inside its piece. A resource the page asks for by a root-relative address
// (vt-github://owner/css/site.css) is read from the repository root on the source's branch.

#include "sources/GitHubHTTP.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantora {

struct GitHubFrameSource {
    std::string owner;
    std::string repo;
    std::string branch;

    static constexpr const char* invalidResourceText = "Invalid repository resource.";
    static constexpr const char* invalidPathText = "Invalid repository path.";
    static constexpr const char* invalidKeyText = "Enter a valid key without spaces or line breaks.";

    static std::string frameURL(std::string_view owner, std::string_view repo, std::string_view branch,
                                std::string_view path);
    // The source of a page address: scheme "vt-github", a host, and at least repository, branch
    // and one path piece. Nothing for any other address.
    static std::optional<GitHubFrameSource> fromURL(std::string_view url);

    // The contents request for one resource address, or the text of why it is refused.
    std::variant<GitHubHTTPRequest, std::string> request(std::string_view url, const std::string& token) const;

    friend bool operator==(const GitHubFrameSource&, const GitHubFrameSource&) = default;
};

} // namespace vantora
