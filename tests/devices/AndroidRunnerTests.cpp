// Building and signing the Android capture runner with fake (and, once, real) build tools.

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/DeviceTools.hpp"
#include "FakeDeviceTools.hpp"
#include "model/SHA256.hpp"

#include <glib.h>
#include <sys/stat.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

struct Build {
    test::FakeDeviceTools& tools;
    std::string buildTools = "35.0.0";
    std::string platform = "android-35";

    fs::path sources() const { return tools.runnerRoot() / "Android"; }
    fs::path jar() const { return tools.sdk() / "platforms" / platform / "android.jar"; }
    fs::path bin() const { return tools.sdk() / "build-tools" / buildTools; }
    std::string key() const {
        return sha256Hex(tools.sdk().string() + buildTools + platform + tools.jdk().string() +
                         test::readFile(sources() / "CaptureInstrumentation.java") +
                         test::readFile(sources() / "AndroidManifest.xml"));
    }
    fs::path folder() const { return tools.serviceCache() / "Android" / key(); }
    fs::path signing() const { return tools.cacheHome() / "app.morvaine.vantora" / "AndroidRunnerSigning"; }
    fs::path classFile() const { return folder() / "classes" / "app" / "morvaine" / "vantora" / "capture" / "CaptureInstrumentation.class"; }

    // The seven steps' rules, each making the file the real tool would make.
    json rules() const {
        const std::string pw = (signing() / "password").string();
        return json::array({
            {{"tool", "javac"}, {"args", json::array({"-source", "8", "-target", "8", "-classpath", jar().string(), "-d",
                                                      (folder() / "classes").string(),
                                                      (sources() / "CaptureInstrumentation.java").string()})},
             {"create", json::array({"after:-d/app/morvaine/vantora/capture/CaptureInstrumentation.class"})}},
            {{"tool", "d8"}, {"args", json::array({"--lib", jar().string(), "--min-api", "26", "--output",
                                                   (folder() / "dex").string(), classFile().string()})},
             {"create", json::array({"after:--output/classes.dex"})}},
            {{"tool", "aapt2"}, {"args", json::array({"link", "--manifest", (sources() / "AndroidManifest.xml").string(), "-I",
                                                      jar().string(), "-o", (folder() / "unsigned.apk").string()})},
             {"create", json::array({"after:-o"})}},
            {{"tool", "zip"}, {"args", json::array({"-j", (folder() / "unsigned.apk").string(),
                                                    (folder() / "dex" / "classes.dex").string()})}},
            {{"tool", "zipalign"}, {"args", json::array({"-f", "4", (folder() / "unsigned.apk").string(),
                                                         (folder() / "aligned.apk").string()})},
             {"create", json::array({"copy:2:3"})}},
            {{"tool", "keytool"}, {"args", json::array({"-genkeypair", "-alias", "vantora", "-keyalg", "RSA", "-keysize", "2048",
                                                        "-validity", "3650", "-dname", "CN=Vantora Studio Local Runner",
                                                        "-keystore", (signing() / "runner.jks").string(), "-storepass:file",
                                                        pw, "-keypass:file", pw})},
             {"create", json::array({"after:-keystore"})}},
            {{"tool", "apksigner"}, {"args", json::array({"sign", "--ks", (signing() / "runner.jks").string(), "--ks-key-alias",
                                                          "vantora", "--ks-pass", "file:" + pw, "--out",
                                                          (folder() / "signed.apk").string(), (folder() / "aligned.apk").string()})},
             {"create", json::array({"copy:9:8"})}},
        });
    }
};

// The service lives as long as its operation runs.
test::Outcome<fs::path> prepare(SimulatorCapture& service, std::chrono::milliseconds timeout = 100s) {
    auto android = service.android();
    return test::finish(android.prepareRunner(), timeout);
}

std::vector<std::string> tools(const std::vector<test::FakeCall>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.tool);
    return names;
}

} // namespace

