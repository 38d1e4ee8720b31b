#pragma once
// Where device capture finds its developer tools on this system, and the small file and text
// helpers that every device feature shares.
//
// Tool locations (Linux):
//   Xcode's tools    $VANTORA_XCRUN, else "/usr/bin/xcrun" (absent on Linux: every iOS path
//                    ends in the runner's launch error)
//   Android SDK      the saved "vantora.androidSDKPath", $ANDROID_HOME, $ANDROID_SDK_ROOT,
//                    ~/Android/Sdk, /usr/lib/android-sdk
//   JDK              $JAVA_HOME, ~/android-studio/jbr, /opt/android-studio/jbr,
//                    /usr/lib/jvm/default-java, then the real location of javac (or java) on PATH
//   zip              $VANTORA_ZIP, else "/usr/bin/zip"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::DeviceTools {

// "/usr/bin/xcrun" unless $VANTORA_XCRUN names another program.
std::filesystem::path xcrun();
// Whether xcrun() is there to run. Without it (every Linux system) no iOS path can work, and
// each says so with `xcodeMissing` instead of the shell's launch error.
bool hasXcode();
inline constexpr std::string_view xcodeMissing = "iOS Simulator capture needs macOS with Xcode.";
// "/usr/bin/zip" unless $VANTORA_ZIP names another program.
std::filesystem::path zip();

// The Android SDK folder candidates in order; each is used as it stands (no trimming, no "~").
std::vector<std::string> androidSDKCandidates();
// The JDK home candidates in order.
std::vector<std::string> jdkCandidates();

// The entries of `folder` (hidden ones too) that hold `file` (an executable one when asked),
// greatest name first in numeric order ("34.0.0" before "9.0.0"). A folder that is not there
// (or is a file) holds none; any other listing error is thrown.
std::vector<std::string> newestFirst(const std::filesystem::path& folder, const std::string& file, bool executable);

// True when `path` names a regular file (links followed) that this user may execute.
bool isExecutableFile(const std::string& path);

// Tool output as text: UTF-8 with invalid sequences replaced by U+FFFD, white space and line
// breaks removed at both ends.
std::string text(std::string_view bytes);
// Splits at every line-break character (LF, CR, VT, FF, U+0085, U+2028, U+2029; CR LF once).
std::vector<std::string> lines(std::string_view text);
// The sort key of the "plain order": the text's canonical decomposition, compared bytewise
// (UTF-8 byte order is the order of Unicode scalar values).
std::string plainSortKey(std::string_view text);

// Removes a folder and everything in it without ever following a symbolic link: every entry is
// reached through the descriptor of its folder (openat with O_NOFOLLOW, unlinkat), so a link in
// the tree, or one swapped in meanwhile, is removed as a link and its target is left alone. A
// missing path is no error. Throws std::system_error on the first failure.
void removeTree(const std::filesystem::path& path);

// Writes `bytes` to `path` through a new file made with mode 0600 from the start in the same
// folder, synced and renamed over `path` (writeFileAtomically). Throws std::runtime_error.
void writePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` as a new, empty file with mode 0600 for writing, replacing an earlier file or
// link there (the link itself is removed, its target is untouched). Returns the descriptor
// (close-on-exec).
int createPrivateLogFile(const std::filesystem::path& path);

} // namespace vantora::DeviceTools
