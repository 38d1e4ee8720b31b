/*
 * Builds the app a capture recipe describes from its source project and installs it on the
 * recipe's simulator or emulator. The build runs xcodebuild or the project's Gradle wrapper, then
 * the tool's own metadata is searched for exactly one matching product, whose application ID is
 * checked again in the product itself. Only then is the device started and the app installed over
 * the existing one. The project permission and the cancellation token are checked again between
 * the long steps, so a change during a build stops the rest. Zero or several matches are failures,
 * not guesses.
 */
#include "devices/SimulatorAppBuilder.hpp"

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/DeviceTools.hpp"
#include "devices/ExternalCommandRunner.hpp"
#include "devices/PropertyList.hpp"
#include "devices/SimulatorCapture.hpp"
#include "model/ProjectTrust.hpp"
#include "model/SHA256.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/AsciiText.hpp"
#include "platform/Log.hpp"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vantora {

namespace fs = std::filesystem;

namespace {

constexpr const char* notAllowed =
    "Local builds are not allowed for this project. Choose / authorize it in Simulator Capture settings. The old "
    "screenshot was kept.";
constexpr const char* projectUnavailable =
    "The saved source project is unavailable. Choose its new location in Simulator Capture settings.";
constexpr const char* invalidMetadata = "Invalid Android build output metadata.";

std::string platformWord(SimulatorCapturePlatform platform) {
    return platform == SimulatorCapturePlatform::iOS ? "ios" : "android";
}

// Standardised, with symbolic links resolved as far as the path exists.
fs::path resolved(const fs::path& path) {
    // A path whose end does not exist yet is no error; other failures fall back to the plain
    // normalised path. Since ".." is collapsed before links are followed, "a/link/../b" means
    // "a/b" wherever the link points.
    std::error_code error;
    fs::path out = fs::weakly_canonical(path.lexically_normal(), error);
    if (error) return path.lexically_normal();
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream is not required to set errno, so ENOENT stands in when it is zero.
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::ostringstream data;
    data << in.rdbuf();
    // An empty file marks `data` as failed, not `in`, so it passes here and reads as an empty
    // string.
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), path.string());
    return data.str();
}

[[noreturn]] void undecodable(const std::string& what) {
    throw std::runtime_error("The data couldn\u2019t be read because it isn\u2019t in the correct format (" + what + ").");
}

// The type must match exactly, so a JSON null counts as the wrong type. The returned reference
// points into `object`, which has to outlive it.
const nlohmann::json& requiredKey(const nlohmann::json& object, const char* key, nlohmann::json::value_t type) {
    auto it = object.find(key);
    if (it == object.end()) undecodable(std::string("missing \"") + key + "\"");
    if (it->type() != type) undecodable(std::string("\"") + key + "\" of the wrong type");
    return *it;
}

// The universal APKs one output-metadata file declares for the app id and variant.
std::vector<fs::path> universalAPKs(const fs::path& metadata, const fs::path& outputs, const std::string& variant,
                                    const std::string& bundleID) {
    nlohmann::json file;
    try {
        // Only JSON faults are reworded; a failure to read the file leaves as the system_error of
        // `readFile`.
        file = nlohmann::json::parse(readFile(metadata));
    } catch (const nlohmann::json::exception& error) {
        undecodable(error.what());
    }
    if (!file.is_object()) undecodable("not an object");
    using T = nlohmann::json::value_t;
    const auto& applicationID = requiredKey(file, "applicationId", T::string);
    const auto& variantName = requiredKey(file, "variantName", T::string);
    const auto& elements = requiredKey(file, "elements", T::array);
    // Decoding checks every element before any is used.
    for (const auto& element : elements) {
        if (!element.is_object()) undecodable("an element that is not an object");
        for (const auto& filter : requiredKey(element, "filters", T::array)) {
            if (!filter.is_object()) undecodable("a filter that is not an object");
            requiredKey(filter, "filterType", T::string);
        }
        requiredKey(element, "outputFile", T::string);
    }
    // Metadata of another app or variant is normal in the same outputs tree, so it adds nothing
    // and is no error, while a malformed file has already thrown above.
    if (applicationID.get<std::string>() != bundleID) return {};
    if (AsciiText::lowercased(variantName.get<std::string>()) != AsciiText::lowercased(variant)) return {};
    std::vector<fs::path> apks;
    for (const auto& element : elements) {
        // An entry with filters is a split for certain devices, for instance one processor type,
        // and not the universal APK.
        if (!element["filters"].empty()) continue;
        // The file name is relative to the metadata's folder. Resolving it first lets the
        // `contains` check below catch "../" steps and links that leave the outputs folder.
        const fs::path apk = resolved(metadata.parent_path() / element["outputFile"].get<std::string>());
        std::error_code error;
        // An entry that fails one of these tests is passed over; if that leaves no candidate,
        // `androidProduct` reports it.
        if (SimulatorAppBuilder::contains(apk, outputs) && apk.extension() == ".apk" && fs::exists(apk, error)) {
            apks.push_back(apk);
        }
    }
    return apks;
}

} // namespace

