#pragma once
// What of a user's project a patch may touch, judged from a file's name alone: files that likely
// hold credentials (never read, sent or patched) and package manifests, lock files and tool
// configuration (they can run code when the project installs or builds, so a patch that changes
// one asks again). Pure functions; only the last path component is looked at.

#include <string_view>

namespace vantora::SourcePolicy {

bool isLikelySecret(std::string_view path);
bool isBuildOrConfigFile(std::string_view path);

} // namespace vantora::SourcePolicy
