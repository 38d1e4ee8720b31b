// Building and signing the Android capture runner: compiled once for each set of inputs (SDK,
// build tools, platform, JDK and the two source files) into a cache folder named by their
// digest, signed with a key of this user's own that is made once and kept.

#include "devices/AndroidEmulatorCapture.hpp"

#include "devices/DeviceTools.hpp"
#include "devices/SimulatorCapture.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/SHA256.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vantora {

namespace {

namespace fs = std::filesystem;

std::string readSource(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A failed stream open need not set errno, so ENOENT stands in when it is zero and the
    // exception never carries a success code.
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

} // namespace

Task<fs::path> AndroidEmulatorCapture::prepareRunner() {
    if (!sources_) throw SimulatorCapture::failure("The bundled Android runner is missing. Reinstall Vantora Studio.");
    const fs::path sdk = sdkRoot();
    const auto buildTools = DeviceTools::newestFirst(sdk / "build-tools", "aapt2", true);
    const auto platforms = DeviceTools::newestFirst(sdk / "platforms", "android.jar", false);
    if (buildTools.empty() || platforms.empty())
        throw SimulatorCapture::failure("Install Android SDK Build Tools and a platform in Android Studio.");
    std::optional<std::string> jdk;
    // The first candidate that has a javac wins, so the order of the list decides; a Java runtime
    // without a compiler is passed over.
    for (const auto& candidate : DeviceTools::jdkCandidates()) {
        if (DeviceTools::isExecutableFile(candidate + "/bin/javac")) {
            jdk = candidate;
            break;
        }
    }
    if (!jdk) throw SimulatorCapture::failure("Install Android Studio or a JDK to prepare the Android runner.");
    const std::map<std::string, std::string> javaEnvironment{{"JAVA_HOME", *jdk}};

    const fs::path java = *sources_ / "CaptureInstrumentation.java";
    const fs::path manifest = *sources_ / "AndroidManifest.xml";
    const fs::path tools = sdk / "build-tools" / buildTools.front();
    const fs::path jar = sdk / "platforms" / platforms.front() / "android.jar";
    // The contents of both sources go into the digest, not just their paths, so an edited source
    // or another tool version leads to a different folder and a new build.
    const std::string key = sha256Hex(sdk.string() + buildTools.front() + platforms.front() + *jdk + readSource(java) +
                                      readSource(manifest));
    const fs::path folder = cache_ / key;
    const fs::path runner = folder / "runner.apk";
    // runner.apk gets its name only in the last step, so its presence means a finished build. A
    // build that broke off leaves the folder without it and runs again from the start.
    if (fs::exists(runner)) co_return runner;

    fs::create_directories(folder / "classes");
    fs::create_directories(folder / "dex");
    // Captures by reference, so it may be used only inside this coroutine's frame. Each command
    // carries token_, and a cancelled capture can therefore stop the build between or during
    // tools.
    auto step = [&](fs::path executable, std::vector<std::string> arguments, double timeout,
                    std::map<std::string, std::string> environment = {}) {
        return SimulatorCapture::runCommand(std::move(executable), std::move(arguments), timeout, std::move(environment),
                                            std::nullopt, {}, token_);
    };
    auto compile = step(fs::path(*jdk + "/bin/javac"),
                        {"-source", "8", "-target", "8", "-classpath", jar.string(), "-d", (folder / "classes").string(),
                         java.string()},
                        60);
    co_await std::move(compile);
    std::vector<std::string> dexArguments{"--lib", jar.string(), "--min-api", "26", "--output", (folder / "dex").string()};
    // javac writes a separate class file for each nested or anonymous class, so the whole tree is
    // gathered rather than one expected name.
    for (const auto& entry : fs::recursive_directory_iterator(folder / "classes")) {
        if (entry.is_regular_file() && entry.path().extension() == ".class") dexArguments.push_back(entry.path().string());
    }
    auto dex = step(tools / "d8", std::move(dexArguments), 60, javaEnvironment);
    co_await std::move(dex);
    // Links only the manifest, in its binary form, into an archive that has no code yet.
    auto link = step(tools / "aapt2",
                     {"link", "--manifest", manifest.string(), "-I", jar.string(), "-o", (folder / "unsigned.apk").string()},
                     30);
    co_await std::move(link);
    // -j drops the folder part of the path, which puts classes.dex at the root of the archive,
    // where Android looks for it.
    auto addCode = step(DeviceTools::zip(), {"-j", (folder / "unsigned.apk").string(), (folder / "dex" / "classes.dex").string()}, 30);
    co_await std::move(addCode);
    // Alignment has to come before signing: newer APK signatures cover the whole file, and moving
    // bytes afterwards would invalidate them.
    auto align = step(tools / "zipalign", {"-f", "4", (folder / "unsigned.apk").string(), (folder / "aligned.apk").string()}, 30);
    co_await std::move(align);

    const fs::path signing = signingFolder();
    fs::create_directories(signing.parent_path());
    // Mode 0700 makes the folder private from its creation. An existing one is accepted, and the
    // next line sets its permissions again.
    if (::mkdir(signing.c_str(), 0700) != 0 && errno != EEXIST) throw std::system_error(errno, std::generic_category(), signing.string());
    fs::permissions(signing, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path store = signing / "runner.jks";
    const fs::path password = signing / "password";
    // The key is made once and reused for later builds, because Android accepts an update only
    // when it is signed with the same key as the installed runner.
    if (!fs::exists(store)) {
        // The password exists only in this file (private from its creation); the tools are given
        // its path, never the password itself.
        DeviceTools::writePrivateFileAtomically(password, newUppercaseUUID());
        auto makeKey = step(fs::path(*jdk + "/bin/keytool"),
                            {"-genkeypair", "-alias", "vantora", "-keyalg", "RSA", "-keysize", "2048", "-validity", "3650",
                             "-dname", "CN=Vantora Studio Local Runner", "-keystore", store.string(), "-storepass:file",
                             password.string(), "-keypass:file", password.string()},
                            60);
        co_await std::move(makeKey);
        // keytool creates the store under the process's umask, so its mode is narrowed to the
        // owner here.
        fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    auto sign = step(tools / "apksigner",
                     {"sign", "--ks", store.string(), "--ks-key-alias", "vantora", "--ks-pass", "file:" + password.string(),
                      "--out", (folder / "signed.apk").string(), (folder / "aligned.apk").string()},
                     60, javaEnvironment);
    co_await std::move(sign);
    // Signing writes under another name, and a rename within one folder is atomic, so a
    // half-written file never appears as runner.apk.
    fs::rename(folder / "signed.apk", runner);
    co_return runner;
}

} // namespace vantora