// Holds the service by reference, so the service must outlive the builder. `execute` can replace
// how the xcrun commands of the iOS build are run; the Gradle, aapt2, simctl and adb calls do not
// go through it.
SimulatorAppBuilder::SimulatorAppBuilder(SimulatorCapture& service, fs::path cache, Permission permission,
                                         Execute execute, CancellationToken token)
    : service_(service),
      cache_(std::move(cache)),
      permission_(std::move(permission)),
      execute_(std::move(execute)),
      token_(std::move(token)) {
    if (!execute_) {
        // The token is copied into the closure, so no pointer to the builder is kept. The closure
        // is a coroutine and its captures live in the closure object, so `execute_` must stay in
        // place until the task it returned has finished.
        execute_ = [token = token_](fs::path executable, std::vector<std::string> arguments, double timeout,
                                    std::map<std::string, std::string> environment) -> Task<std::string> {
            auto run = SimulatorCapture::runCommand(std::move(executable), std::move(arguments), timeout,
                                                    std::move(environment), std::nullopt, {}, token);
            co_return co_await std::move(run);
        };
    }
}

Task<void> SimulatorAppBuilder::run(SimulatorCapture& service, SimulatorCaptureRecipe recipe, Progress progress,
                                    CancellationToken token) {
    // The builder lives in this coroutine's frame, and awaiting the work here keeps it alive until
    // the work ends.
    SimulatorAppBuilder builder(service, service.cache() / "AppBuilds", service.buildPermission(), {}, token);
    auto work = builder.buildAndInstall(std::move(recipe), std::move(progress));
    co_await std::move(work);
}

// Gives each pair of project and device a folder name of its own that stays the same between runs,
// so a repeated build finds its earlier derived data. The newline keeps the parts apart: without
// it "/a/b" with "c" and "/a/" with "bc" would give the same input.
std::string SimulatorAppBuilder::derivedDataKey(std::string_view canonicalProjectPath, std::string_view deviceID) {
    std::string input(canonicalProjectPath);
    input.push_back('\n');
    input.append(deviceID);
    return sha256Hex(input);
}

// The list starts with the tool name because it is handed to xcrun. `buildIOS` uses it for the
// build and for the settings query, so both must describe the same scheme, configuration,
// destination and folder; an option that affects the product belongs here and not in one of the
// calls.
std::vector<std::string> SimulatorAppBuilder::xcodebuildArguments(const SimulatorAppBuild& build,
                                                                  const std::string& canonicalProject,
                                                                  const std::string& deviceID, const fs::path& derivedData) {
    // Anything that does not resolve to a .xcworkspace is passed as a project.
    const bool workspace = resolved(build.project()).extension() == ".xcworkspace";
    return {"xcodebuild",
            workspace ? "-workspace" : "-project",
            canonicalProject,
            "-scheme",
            build.scheme,
            "-configuration",
            build.configuration,
            "-destination",
            "platform=iOS Simulator,id=" + deviceID,
            "-derivedDataPath",
            derivedData.string(),
            "CODE_SIGNING_ALLOWED=NO"};
}

