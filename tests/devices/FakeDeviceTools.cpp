/*
 * Builds a throwaway set of scripted tools in a temporary folder and points the process
 * environment at it, so that a SimulatorCapture runs them in place of real ones. A test writes
 * rules to scenario.json, runs a capture task, then reads what happened from two records:
 * calls.log on disk and the requests an observer gathers in memory. The environment, the observer
 * and the standard defaults are process-wide, so two of these objects must not be alive at once.
 * The task helpers turn a result or exception into plain fields a test can compare.
 */
#include "FakeDeviceTools.hpp"

#include "model/SimulatorCaptureFailure.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantora::test {

namespace fs = std::filesystem;

fs::path sourceDir() {
    const char* source = std::getenv("VANTORA_SOURCE_DIR");
    return fs::path(source ? source : ".");
}

// Members are built in declaration order, so folder_ and requests_ exist before service_ takes its
// paths. The cache path spelled out here has to equal serviceCache(), where prebuildAndroidRunner
// puts its runner.
FakeDeviceTools::FakeDeviceTools()
    : service_(folder_.path() / "runner", folder_.path() / "cache" / "app.morvaine.vantora" / "SimulatorCapture",
               [](const fs::path&) { return true; }) {
    Defaults::setStandardForTesting(Defaults::inMemory());
    // The lambda shares ownership of the list instead of capturing this. Timeouts become
    // fractional seconds: 1500 ms is stored as 1.5.
    SimulatorCapture::setRequestObserverForTesting([requests = requests_](const ExternalCommandRunner::Request& request) {
        requests->push_back({request.executable, request.arguments,
                             std::chrono::duration<double>(request.timeout).count(), request.environment});
    });
    for (const auto& tool : {"platform-tools/adb", "emulator/emulator", "build-tools/35.0.0/aapt2", "build-tools/35.0.0/d8",
                             "build-tools/35.0.0/zipalign", "build-tools/35.0.0/apksigner"}) {
        installFake(sdk() / tool);
    }
    fs::create_directories(sdk() / "platforms" / "android-35");
    writeFile(sdk() / "platforms" / "android-35" / "android.jar", "");
    installFake(jdk() / "bin" / "javac");
    installFake(jdk() / "bin" / "keytool");
    installFake(xcrun());
    installFake(zip());
    fs::create_directories(avdHome());
    fs::create_directories(runnerRoot() / "Android");
    for (const char* name : {"CaptureInstrumentation.java", "AndroidManifest.xml"}) {
        fs::copy_file(sourceDir() / "resources" / "Tools" / "SimulatorCapture" / "Android" / name,
                      runnerRoot() / "Android" / name);
    }
    setRules(nlohmann::json::array());
    setEnvironment("VANTORA_FAKE_SCENARIO", (root() / "scenario.json").string());
    setEnvironment("VANTORA_FAKE_LOG", (root() / "calls.log").string());
    setEnvironment("ANDROID_HOME", sdk().string());
    // Unset, so a value inherited from the shell cannot name a second SDK beside the fake one.
    setEnvironment("ANDROID_SDK_ROOT", std::nullopt);
    setEnvironment("ANDROID_AVD_HOME", avdHome().string());
    setEnvironment("JAVA_HOME", jdk().string());
    setEnvironment("XDG_CACHE_HOME", cacheHome().string());
    setEnvironment("VANTORA_XCRUN", xcrun().string());
    setEnvironment("VANTORA_ZIP", zip().string());
}

// The body runs before members are destroyed, so the folder still exists while service_ goes away.
// A saved nullopt means the variable was absent, so it is removed, not set to an empty string.
FakeDeviceTools::~FakeDeviceTools() {
    SimulatorCapture::setRequestObserverForTesting({});
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    Defaults::setStandardForTesting(nullptr);
}

