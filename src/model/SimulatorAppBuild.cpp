/*
 * Holds the build section of a capture recipe: reads it from JSON, writes it back, checks it and
 * hashes it. Reading only asks that the five members are strings, so a build that was just read
 * may still break the naming rules. Those rules are applied by validate, which runs the small
 * checks at the top in turn and throws at the first one that fails. The platform decides which
 * fields matter: Android builds are judged by module and variant, others by scheme and
 * configuration, and the other pair may hold any text.
 */
#include "model/SimulatorAppBuild.hpp"

#include "model/JSONValue.hpp"
#include "model/ProjectTrust.hpp"
#include "model/SimulatorCaptureFailure.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>

namespace vantora {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One Gradle module name: a letter, then letters, digits, "_" or "-".
bool isModuleName(std::string_view name) {
    if (name.empty() || !isLetter(name.front())) return false;
    for (char c : name) {
        if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-') return false;
    }
    return true;
}

// Splits at each colon and checks every piece as a module name. "feature:home" gives "feature" and
// "home"; "app:" and ":app" fail because an empty piece is no name.
bool isModulePath(std::string_view module) {
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = module.find(':', start);
        if (!isModuleName(module.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start)))
            return false;
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

bool isVariant(std::string_view variant) {
    if (variant.empty() || !isLetter(variant.front())) return false;
    for (char c : variant) {
        if (!isLetter(c) && !isDigit(c)) return false;
    }
    return true;
}

// Not empty, at most 200 bytes, not an option, no control or format characters.
bool isXcodeName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '-') return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = static_cast<int32_t>(name.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i forward itself, so the loop has no step of its own. It gives a negative
        // c for malformed UTF-8, which refuses the name.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
    }
    return true;
}

// Looks at the text only, not at the disk. ".." is refused as a whole piece, so "/a/../b" fails
// while "/a/..b" passes. This has to look at the raw text, because project() would already have
// folded the ".." away.
bool isAbsoluteLocalPath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.size() > 4096) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(start, slash - start) == "..") return false;
        start = slash + 1;
    }
    return true;
}

void fail(const char* message) { throw SimulatorCaptureFailure(message); }

} // namespace

std::filesystem::path SimulatorAppBuild::project() const {
    return std::filesystem::path(projectPath).lexically_normal();
}

void SimulatorAppBuild::validate(SimulatorCapturePlatform platform) const {
    if (!isAbsoluteLocalPath(projectPath)) fail("Choose an absolute local project path.");
    if (platform == SimulatorCapturePlatform::android) {
        if (!isModulePath(module) || !isVariant(variant) || module.size() > 200 || variant.size() > 100)
            fail("Enter an Android module (such as app) and variant (such as Debug).");
        return;
    }
    // The extension comes from the canonical path, not from the text as typed, and must match
    // exactly: ".XCODEPROJ" is refused.
    const std::filesystem::path resolved(ProjectTrust::canonicalPath(project()));
    const std::string extension = resolved.extension().string();
    if ((extension != ".xcodeproj" && extension != ".xcworkspace") || !isXcodeName(scheme) || !isXcodeName(configuration))
        fail("Choose an Xcode project / workspace, scheme and configuration.");
}

std::optional<SimulatorAppBuild> SimulatorAppBuild::fromJSON(const JSONValue& value) {
    if (!value.isObject()) return std::nullopt;
    SimulatorAppBuild build;
    const std::pair<const char*, std::string*> fields[] = {{"projectPath", &build.projectPath},
                                                           {"scheme", &build.scheme},
                                                           {"configuration", &build.configuration},
                                                           {"module", &build.module},
                                                           {"variant", &build.variant}};
    // One missing or wrongly typed member gives up the whole build; no half-filled value gets out.
    for (const auto& [key, field] : fields) {
        const JSONValue* member = value.find(key);
        if (!member || !member->isString()) return std::nullopt;
        *field = *member->asString();
    }
    return build;
}

// Writes all five members even when empty, because fromJSON refuses an object that lacks one.
JSONValue SimulatorAppBuild::jsonValue() const {
    return JSONValue::object({{"projectPath", JSONValue(projectPath)},
                              {"scheme", JSONValue(scheme)},
                              {"configuration", JSONValue(configuration)},
                              {"module", JSONValue(module)},
                              {"variant", JSONValue(variant)}});
}

std::size_t SimulatorAppBuild::hash() const {
    std::size_t seed = 0;
    for (const std::string* field : {&projectPath, &scheme, &configuration, &module, &variant}) {
        // The shifted seed makes position count, so swapping two fields normally changes the
        // result. The same five fields take part in ==, so equal builds hash alike.
        seed ^= std::hash<std::string>{}(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

} // namespace vantora