// Changes the first letter only, as Gradle's task names do: "freeDebug" becomes "FreeDebug". An
// empty variant stays empty.
std::string SimulatorAppBuilder::taskVariant(std::string_view variant) {
    std::string out(variant);
    if (!out.empty()) out[0] = g_ascii_toupper(out[0]);
    return out;
}

// Module "feature:login" with variant "debug" gives ":feature:login:assembleDebug", so the module
// comes without a leading colon.
std::string SimulatorAppBuilder::gradleTask(std::string_view module, std::string_view variant) {
    return ":" + std::string(module) + ":assemble" + taskVariant(variant);
}

// Module "feature:login" maps to "feature/login/build/outputs/apk" under the project. A part that
// begins with a slash would replace the project path when joined, so `buildAndroid` checks the
// result with `contains`.
fs::path SimulatorAppBuilder::outputsFolder(const fs::path& project, std::string_view module) {
    std::string relative(module);
    std::replace(relative.begin(), relative.end(), ':', '/');
    return project / relative / "build" / "outputs" / "apk";
}

// True for paths strictly below the root, compared after links are resolved on both sides. The
// added slash keeps "/a/outputs2" from counting as inside "/a/outputs", and the size test leaves
// out the root itself.
bool SimulatorAppBuilder::contains(const fs::path& url, const fs::path& root) {
    const std::string inner = resolved(url).string();
    std::string outer = resolved(root).string();
    if (outer.empty() || outer.back() != '/') outer.push_back('/');
    else return false;  // the file system's root contains nothing by this rule
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

// Stops the work by throwing when it was cancelled, when the permission is refused or when the
// project is gone. It is called before each stage that builds, starts or installs, mostly for that
// effect and not for the returned path.
fs::path SimulatorAppBuilder::authorized(const SimulatorAppBuild& build) const {
    token_.checkCancellation();
    const fs::path project = resolved(build.project());
    // Having no permission function counts as a refusal. The question is asked about the resolved
    // path, so a link that now points elsewhere is judged by its new target.
    if (!permission_ || !permission_(project)) throw SimulatorCapture::failure(notAllowed);
    std::error_code error;
    if (!fs::exists(project, error)) throw SimulatorCapture::failure(projectUnavailable);
    return project;
}

Task<std::string> SimulatorAppBuilder::xcrun(std::vector<std::string> arguments, double timeout) {
    auto run = execute_(DeviceTools::xcrun(), std::move(arguments), timeout, {});
    co_return co_await std::move(run);
}

// The order matters: validate the recipe, get permission, build and identify the product, and only
// then touch the device. A failed build or a mismatched product therefore leaves the installed app
// as it was.
Task<void> SimulatorAppBuilder::buildAndInstall(SimulatorCaptureRecipe recipe, Progress progress) {
    // Calling an empty std::function throws, so a missing callback becomes one that does nothing.
    if (!progress) progress = [](const std::string&) {};
    recipe.validate();
    // A recipe without a build section is complete at this point, and no permission is asked for.
    if (!recipe.build) co_return;
    const SimulatorAppBuild build = *recipe.build;
    authorized(build);
    const std::string platform = platformWord(recipe.platform);
    Log::doc().info("simulator app build started platform=%{public}s", {platform});

    fs::path product;
    if (recipe.platform == SimulatorCapturePlatform::iOS) {
        auto step = buildIOS(build, recipe, progress);
        product = co_await std::move(step);
    } else {
        auto step = buildAndroid(build, recipe, progress);
        product = co_await std::move(step);
    }

    // The build can take minutes, and the permission, the project or the token may have changed
    // meanwhile.
    authorized(build);
    progress("Starting " + recipe.deviceName + "\u2026");
    auto start = service_.startDevice(recipe.deviceID, recipe.platform, token_);
    co_await std::move(start);

    // Starting a device is another long wait, so the same check comes directly before the install.
    authorized(build);
    progress("Installing " + recipe.appBundleID + " (keeping app data)\u2026");
    if (recipe.platform == SimulatorCapturePlatform::iOS) {
        auto install = SimulatorCapture::command({"simctl", "install", recipe.deviceID, product.string()}, 120, {}, token_);
        co_await std::move(install);
    } else {
        auto install = installAndroid(recipe, product);
        co_await std::move(install);
    }
    // A cancellation that arrives during the install still ends the run as cancelled and not as a
    // logged success.
    token_.checkCancellation();
    Log::doc().info("simulator app installed platform=%{public}s", {platform});
}

// Runs xcodebuild twice with the same base arguments: once to build, then to print the settings as
// JSON, from which `iosProduct` works out where the app was put.
Task<fs::path> SimulatorAppBuilder::buildIOS(SimulatorAppBuild build, SimulatorCaptureRecipe recipe, Progress progress) {
    const std::string canonical = ProjectTrust::canonicalPath(build.project());
    const fs::path derived = cache_ / derivedDataKey(canonical, recipe.deviceID);
    const auto base = xcodebuildArguments(build, canonical, recipe.deviceID, derived);

    progress("Building iOS \u00b7 " + build.scheme + " \u00b7 " + build.configuration + "\u2026");
    auto arguments = base;
    arguments.insert(arguments.end(), {"-quiet", "build"});
    auto compile = xcrun(std::move(arguments), 600);
    co_await std::move(compile);

    // The settings query also loads the project, so it needs the permission to hold as much as the
    // build did.
    authorized(build);
    arguments = base;
    arguments.insert(arguments.end(), {"-showBuildSettings", "-json"});
    auto query = xcrun(std::move(arguments), 90);
    const std::string settings = co_await std::move(query);
    co_return iosProduct(settings, recipe.appBundleID, derived);
}

// Picks the built app from the printed settings, then confirms it with the app's own Info.plist.
// The settings are checked in full before any is used, so a malformed target fails even when
// another one would match.
fs::path SimulatorAppBuilder::iosProduct(std::string_view settings, const std::string& bundleID, const fs::path& derived) {
    nlohmann::json targets;
    try {
        targets = nlohmann::json::parse(settings);
    } catch (const nlohmann::json::exception& error) {
        undecodable(error.what());
    }
    if (!targets.is_array()) undecodable("not an array of targets");
    for (const auto& target : targets) {
        if (!target.is_object()) undecodable("a target that is not an object");
        const auto& values = requiredKey(target, "buildSettings", nlohmann::json::value_t::object);
        // With each setting known to be a string here, the lambda below can read values without a
        // type check.
        for (const auto& [key, value] : values.items()) {
            if (!value.is_string()) undecodable("the setting \"" + key + "\" is not a string");
        }
    }

    auto setting = [](const nlohmann::json& values, const char* key) -> std::optional<std::string> {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->get<std::string>();
    };
    std::vector<fs::path> candidates;
    for (const auto& target : targets) {
        const auto& values = target["buildSettings"];
        const auto identifier = setting(values, "PRODUCT_BUNDLE_IDENTIFIER");
        const auto wrapper = setting(values, "WRAPPER_EXTENSION");
        const auto platform = setting(values, "PLATFORM_NAME");
        const auto folder = setting(values, "TARGET_BUILD_DIR");
        const auto name = setting(values, "FULL_PRODUCT_NAME");
        // An absent optional is unequal to any string, so a target that lacks one of the first
        // three settings is skipped like one with a different value. Test bundles and extensions
        // drop out by their wrapper extension.
        if (identifier != bundleID || wrapper != "app" || platform != "iphonesimulator" || !folder || !name) continue;
        // A single path component: its last component is the whole name ("a/b.app" and
        // "b.app/" are not).
        if (name->empty() || fs::path(*name).filename().string() != *name || *name == "." || *name == "..") continue;
        candidates.push_back(resolved(fs::path(*folder) / *name));
    }
    const auto schemeFailure = [&] {
        return SimulatorCapture::failure("The scheme did not produce one simulator app with bundle ID " + bundleID +
                                         ". Check the project, scheme and app ID.");
    };
    // Both no match and several matches end here. The single match must also lie inside this run's
    // derived data, so a project that sends its products elsewhere is refused.
    if (candidates.size() != 1 || !contains(candidates.front(), derived)) throw schemeFailure();
    const fs::path app = candidates.front();
    using Kind = PropertyList::Value::Kind;
    // The settings only say what should have been built; the bundle's own file shows what is about
    // to be installed.
    const PropertyList::Value info = PropertyList::parse(readFile(app / "Info.plist"));
    if (info.kind != Kind::dictionary) throw schemeFailure();
    const auto* identifier = info.find("CFBundleIdentifier");
    if (!identifier || identifier->kind != Kind::string || identifier->text != bundleID) throw schemeFailure();
    const auto* platforms = info.find("CFBundleSupportedPlatforms");
    if (!platforms || platforms->kind != Kind::array) throw schemeFailure();
    bool simulator = false;
    // There is no early exit, so an entry that is not a string fails the app even after the
    // simulator platform was found.
    for (const auto& entry : platforms->items) {
        if (entry.kind != Kind::string) throw schemeFailure();
        simulator = simulator || entry.text == "iPhoneSimulator";
    }
    if (!simulator) throw schemeFailure();
    return app;
}

// Checks the wrapper and the JDK before running anything, builds, finds the APK through Gradle's
// metadata, and finally reads the application ID out of the APK with aapt2.
Task<fs::path> SimulatorAppBuilder::buildAndroid(SimulatorAppBuild build, SimulatorCaptureRecipe recipe,
                                                 Progress progress) {
    const fs::path project = resolved(build.project());
    const fs::path wrapper = project / "gradlew";
    // `contains` resolves links, so a gradlew that links to a script outside the project is
    // refused as well.
    if (!contains(wrapper, project) || !DeviceTools::isExecutableFile(wrapper.string())) {
        throw SimulatorCapture::failure("Choose the Android project folder containing an executable gradlew.");
    }
    std::optional<std::string> javaHome;
    // The first candidate with an executable bin/java wins, so the order of the list is the
    // preference.
    for (const auto& candidate : DeviceTools::jdkCandidates()) {
        if (DeviceTools::isExecutableFile(candidate + "/bin/java")) {
            javaHome = candidate;
            break;
        }
    }
    if (!javaHome) throw SimulatorCapture::failure("Install Android Studio or set JAVA_HOME to a JDK.");
    const fs::path sdk = AndroidEmulatorCapture::sdkRoot();

    progress("Building Android \u00b7 " + build.module + " \u00b7 " + taskVariant(build.variant) + "\u2026");
    // Gradle's output is not used and can be very long: only its end is read, for a failure.
    ExternalCommandRunner::Request gradle{
        wrapper,
        {"-p", ProjectTrust::canonicalPath(build.project()), "--no-daemon", "--console=plain",
         gradleTask(build.module, build.variant)},
        SimulatorCapture::timeoutDuration(600),
        {{"JAVA_HOME", *javaHome}, {"ANDROID_HOME", sdk.string()}, {"ANDROID_SDK_ROOT", sdk.string()}},
        project,
        {}};
    gradle.keepOutput = false;
    auto compile = ExternalCommandRunner::run(std::move(gradle), token_);
    co_await std::move(compile);

    authorized(build);
    // Checked after the build, because the folder may not have existed before and the build can
    // create links.
    const fs::path outputs = outputsFolder(project, build.module);
    if (!contains(outputs, project)) {
        throw SimulatorCapture::failure("Android build outputs must remain inside the selected project.");
    }
    const fs::path apk = androidProduct(outputs, build.variant, recipe.appBundleID);

    const std::vector<std::string> tools = DeviceTools::newestFirst(sdk / "build-tools", "aapt2", true);
    if (tools.empty()) throw SimulatorCapture::failure("Install Android SDK Build Tools.");
    auto dump = SimulatorCapture::runCommand(sdk / "build-tools" / tools.front() / "aapt2", {"dump", "badging", apk.string()},
                                             30, {}, std::nullopt, {}, token_);
    const std::string badging = co_await std::move(dump);
    // Invalid bytes in the tool's output are replaced, so `text` is valid UTF-8. GLib allocates
    // the result, which is why it is copied and then freed.
    gchar* valid = g_utf8_make_valid(badging.data(), static_cast<gssize>(badging.size()));
    const std::string text = valid;
    g_free(valid);
    // The closing quote and the space are part of the match, so "com.example.app" does not accept
    // an APK named "com.example.app.beta".
    const std::string wanted = "package: name='" + recipe.appBundleID + "' ";
    std::size_t begin = 0;
    while (begin <= text.size()) {
        // The last line may lack a newline: npos is then cut to the text's size, `begin` moves
        // past it and the loop ends. For "a\nb" the lines are 0 to 1 and 2 to 3, and `begin`
        // becomes 4.
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        if (std::string_view(text).substr(begin, end - begin).starts_with(wanted)) co_return apk;
        begin = end + 1;
    }
    throw SimulatorCapture::failure("The APK application ID does not match the saved recipe. Nothing was installed.");
}

// Walks the outputs folder for Gradle's metadata files and gathers the matching universal APKs
// from all of them. Exactly one must remain, since there is no rule for choosing between several.
fs::path SimulatorAppBuilder::androidProduct(const fs::path& outputs, const std::string& variant,
                                             const std::string& bundleID) {
    std::error_code error;
    // Links to folders are not followed with these options, so the walk stays in the tree. A
    // missing folder sets `error` at once.
    fs::recursive_directory_iterator walk(outputs, fs::directory_options::none, error);
    if (error) throw SimulatorCapture::failure("Gradle did not create APK output metadata.");
    std::vector<fs::path> candidates;
    int files = 0;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) throw SimulatorCapture::failure("Gradle did not create APK output metadata.");
        const fs::path& path = walk->path();
        if (path.filename().string().starts_with(".")) {
            // Keeps the walk out of a hidden folder; for a hidden file the call has no effect and
            // the entry is simply skipped.
            walk.disable_recursion_pending();
            continue;
        }
        if (path.filename() != "output-metadata.json") continue;
        // The count is raised before the comparison, so exactly `maxMetadataFiles` files are still
        // accepted.
        if (++files > maxMetadataFiles) throw SimulatorCapture::failure(invalidMetadata);
        // The metadata file itself may be a link, so its resolved place is checked before it is
        // read.
        if (!contains(path, outputs)) throw SimulatorCapture::failure(invalidMetadata);
        const std::uintmax_t size = fs::file_size(path);  // a failure to read it is thrown as it is
        // Must come before `universalAPKs`, which loads the whole file into memory.
        if (size > maxMetadataBytes) throw SimulatorCapture::failure(invalidMetadata);
        for (auto& apk : universalAPKs(path, outputs, variant, bundleID)) candidates.push_back(std::move(apk));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. Without this one, a partly read tree would pass as complete.
    if (error) throw SimulatorCapture::failure("Gradle did not create APK output metadata.");
    if (candidates.size() != 1) {
        throw SimulatorCapture::failure("The variant did not produce one universal APK for " + bundleID +
                                        ". Check module, variant and application ID; split APKs are not supported.");
    }
    return candidates.front();
}

// The recipe's device ID is turned into the serial of the running emulator here, after the device
// was started, and "-s" then directs adb to that one even when several are connected.
Task<void> SimulatorAppBuilder::installAndroid(SimulatorCaptureRecipe recipe, fs::path apk) {
    AndroidEmulatorCapture android = service_.android(token_);
    auto lookup = android.serial(recipe.deviceID);
    const auto serial = co_await std::move(lookup);
    // No serial means that the emulator is no longer running, so the install stops before adb
    // could pick another device.
    if (!serial) throw SimulatorCapture::failure("The selected Android emulator disconnected before installation.");
    // "-r" replaces the installed app and keeps its data.
    auto install = android.adb({"-s", *serial, "install", "-r", apk.string()}, 120);
    co_await std::move(install);
}

} // namespace vantora