void FakeDeviceTools::setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    // Only the first call for a name saves the old value; saving again would record the fake's own
    // value and the destructor would restore that. The text is copied because setenv may
    // invalidate getenv's pointer.
    if (!savedEnvironment_.count(name)) {
        const char* old = std::getenv(name.c_str());
        savedEnvironment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

void FakeDeviceTools::installFake(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    // A relative link target would be resolved from the link's own folder, hence the absolute
    // path. Throws if something already exists at path.
    fs::create_symlink(fs::absolute(sourceDir() / "tests" / "fakes" / "bin" / "fake-tool"), path);
}

void FakeDeviceTools::setRules(const nlohmann::json& rules) const {
    writeFile(root() / "scenario.json", nlohmann::json{{"rules", rules}}.dump());
}

std::vector<FakeCall> FakeDeviceTools::calls() const {
    std::vector<FakeCall> result;
    // Without a log the stream fails to open and the result is empty.
    std::ifstream log(root() / "calls.log");
    for (std::string line; std::getline(log, line);) {
        if (line.empty()) continue;
        const auto entry = nlohmann::json::parse(line);
        FakeCall call;
        call.tool = entry["tool"].get<std::string>();
        call.path = entry["path"].get<std::string>();
        call.args = entry["args"].get<std::vector<std::string>>();
        // Since entry is const, operator[] needs the key to be present: rule may be null but not
        // absent, while cwd may be left out.
        if (!entry["rule"].is_null()) call.rule = entry["rule"].get<int>();
        call.env = entry["env"].get<std::map<std::string, std::string>>();
        call.pid = entry["pid"].get<int>();
        call.pgid = entry["pgid"].get<int>();
        if (entry.contains("cwd")) call.cwd = entry["cwd"].get<std::string>();
        result.push_back(std::move(call));
    }
    return result;
}

std::vector<std::string> FakeDeviceTools::commandLines() const {
    std::vector<std::string> lines;
    for (const auto& call : calls()) {
        std::string line = call.tool;
        for (const auto& argument : call.args) line += " " + argument;
        lines.push_back(line);
    }
    return lines;
}

void FakeDeviceTools::clearLog() const { fs::remove(root() / "calls.log"); }

double FakeDeviceTools::deadlineOf(const std::string& argument) const {
    for (const auto& request : requests()) {
        // Matches a whole argument, not a part of one.
        if (std::find(request.arguments.begin(), request.arguments.end(), argument) != request.arguments.end())
            return request.seconds;
    }
    ADD_FAILURE() << "no request with " << argument;
    return -1;
}

void FakeDeviceTools::defineAVD(const std::string& name) const {
    fs::create_directories(avdHome() / (name + ".avd"));
    writeFile(avdHome() / (name + ".avd") / "config.ini", "hw.lcd.width=1080\n");
}

fs::path FakeDeviceTools::png(int width, int height) const {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    // The size is in the name, so png(9, 16) writes screen-9x16.png and repeating a size
    // overwrites that file.
    const fs::path path = root() / ("screen-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path;
}

// The error must not be null, which callers check first. The std::exception handler stays last, or
// it would also take those earlier types that derive from it.
std::string describe(std::exception_ptr error, bool& cancelled) {
    try {
        std::rethrow_exception(error);
    } catch (const SimulatorCaptureFailure& failure) {
        return failure.description();
    } catch (const CancelledError&) {
        cancelled = true;
        return "cancelled";
    } catch (const std::exception& other) {
        return std::string("other: ") + other.what();
    }
}

std::shared_ptr<VoidOutcome> startVoid(Task<void> task) {
    auto outcome = std::make_shared<VoidOutcome>();
    spawn(std::move(task), [outcome](std::exception_ptr error) {
        outcome->done = true;
        if (error) outcome->failure = describe(error, outcome->cancelled);
    });
    return outcome;
}

VoidOutcome finishVoid(Task<void> task, std::chrono::milliseconds timeout) {
    auto outcome = startVoid(std::move(task));
    // A timeout fails the test without stopping it and returns done as false. The callback keeps
    // its own reference to the outcome, so a late finish still has somewhere to write.
    EXPECT_TRUE(runMainLoopUntil([&] { return outcome->done; }, timeout));
    return *outcome;
}

} // namespace vantora::test
