#include "project/SourcePolicy.hpp"

#include <glib.h>

#include <array>
#include <string>
#include <vector>

namespace vantora::SourcePolicy {

namespace {

constexpr std::array<std::string_view, 9> secretFragments{
    "credential",       "secret",      "service-account", "service_account", "serviceaccount",
    "firebase-adminsdk", "private-key", "private_key",     "privatekey"};
constexpr std::array<std::string_view, 3> buildFileNames{"package.json", "package-lock.json", "npm-shrinkwrap.json"};
constexpr std::array<std::string_view, 3> configBeginnings{"postcss", "tsconfig", "jsconfig"};

// The last path component, lower-cased the Unicode way (the Kelvin sign lower-cases to "k", so
// "PRIVATE-\u212AEY" is a private key too); a name that is not UTF-8 is lower-cased in ASCII.
std::string lowerFileName(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (g_utf8_validate_len(name.data(), name.size(), nullptr)) {
        gchar* lowered = g_utf8_strdown(name.data(), static_cast<gssize>(name.size()));
        std::string result(lowered);
        g_free(lowered);
        return result;
    }
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

} // namespace

bool isLikelySecret(std::string_view path) {
    const auto name = lowerFileName(path);
    for (auto fragment : secretFragments) {
        if (name.find(fragment) != std::string::npos) return true;
    }
    return false;
}

bool isBuildOrConfigFile(std::string_view path) {
    const auto name = lowerFileName(path);
    for (auto exact : buildFileNames) {
        if (name == exact) return true;
    }
    for (auto beginning : configBeginnings) {
        if (std::string_view(name).substr(0, beginning.size()) == beginning) return true;
    }
    // Pieces between the dots, empty ones dropped; "config" anywhere but last counts.
    std::vector<std::string_view> pieces;
    std::string_view rest(name);
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        auto piece = rest.substr(0, dot);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i] == "config") return true;
    }
    return false;
}

} // namespace vantora::SourcePolicy
