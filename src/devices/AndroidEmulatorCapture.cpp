/*
 * Drives Android emulators through the SDK's command-line tools: it finds and boots them, lists
 * their apps and takes screenshots. Device commands go through adb, and those meant for the
 * device's own shell pass through shell, which quotes them. capture ties the steps together: it
 * boots the device, then either grabs the current screen or installs the runner, launches the app,
 * plays the recipe and reads the picture back. A device id is a serial or "android-avd:" with an
 * AVD name, and is resolved to a running serial before use.
 */
#include "devices/AndroidEmulatorCapture.hpp"

#include "devices/DeviceTools.hpp"
#include "devices/SimulatorCapture.hpp"
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/StrictBase64.hpp"
#include "platform/Paths.hpp"
#include "platform/UUID.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

// POSIX leaves this for the program to declare. It hands the application's environment on to the
// emulator.
extern char** environ;

namespace vantora {

namespace {

using DeviceTools::text;

// ASCII letters, digits, '_', '.' and '-' only, so a name that passes has no slash, space or quote
// when it is joined into a path or an id.
bool isPlainName(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

// "emulator-5554" passes; "emulator-" and "emulator-55a" do not. Phones on a cable and devices
// reached over the network fail the prefix and are left out.
bool isEmulatorSerial(std::string_view serial) {
    constexpr std::string_view prefix = "emulator-";
    if (serial.substr(0, prefix.size()) != prefix || serial.size() == prefix.size()) return false;
    return std::all_of(serial.begin() + prefix.size(), serial.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isDeviceID(std::string_view id) {
    constexpr std::string_view avd = "android-avd:";
    if (id.substr(0, avd.size()) == avd) return isPlainName(id.substr(avd.size()));
    return isEmulatorSerial(id);
}

// "^[A-Za-z0-9_]+(\.[A-Za-z0-9_]+)+$"
bool isPackageName(std::string_view name) {
    // "com.example.app" counts three parts and passes. "app" has one and fails, and "com..app" or
    // a trailing dot fails on the empty part.
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts >= 2;
}

std::vector<std::string> whitespacePieces(const std::string& line) {
    std::vector<std::string> pieces;
    std::istringstream stream(line);
    std::string piece;
    while (stream >> piece) pieces.push_back(piece);
    return pieces;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// While null, startDevice waits on the platform clock.
Clock* bootClockForTesting = nullptr;

void sortDevices(std::vector<SimulatorDevice>& devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const SimulatorDevice& a, const SimulatorDevice& b) {
        // Booted devices come first, then the order is by name key; the stable sort leaves equal
        // keys in the order they were found.
        if (a.booted != b.booted) return a.booted;
        return DeviceTools::plainSortKey(a.name) < DeviceTools::plainSortKey(b.name);
    });
}

} // namespace

AndroidEmulatorCapture::AndroidEmulatorCapture(SimulatorCapture& commands, std::optional<std::filesystem::path> sources,
                                               std::filesystem::path cache, CancellationToken token)
    : commands_(commands), sources_(std::move(sources)), cache_(std::move(cache)), token_(std::move(token)) {}

// Takes the first candidate with an executable adb. The result is not kept, so each command looks
// it up again, and each can fail here.
std::filesystem::path AndroidEmulatorCapture::sdkRoot() {
    for (const auto& candidate : DeviceTools::androidSDKCandidates()) {
        if (DeviceTools::isExecutableFile(candidate + "/platform-tools/adb")) return std::filesystem::path(candidate);
    }
    throw SimulatorCapture::failure(
        "Android SDK not found. Choose its folder in Capture settings, or install it with Android Studio.");
}

// Inside single quotes a POSIX shell expands nothing, so only the quote itself needs care: it is
// closed, escaped and opened again. it's becomes 'it'\''s', and an empty argument becomes ''
// instead of vanishing.
std::string AndroidEmulatorCapture::shellQuote(std::string_view argument) {
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

// Does not depend on cache_, so instances with different caches share one signing key.
std::filesystem::path AndroidEmulatorCapture::signingFolder() {
    return Paths::cacheHome() / "app.morvaine.vantora" / "AndroidRunnerSigning";
}

Task<std::string> AndroidEmulatorCapture::adb(std::vector<std::string> arguments, double timeout) {
    const auto executable = sdkRoot() / "platform-tools" / "adb";
    auto run = SimulatorCapture::runCommand(executable, std::move(arguments), timeout, {}, std::nullopt, {}, token_);
    co_return co_await std::move(run);
}

Task<std::string> AndroidEmulatorCapture::shell(std::string serial, std::vector<std::string> arguments, double timeout) {
    std::vector<std::string> all{"-s", std::move(serial), "shell"};
    // adb joins what follows "shell" with spaces and the device's shell splits it again. Without
    // quoting, a value such as a b would arrive as two arguments, and a deeplink's & would end the
    // command.
    for (const auto& argument : arguments) all.push_back(shellQuote(argument));
    auto run = adb(std::move(all), timeout);
    co_return co_await std::move(run);
}

Task<std::vector<std::pair<std::string, std::string>>> AndroidEmulatorCapture::running() {
    auto listing = adb({"devices"}, 30);
    const std::string output = co_await std::move(listing);
    std::vector<std::string> serials;
    for (const auto& line : DeviceTools::lines(text(output))) {
        const auto pieces = whitespacePieces(line);
        // "emulator-5554 device" passes. The heading "List of devices attached" fails because its
        // second piece is "of", and an emulator that is still offline fails on its state.
        if (pieces.size() >= 2 && pieces[1] == "device" && isEmulatorSerial(pieces[0])) serials.push_back(pieces[0]);
    }
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& serial : serials) {
        // The emulator console answers with the AVD name and then "OK". If "OK" comes first there
        // was no name; the emulator is kept with an empty one and goes by its serial.
        auto ask = adb({"-s", serial, "emu", "avd", "name"}, 30);
        const std::string answer = co_await std::move(ask);
        const auto answerLines = DeviceTools::lines(text(answer));
        std::string name = answerLines.empty() ? std::string() : answerLines.front();
        if (!isPlainName(name) || name == "OK") name.clear();
        result.emplace_back(serial, name);
    }
    co_return result;
}

Task<std::vector<SimulatorDevice>> AndroidEmulatorCapture::devices() {
    const auto sdk = sdkRoot();
    const std::string emulator = sdk.string() + "/emulator/emulator";
    auto listRunning = running();
    const auto emulators = co_await std::move(listRunning);
    std::vector<SimulatorDevice> result;
    for (const auto& [serial, name] : emulators) {
        auto property = shell(serial, {"getprop", "sys.boot_completed"}, 30);
        // adb can see an emulator well before Android is up; the property becomes 1 only at the
        // end of the boot, so until then the device is listed as not booted.
        const bool booted = text(co_await std::move(property)) == "1";
        SimulatorDevice device;
        // The AVD name is preferred because a serial depends on the port the emulator happened to
        // get, so a saved id would not hold from one start to the next.
        device.id = name.empty() ? serial : "android-avd:" + name;
        device.name = name.empty() ? serial : name;
        device.booted = booted;
        device.runtime = "Android Emulator";
        device.platform = SimulatorCapturePlatform::android;
        result.push_back(std::move(device));
    }
    // The emulator tool is optional here: without it the list holds just the running devices.
    if (DeviceTools::isExecutableFile(emulator)) {
        auto listing = SimulatorCapture::runCommand(emulator, {"-list-avds"}, 30, {}, std::nullopt, {}, token_);
        const std::string output = co_await std::move(listing);
        const char* avdHome = std::getenv("ANDROID_AVD_HOME");
        const std::filesystem::path folder =
            avdHome ? std::filesystem::path(avdHome) : Paths::homeDir() / ".android" / "avd";
        for (const auto& line : DeviceTools::lines(text(output))) {
            // The tool can print messages among the names; those with spaces or other punctuation
            // are dropped here.
            if (line.empty() || !isPlainName(line)) continue;
            if (std::any_of(emulators.begin(), emulators.end(), [&](const auto& pair) { return pair.second == line; }))
                continue;
            // This is the default place. A "path=" line in the AVD's .ini overrides it: with
            // path=/data/avds/Test.avd the file looked for is /data/avds/Test.avd/config.ini. A
            // missing .ini leaves the default standing.
            std::filesystem::path configuration = folder / (line + ".avd") / "config.ini";
            std::ifstream definition(folder / (line + ".ini"));
            std::string definitionLine;
            while (definition && std::getline(definition, definitionLine)) {
                if (!definitionLine.empty() && definitionLine.back() == '\r') definitionLine.pop_back();
                if (definitionLine.rfind("path=", 0) == 0) {
                    configuration = std::filesystem::path(definitionLine.substr(5)) / "config.ini";
                    break;
                }
            }
            // The error-code form makes a folder that cannot be read count as absent instead of
            // ending the whole listing with an exception.
            std::error_code error;
            if (!std::filesystem::exists(configuration, error)) continue;
            result.push_back({"android-avd:" + line, line, false, "Android Emulator", SimulatorCapturePlatform::android});
        }
    }
    sortDevices(result);
    co_return result;
}

// Matches running emulators only, so an empty result means the device is not up or adb does not
// yet report it as ready.
Task<std::optional<std::string>> AndroidEmulatorCapture::serial(std::string deviceID) {
    auto listRunning = running();
    const auto emulators = co_await std::move(listRunning);
    for (const auto& [serial, name] : emulators) {
        if (deviceID == serial || deviceID == "android-avd:" + name) co_return serial;
    }
    co_return std::nullopt;
}

// Returns once the process has started, not when Android is ready; startDevice does the waiting.
void AndroidEmulatorCapture::startEmulator(const std::string& avd) {
    const auto executable = sdkRoot() / "emulator" / "emulator";
    std::filesystem::create_directories(cache_);
    // A fresh log every start: any earlier file, or a link planted in its place, is removed first
    // and the new file is private from its creation.
    const int log = DeviceTools::createPrivateLogFile(cache_ / "emulator.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the emulator outlives the application and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const std::string program = executable.string();
    std::vector<std::string> arguments{program, "-avd", avd, "-no-snapshot-save"};
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, so that vector must stay unchanged until
    // posix_spawn has returned.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number and does not promise to set errno, so `status` goes
    // into the exception. The child has its own copies of the log descriptor, and the parent's can
    // be closed either way.
    const int status = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(log);
    if (status != 0) throw std::system_error(status, std::generic_category(), program);
    // Reap it when it ends; nothing waits for it.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

// May be called for a device that already runs: nothing is started then, but it still waits for
// the boot to finish.
Task<void> AndroidEmulatorCapture::startDevice(std::string deviceID) {
    if (!isDeviceID(deviceID)) throw SimulatorCapture::failure("Choose an Android emulator.");
    auto find = serial(deviceID);
    std::optional<std::string> found = co_await std::move(find);
    if (!found) {
        bool listed = false;
        // Only an AVD id says what to boot; a serial that is not running cannot be started. The
        // name must also appear in devices(), so an unknown AVD fails at once instead of after the
        // long wait.
        if (deviceID.rfind("android-avd:", 0) == 0) {
            auto list = devices();
            const auto all = co_await std::move(list);
            listed = std::any_of(all.begin(), all.end(), [&](const SimulatorDevice& d) { return d.id == deviceID; });
        }
        if (!listed) throw SimulatorCapture::failure("The saved Android emulator is unavailable.");
        startEmulator(deviceID.substr(std::string_view("android-avd:").size()));
    }
    Clock& clock = bootClockForTesting ? *bootClockForTesting : Clock::current();
    // The limit covers the boot wait alone, and is the same for an emulator that was already
    // running.
    const auto deadline = clock.now() + std::chrono::seconds(240);
    while (true) {
        if (clock.now() >= deadline)
            throw SimulatorCapture::failure("Android emulator did not finish booting. Check the AVD in Android Studio.");
        token_.checkCancellation();
        // The serial is asked for in every round because a new emulator shows up in adb only some
        // time after its process starts, and it can drop out again while booting.
        auto again = serial(deviceID);
        const auto current = co_await std::move(again);
        if (current) {
            auto property = shell(*current, {"getprop", "sys.boot_completed"}, 30);
            if (text(co_await std::move(property)) == "1") co_return;
        }
        // The token goes into the pause as well, so a cancelled capture need not sit out the boot.
        co_await sleepFor(clock, std::chrono::milliseconds(500), token_);
    }
}

Task<std::vector<SimulatorApp>> AndroidEmulatorCapture::apps(std::string deviceID) {
    auto find = serial(deviceID);
    const auto found = co_await std::move(find);
    if (!found) throw SimulatorCapture::failure("Start this Android emulator first.");
    auto query = shell(*found,
                       {"cmd", "package", "query-activities", "--brief", "-a", "android.intent.action.MAIN", "-c",
                        "android.intent.category.LAUNCHER"},
                       30);
    const std::string output = co_await std::move(query);
    // The set both sorts the apps and merges repeats: a package with two launcher activities is
    // listed once.
    std::set<std::pair<std::string, std::string>> packages;  // (sort key, package)
    for (const auto& line : DeviceTools::lines(text(output))) {
        const std::string entry = trimmed(line);
        // "com.example.notes/.MainActivity" yields com.example.notes; lines without a slash are
        // not components and are skipped.
        const auto slash = entry.find('/');
        if (slash == std::string::npos) continue;
        const std::string package = entry.substr(0, slash);
        if (!isPackageName(package) || package == runnerPackage) continue;
        packages.emplace(DeviceTools::plainSortKey(package), package);
    }
    std::vector<SimulatorApp> result;
    for (const auto& [key, package] : packages) {
        // Shows the last part as the name, "notes" for com.example.notes. isPackageName has
        // required a dot, so rfind finds one.
        const auto dot = package.rfind('.');
        result.push_back({package, package.substr(dot + 1)});
    }
    co_return result;
}

void AndroidEmulatorCapture::setBootClockForTesting(Clock* clock) { bootClockForTesting = clock; }

// Cuts the window dump into one block per window and looks for the secure flag in each that is
// visible and has a surface. The flags may be printed as names or as one hexadecimal number, so
// both forms are tried. No marker in the dump gives false.
bool AndroidEmulatorCapture::hasSecureVisibleWindow(std::string_view dump) {
    // Compiled once; matched on each block in place (no copy).
    static GRegex* const secureName = g_regex_new("\\bfl=[^\\n}]*\\bSECURE\\b", G_REGEX_OPTIMIZE,
                                                  static_cast<GRegexMatchFlags>(0), nullptr);
    static GRegex* const hexFlags = g_regex_new("\\bfl=(?:#|0x)[0-9a-fA-F]+", G_REGEX_OPTIMIZE,
                                                static_cast<GRegexMatchFlags>(0), nullptr);
    constexpr std::string_view marker = "  Window #";
    std::size_t position = dump.find(marker);
    while (position != std::string_view::npos) {
        const std::size_t next = dump.find(marker, position + marker.size());
        const std::string_view block = dump.substr(position + marker.size(),
                                                   next == std::string_view::npos ? std::string_view::npos
                                                                                  : next - position - marker.size());
        // Moved on before the tests, so that a `continue` goes to the next window and not round
        // the same one.
        position = next;
        // The cheap tests first; the expressions only for a visible window with a surface.
        if (!contains(block, "isVisible=true") || !contains(block, "mHasSurface=true")) continue;
        // The block is a view into the dump and does not end in a zero byte, so GLib must be given
        // its length.
        const auto length = static_cast<gssize>(block.size());
        if (g_regex_match_full(secureName, block.data(), length, 0, static_cast<GRegexMatchFlags>(0), nullptr, nullptr))
            return true;
        GMatchInfo* match = nullptr;
        bool secure = false;
        if (g_regex_match_full(hexFlags, block.data(), length, 0, static_cast<GRegexMatchFlags>(0), &match, nullptr)) {
            gchar* found = g_match_info_fetch(match, 0);
            // Drops "fl=", and the lines below drop '#' or "0x": "fl=#81812100" becomes 81812100.
            // That value has bit 0x2000, FLAG_SECURE, set, while 81810100 does not.
            std::string digits = std::string(found).substr(3);
            g_free(found);
            digits.erase(std::remove(digits.begin(), digits.end(), '#'), digits.end());
            for (std::size_t at; (at = digits.find("0x")) != std::string::npos;) digits.erase(at, 2);
            // Sixteen digits are the most that fit in 64 bits; a longer run is not treated as
            // flags.
            if (!digits.empty() && digits.size() <= 16 &&
                digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                secure = (std::strtoull(digits.c_str(), nullptr, 16) & 0x2000ULL) != 0;
            }
        }
        // GLib fills in the match info even when nothing matched, so it is freed on both paths.
        g_match_info_free(match);
        if (secure) return true;
    }
    return false;
}

Task<void> AndroidEmulatorCapture::checkScreenProtection(std::string serial) {
    auto dump = shell(serial, {"dumpsys", "window", "windows"}, 30);
    const std::string output = co_await std::move(dump);
    if (hasSecureVisibleWindow(text(output)))
        throw SimulatorCapture::failure(
            "This Android screen blocks screenshots (FLAG_SECURE). Allow screenshots in the app's own settings before "
            "capture. The old frame image was kept.");
}

Task<void> AndroidEmulatorCapture::launchApp(SimulatorCaptureRecipe recipe, std::string serial) {
    const std::string& package = recipe.appBundleID;
    // A test state also forces a stop, so that its values reach a freshly started app and not one
    // already running.
    if (recipe.restartApp || recipe.testState) {
        auto stop = shell(serial, {"am", "force-stop", package}, 30);
        co_await std::move(stop);
    }
    auto resolve = shell(serial,
                         {"cmd", "package", "resolve-activity", "--brief", "-a", "android.intent.action.MAIN", "-c",
                          "android.intent.category.LAUNCHER", package},
                         30);
    const auto resolved = DeviceTools::lines(text(co_await std::move(resolve)));
    // The brief answer can have a line of match details before the component, so the last line is
    // the one used. The prefix test below then refuses a "not found" message or another package's
    // activity.
    const std::string component = resolved.back();
    if (component.rfind(package + "/", 0) != 0)
        throw SimulatorCapture::failure("The selected Android app has no launcher activity.");
    std::vector<std::string> launch{"am", "start", "-W", "-n", component};
    if (recipe.testState) {
        // std::map keeps the keys in ascending byte order.
        for (const auto& [key, value] : recipe.testState->launchEnvironment()) {
            // Each entry becomes a string extra of the launch intent.
            launch.insert(launch.end(), {"--es", key, value});
        }
    }
    auto start = shell(serial, launch, 30);
    const std::string launched = text(co_await std::move(start));
    // am can report a failed start in its text and still end normally, so the output is searched
    // as well.
    if (contains(launched, "Error:")) throw SimulatorCapture::failure("Android app launch failed: " + launched);
    // A recipe with a test state ignores its deeplink. "-p" keeps the link within the chosen
    // package, so another app registered for it cannot open instead.
    if (!recipe.testState && recipe.deeplink) {
        auto open = shell(serial, {"am", "start", "-W", "-a", "android.intent.action.VIEW", "-d", *recipe.deeplink, "-p", package},
                          30);
        if (contains(text(co_await std::move(open)), "Error:"))
            throw SimulatorCapture::failure("The selected app cannot open this deeplink.");
    }
}

Task<void> AndroidEmulatorCapture::cleanup(std::string serial, std::string screenshot,
                                           std::optional<std::string> recipeFile) {
    // Not cut short by a cancelled capture: the same service with a token that never fires.
    AndroidEmulatorCapture uncancelled(commands_, sources_, cache_, CancellationToken{});
    // The runner is stopped first so that it cannot write the picture after its removal. The
    // picture lies in the runner's private files, which need run-as; the pushed recipe does not.
    std::vector<std::vector<std::string>> commands{{"am", "force-stop", runnerPackage},
                                                   {"run-as", runnerPackage, "rm", "-f", screenshot}};
    if (recipeFile) commands.push_back({"rm", "-f", *recipeFile});
    for (auto& arguments : commands) {
        // Each command has its own try, so a failed one does not keep the rest from running.
        try {
            auto run = uncancelled.shell(serial, std::move(arguments), 30);
            co_await std::move(run);
        } catch (...) {
            // Clean-up is best effort; the capture's own outcome stands.
        }
    }
}

// adb may report the signature clash by failing or only in its text, and both lead to the one
// reinstall. Other failures pass to the caller, and capture looks for "Success" in the returned
// output.
Task<std::string> AndroidEmulatorCapture::installRunner(std::string serial, std::filesystem::path apk) {
    constexpr std::string_view incompatible = "INSTALL_FAILED_UPDATE_INCOMPATIBLE";
    std::string output;
    bool reinstall = false;
    try {
        auto install = adb({"-s", serial, "install", "-r", apk.string()}, 60);
        output = co_await std::move(install);
        reinstall = contains(output, incompatible);
    } catch (const SimulatorCaptureFailure& failure) {
        if (!contains(failure.description(), incompatible)) throw;
        reinstall = true;
    }
    if (!reinstall) co_return output;
    // The runner on the device was signed with an earlier key (the signing key was made again):
    // the runner holds no user data, so it is uninstalled once and installed afresh.
    try {
        auto uninstall = adb({"-s", serial, "uninstall", runnerPackage}, 60);
        co_await std::move(uninstall);
    } catch (const SimulatorCaptureFailure&) {
        // The install below reports what is wrong.
    }
    auto again = adb({"-s", serial, "install", "-r", apk.string()}, 60);
    co_return co_await std::move(again);
}

Task<SimulatorCapturedImage> AndroidEmulatorCapture::capture(SimulatorCaptureRecipe recipe, Progress progress) {
    if (!progress) progress = [](const std::string&) {};
    progress("Starting Android emulator\u2026");
    auto start = startDevice(recipe.deviceID);
    co_await std::move(start);
    // startDevice does not hand back the serial, and the emulator may have gone since, so it is
    // looked up once more.
    auto find = serial(recipe.deviceID);
    const auto found = co_await std::move(find);
    if (!found) throw SimulatorCapture::failure("Android emulator disconnected.");
    const std::string serialNumber = *found;

    // With no app chosen the present screen is taken directly. This path needs no runner and
    // leaves nothing on the device, so it returns before the clean-up part.
    if (recipe.appBundleID.empty()) {
        progress("Capturing the current Android screen\u2026");
        auto check = checkScreenProtection(serialNumber);
        co_await std::move(check);
        // exec-out passes raw bytes, so the PNG is not altered by a terminal's newline conversion.
        auto screen = adb({"-s", serialNumber, "exec-out", "screencap", "-p"}, 30);
        std::string png = co_await std::move(screen);
        auto image = SimulatorCapturedImage::load(std::move(png));
        co_return co_await std::move(image);
    }

    auto listApps = apps(recipe.deviceID);
    const auto installed = co_await std::move(listApps);
    // Checked before the runner is prepared, so a missing app fails without the cost of a build
    // and an install.
    if (std::none_of(installed.begin(), installed.end(), [&](const SimulatorApp& app) { return app.id == recipe.appBundleID; }))
        throw SimulatorCapture::failure("The saved app is not installed on this Android emulator.");
    progress("Preparing Vantora Studio' Android screen runner\u2026");
    auto prepare = prepareRunner();
    const auto apk = co_await std::move(prepare);
    auto install = installRunner(serialNumber, apk);
    const std::string installed_ = text(co_await std::move(install));
    if (!contains(installed_, "Success")) throw SimulatorCapture::failure("Could not install the local Android capture runner.");

    // One id names the picture and the pushed recipe and goes to the runner, so a run cannot pick
    // up an older run's files.
    const std::string runID = newUppercaseUUID();
    const std::string screenshot = "files/capture-" + runID + ".png";
    std::optional<std::string> recipeFile;
    std::optional<SimulatorCapturedImage> image;
    // C++ does not allow co_await in a catch handler. The exception is therefore stored here, the
    // clean-up awaited after the try, and the exception thrown again at the end.
    std::exception_ptr failure;
    try {
        auto launch = launchApp(recipe, serialNumber);
        co_await std::move(launch);
        progress("Running " + std::to_string(recipe.steps.size()) + " Android screen actions\u2026");
        auto json = recipe.jsonValue();
        if (!json) throw SimulatorCapture::failure("The recipe could not be encoded.");
        auto encoded = json->write(JSONWriteOptions::compactEscapingSlashes());
        if (!encoded) throw SimulatorCapture::failure(encoded.error().description);
        const std::string base64 = StrictBase64::encode(*encoded);
        std::vector<std::string> instrument{"am", "instrument", "-w", "-r"};
        // The limit applies to the encoded text, which is about a third longer than the JSON: 300
        // bytes become 400 characters.
        if (base64.size() <= inlineRecipeLimit) {
            instrument.insert(instrument.end(), {"-e", "recipe", base64});
        } else {
            // Too long for one command line: pushed as a file that the runner reads.
            recipeFile = "/data/local/tmp/vantora-recipe-" + runID + ".txt";
            std::string local = (std::filesystem::path(g_get_tmp_dir()) / "VantoraRecipe-XXXXXX").string();
            // Creates the file for this user alone and writes the chosen name back into `local`,
            // which the push then uses.
            const int fd = ::mkostemp(local.data(), O_CLOEXEC);
            if (fd < 0) throw std::system_error(errno, std::generic_category(), local);
            // Removes the local copy when this block ends, which is after the push has finished or
            // when an exception leaves it.
            struct Unlink {
                std::string path;
                ~Unlink() { ::unlink(path.c_str()); }
            } unlinkLocal{local};
            // write may take only part of the data, so it repeats from where it stopped; an
            // interrupted call is tried again. errno is saved because close may change it.
            std::size_t written = 0;
            while (written < base64.size()) {
                const ssize_t n = ::write(fd, base64.data() + written, base64.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    const int saved = errno;
                    ::close(fd);
                    throw std::system_error(saved, std::generic_category(), local);
                }
                written += static_cast<std::size_t>(n);
            }
            ::close(fd);
            // recipeFile is already set, so a push that breaks off midway still has its file
            // removed from the device.
            auto push = adb({"-s", serialNumber, "push", local, *recipeFile}, 60);
            co_await std::move(push);
            instrument.insert(instrument.end(), {"-e", "recipeFile", *recipeFile});
        }
        instrument.insert(instrument.end(), {"-e", "runID", runID, runnerComponent});
        // The time allowed grows with the recipe: 60 seconds plus 15 for each step, so four steps
        // get 120.
        auto run = shell(serialNumber, instrument, 60.0 + 15.0 * static_cast<double>(recipe.steps.size()));
        const std::string out = text(co_await std::move(run));
        // Both marks are required: the runner's own result, and code -1, which is Android's
        // RESULT_OK. The command ending normally does not show that the run succeeded.
        if (!contains(out, "INSTRUMENTATION_RESULT: vtResult=ok") || !contains(out, "INSTRUMENTATION_CODE: -1")) {
            constexpr std::string_view errorPrefix = "INSTRUMENTATION_RESULT: vtError=";
            for (const auto& line : DeviceTools::lines(out)) {
                if (line.rfind(errorPrefix, 0) == 0) throw SimulatorCapture::failure(line.substr(errorPrefix.size()));
            }
            // The last 1000 characters (not bytes) of the output.
            const glong length = g_utf8_strlen(out.c_str(), static_cast<gssize>(out.size()));
            // Counted in characters so the cut cannot fall inside a UTF-8 sequence: 1500
            // characters start at 500, and fewer than 1000 are shown whole.
            const char* tail = g_utf8_offset_to_pointer(out.c_str(), std::max<glong>(0, length - 1000));
            throw SimulatorCapture::failure("Android screen runner failed. " + std::string(tail));
        }
        // The steps may have led to a protected screen, so the check comes after them and before
        // the picture is read.
        auto check = checkScreenProtection(serialNumber);
        co_await std::move(check);
        // The path is relative: run-as starts in the runner's data folder, which the shell user
        // cannot read directly.
        auto read = adb({"-s", serialNumber, "exec-out", "run-as", runnerPackage, "cat", screenshot}, 30);
        std::string png = co_await std::move(read);
        token_.checkCancellation();
        auto load = SimulatorCapturedImage::load(std::move(png));
        image.emplace(co_await std::move(load));
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and failure alike, and only once the picture has been read, since it
    // deletes the device's copy.
    auto clean = cleanup(serialNumber, screenshot, recipeFile);
    co_await std::move(clean);
    if (failure) std::rethrow_exception(failure);
    // Without a stored failure the try block ran to its last statement, so `image` holds a value.
    co_return std::move(*image);
}

} // namespace vantora