TEST(AndroidRunner, IsBuiltAndSignedOnceAndReusedUntilAnInputChanges) {
    test::FakeDeviceTools fake;
    Build build{fake};
    fake.setRules(build.rules());
    auto first = prepare(fake.service());
    ASSERT_TRUE(first.value) << first.failure;
    EXPECT_EQ(*first.value, build.folder() / "runner.apk");
    const auto calls = fake.calls();
    EXPECT_EQ(tools(calls), (std::vector<std::string>{"javac", "d8", "aapt2", "zip", "zipalign", "keytool", "apksigner"}));
    for (const auto& call : calls) EXPECT_TRUE(call.rule.has_value()) << call.tool << " ran with unexpected arguments";
    // The JDK reaches d8 and apksigner as JAVA_HOME (the fixture sets the same value for all,
    // so only its presence is telling there).
    EXPECT_EQ(calls[1].env.at("JAVA_HOME"), fake.jdk().string());
    EXPECT_EQ(calls[6].env.at("JAVA_HOME"), fake.jdk().string());
    // The signing folder is private; the password is a fresh upper-case UUID kept only in a
    // private file, never on a command line.
    EXPECT_EQ(modeOf(build.signing()), 0700u);
    EXPECT_EQ(modeOf(build.signing() / "password"), 0600u);
    EXPECT_EQ(modeOf(build.signing() / "runner.jks"), 0600u);
    const std::string password = test::readFile(build.signing() / "password");
    EXPECT_EQ(password.size(), 36u);
    EXPECT_EQ(password.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    for (const auto& call : calls)
        for (const auto& argument : call.args) EXPECT_EQ(argument.find(password), std::string::npos) << call.tool;
    EXPECT_FALSE(fs::exists(build.folder() / "signed.apk"));

    // Nothing changed: the same file and no tool.
    fake.clearLog();
    auto second = prepare(fake.service());
    EXPECT_EQ(second.value, first.value);
    EXPECT_TRUE(fake.calls().empty());

    // One byte more in the source: a new key folder, built and signed with the same key store.
    test::writeFile(build.sources() / "CaptureInstrumentation.java",
                    test::readFile(build.sources() / "CaptureInstrumentation.java") + " ");
    fake.setRules(build.rules());
    auto third = prepare(fake.service());
    ASSERT_TRUE(third.value) << third.failure;
    EXPECT_NE(*third.value, *first.value);
    EXPECT_EQ(tools(fake.calls()), (std::vector<std::string>{"javac", "d8", "aapt2", "zip", "zipalign", "apksigner"}));
    EXPECT_EQ(test::readFile(build.signing() / "password"), password);
}

TEST(AndroidRunner, ChoosesTheNewestUsableToolsAndSaysWhatIsMissing) {
    test::FakeDeviceTools fake;
    // 35.0.0 beats 10.0.0 and 9.0.0 (numeric order); "99-broken" is greater but has no aapt2;
    // android-9 loses to android-35, and a greater
    // platform without a jar is skipped.
    for (const char* tool : {"aapt2", "d8", "zipalign", "apksigner"}) fake.installFake(fake.sdk() / "build-tools" / "10.0.0" / tool);
    fake.installFake(fake.sdk() / "build-tools" / "9.0.0" / "aapt2");
    fs::create_directories(fake.sdk() / "build-tools" / "99-broken");
    fs::create_directories(fake.sdk() / "platforms" / "android-36");
    fs::create_directories(fake.sdk() / "platforms" / "android-9");
    test::writeFile(fake.sdk() / "platforms" / "android-9" / "android.jar", "");
    // The dex step fails: the compile's arguments and the dex tool's place show the choice.
    fake.setRules(json::array({{{"tool", "javac"}, {"args", json::array()}, {"prefix", true}},
                               {{"tool", "d8"}, {"args", json::array()}, {"prefix", true}, {"exit", 1},
                                {"stderr", "error: boom"}}}));
    auto outcome = prepare(fake.service());
    EXPECT_EQ(outcome.failure, "Simulator operation failed.\n\nerror: boom");
    ASSERT_EQ(fake.calls().size(), 2u);
    EXPECT_EQ(fake.calls()[0].args[5], (fake.sdk() / "platforms" / "android-35" / "android.jar").string());
    EXPECT_EQ(fake.calls()[1].path, (fake.sdk() / "build-tools" / "35.0.0" / "d8").string());
    // No class file was made: the dex step gets no class argument.
    EXPECT_EQ(fake.calls()[1].args.size(), 6u);
    EXPECT_FALSE(fs::exists(AndroidEmulatorCapture::signingFolder()));

    // No platform with a jar.
    fs::remove(fake.sdk() / "platforms" / "android-35" / "android.jar");
    fs::remove(fake.sdk() / "platforms" / "android-9" / "android.jar");
    fake.clearLog();
    EXPECT_EQ(prepare(fake.service()).failure,
              "Install Android SDK Build Tools and a platform in Android Studio.");
    EXPECT_TRUE(fake.calls().empty());
    // An SDK folder with no build-tools or platforms folder at all (as a system package
    // installs adb alone) says the same, not the listing error.
    for (const char* folder : {"build-tools", "platforms"}) {
        fs::remove_all(fake.sdk() / folder);
        EXPECT_EQ(prepare(fake.service()).failure,
                  "Install Android SDK Build Tools and a platform in Android Studio.") << folder;
    }
    EXPECT_TRUE(fake.calls().empty());

    // No packaged sources.
    SimulatorCapture bare(std::nullopt, fake.serviceCache());
    EXPECT_EQ(prepare(bare).failure,
              "The bundled Android runner is missing. Reinstall Vantora Studio.");
}

TEST(AndroidRunner, AJavaHomeWithoutACompilerFallsBackToTheNextCandidate) {
    test::FakeDeviceTools fake;
    Build build{fake};
    fs::remove(fake.jdk() / "bin" / "javac");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    ::setenv("HOME", fake.root().c_str(), 1);
    // ~/android-studio/jbr holds a compiler: it is used, and its path enters the key.
    const auto studio = fake.root() / "android-studio" / "jbr";
    fake.installFake(studio / "bin" / "javac");
    fake.setRules(json::array({{{"tool", "javac"}, {"args", json::array()}, {"prefix", true}, {"exit", 2}}}));
    auto outcome = prepare(fake.service());
    EXPECT_EQ(outcome.failure, "Simulator operation failed.\n\n");
    ASSERT_EQ(fake.calls().size(), 1u);
    const std::string key = sha256Hex(fake.sdk().string() + "35.0.0" + "android-35" + studio.string() +
                                      test::readFile(build.sources() / "CaptureInstrumentation.java") +
                                      test::readFile(build.sources() / "AndroidManifest.xml"));
    EXPECT_EQ(fake.calls()[0].args[7], (fake.serviceCache() / "Android" / key / "classes").string());
    ::setenv("HOME", home.c_str(), 1);
}

TEST(AndroidRunner, TheRealKeyToolAndZipMakeAKeyStoreAndAddTheCode) {
    // The JDK's own key tool and the system's zip, with every other step faked.
    gchar* onPath = g_find_program_in_path("keytool");
    const std::string realKeytool = onPath ? fs::canonical(onPath).string() : "";
    g_free(onPath);
    if (realKeytool.empty() || !DeviceTools::isExecutableFile("/usr/bin/zip")) GTEST_SKIP() << "needs keytool and zip";
    test::FakeDeviceTools fake;
    Build build{fake};
    fs::remove(fake.jdk() / "bin" / "keytool");
    fs::create_symlink(realKeytool, fake.jdk() / "bin" / "keytool");
    ::unsetenv("VANTORA_ZIP");
    // aapt2 makes a real (empty) archive for zip to add to.
    const auto emptyZip = fake.root() / "empty.zip";
    test::writeFile(emptyZip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    json rules = build.rules();
    rules[2]["create"] = json::array({"file:" + emptyZip.string() + "=>after:-o"});
    rules.erase(5);  // keytool runs for real
    rules.erase(3);  // so does zip
    fake.setRules(rules);
    auto outcome = prepare(fake.service(), 120s);
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_EQ(modeOf(build.signing() / "runner.jks"), 0600u);
    // The key store opens with the password file and holds the key "vantora".
    gchar* out = nullptr;
    gint status = -1;
    std::vector<std::string> argv{realKeytool, "-list", "-keystore", (build.signing() / "runner.jks").string(),
                                  "-storepass:file", (build.signing() / "password").string(), "-alias", "vantora"};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ASSERT_TRUE(g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &status,
                             nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out;
    EXPECT_NE(std::string(out).find("vantora"), std::string::npos) << out;
    g_free(out);
    // The dex file went into the archive (zip's central directory names it).
    EXPECT_NE(test::readFile(build.folder() / "unsigned.apk").find("classes.dex"), std::string::npos);
}
