/*
 * Checks the helpers that device captures rest on: finding the SDK, JDK and tools, cleaning and
 * quoting text, reading window dumps and property lists, and handling private files. The lookup
 * tests change environment variables and saved defaults of the whole process, and each step starts
 * from what the step before left, so their order matters. `FakeDeviceTools` supplies executables
 * and the overrides that point to them. The file tests use real links in a temporary folder and
 * check that the targets outside survive.
 */
#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/DeviceTools.hpp"
#include "devices/PropertyList.hpp"
#include "platform/Paths.hpp"
#include "FakeDeviceTools.hpp"

#include <sys/stat.h>
#include <unistd.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type and keeps the permission, set-ID and sticky bits. If lstat fails, the check is recorded and
// the result is 0.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

} // namespace

TEST(DeviceTools, TheSDKIsTheFirstCandidateWithAnExecutableDeviceBridge) {
    test::FakeDeviceTools tools;
    // The saved folder comes first but has no device bridge; "~" is never expanded.
    Defaults::standard().set("vantora.androidSDKPath", nlohmann::json("~/Android/Sdk"));
    // Taken literally, "~/Android/Sdk" holds no device bridge, so the search moves on to the SDK
    // of the fake tools.
    EXPECT_EQ(AndroidEmulatorCapture::sdkRoot(), tools.sdk());
    auto candidates = DeviceTools::androidSDKCandidates();
    // A lower bound, because optional entries may sit in the middle; the last two are therefore
    // indexed from the end. The assertion also protects the indexing below.
    ASSERT_GE(candidates.size(), 4u);
    EXPECT_EQ(candidates[0], "~/Android/Sdk");
    EXPECT_EQ(candidates[1], tools.sdk().string());
    EXPECT_EQ(candidates[candidates.size() - 2], (Paths::homeDir() / "Android" / "Sdk").string());
    EXPECT_EQ(candidates.back(), "/usr/lib/android-sdk");
    // The saved folder wins once it holds one; ANDROID_SDK_ROOT comes after ANDROID_HOME.
    test::TemporaryFolder other;
    tools.installFake(other.path() / "platform-tools" / "adb");
    Defaults::standard().set("vantora.androidSDKPath", nlohmann::json(other.path().string()));
    EXPECT_EQ(AndroidEmulatorCapture::sdkRoot(), other.path());
    Defaults::standard().set("vantora.androidSDKPath", nlohmann::json(""));
    ::setenv("ANDROID_HOME", "/nonexistent", 1);
    ::setenv("ANDROID_SDK_ROOT", other.path().c_str(), 1);
    // The empty saved path and the nonexistent ANDROID_HOME are both passed over, which leaves
    // ANDROID_SDK_ROOT.
    EXPECT_EQ(AndroidEmulatorCapture::sdkRoot(), other.path());
    ::unsetenv("ANDROID_SDK_ROOT");
    // The two fixed places may hold a real SDK on the machine that runs the tests. The failure can
    // be checked only where neither does.
    if (!DeviceTools::isExecutableFile((Paths::homeDir() / "Android/Sdk/platform-tools/adb").string()) &&
        !DeviceTools::isExecutableFile("/usr/lib/android-sdk/platform-tools/adb")) {
        try {
            AndroidEmulatorCapture::sdkRoot();
            // Without this line a call that returned a folder would let the test pass.
            ADD_FAILURE() << "no SDK should be found";
        } catch (const SimulatorCaptureFailure& failure) {
            EXPECT_EQ(failure.description(),
                      "Android SDK not found. Choose its folder in Capture settings, or install it with Android Studio.");
        }
    }
}

TEST(DeviceTools, JDKCandidatesXcrunAndZipFollowTheirOverrides) {
    test::FakeDeviceTools tools;
    auto jdks = DeviceTools::jdkCandidates();
    ASSERT_GE(jdks.size(), 4u);
    EXPECT_EQ(jdks[0], tools.jdk().string());
    EXPECT_EQ(jdks[1], (Paths::homeDir() / "android-studio" / "jbr").string());
    EXPECT_EQ(jdks[2], "/opt/android-studio/jbr");
    EXPECT_EQ(jdks[3], "/usr/lib/jvm/default-java");
    EXPECT_EQ(DeviceTools::xcrun(), tools.xcrun());
    EXPECT_EQ(DeviceTools::zip(), tools.zip());
    ::unsetenv("VANTORA_XCRUN");
    ::unsetenv("VANTORA_ZIP");
    EXPECT_EQ(DeviceTools::xcrun(), "/usr/bin/xcrun");
    EXPECT_EQ(DeviceTools::zip(), "/usr/bin/zip");
    // The request asks for the tool's path when it is built, so it follows the override that was
    // just removed.
    EXPECT_EQ(SimulatorCapture::commandRequest({"simctl"}, 30).executable, "/usr/bin/xcrun");
    ::unsetenv("JAVA_HOME");
    // An unset JAVA_HOME leaves no empty entry; the next candidate moves to the front.
    EXPECT_EQ(DeviceTools::jdkCandidates()[0], (Paths::homeDir() / "android-studio" / "jbr").string());
}

TEST(DeviceTools, TextLinesQuotingAndOrders) {
    EXPECT_EQ(DeviceTools::text("  \n1\r\n "), "1");
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, whose encoding is EF BF BD. The
    // literals are split because a hexadecimal escape would swallow the following "b".
    EXPECT_EQ(DeviceTools::text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    // CR LF counts as one break, so no empty line appears between "a" and "b". A lone LF, a lone
    // CR and U+0085 (C2 85) break lines too.
    EXPECT_EQ(DeviceTools::lines("a\r\nb\nc\rd\xC2\x85" "e"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    struct Quote {
        std::string in, out;
    };
    // Inside single quotes a shell treats everything literally except the quote itself. Each quote
    // therefore closes the string, adds an escaped quote and opens it again, and an empty argument
    // still needs '' to exist at all.
    for (const auto& [in, out] : std::vector<Quote>{{"it's", "'it'\\''s'"},
                                                   {"", "''"},
                                                   {"a b; $HOME \"x\"", "'a b; $HOME \"x\"'"},
                                                   {"''", "''\\'''\\'''"}}) {
        EXPECT_EQ(AndroidEmulatorCapture::shellQuote(in), out) << in;
    }
    // Plain order: upper case first, canonically equivalent texts equal.
    EXPECT_LT(DeviceTools::plainSortKey("Zebra"), DeviceTools::plainSortKey("apple"));
    // U+00E9 against "e" followed by the combining accent U+0301: two spellings of the same
    // character.
    EXPECT_EQ(DeviceTools::plainSortKey("\xC3\xA9"), DeviceTools::plainSortKey("e\xCC\x81"));
}

TEST(DeviceTools, SecureVisibleWindowsAreFoundInTheWindowDump) {
    // A window counts only with both lines, so the cases vary the flags while this part stays the
    // same.
    const std::string visible = " isVisible=true\n mHasSurface=true\n";
    struct Case {
        const char* name;
        std::string dump;
        bool secure;
    };
    // In hexadecimal flags the bit 0x2000 decides: 81012000 contains it, 81010000 does not.
    // Seventeen digits exceed 64 bits and count as not secure. The last cases check that flags and
    // visibility are taken from the same window, never combined across two.
    const std::vector<Case> cases{
        {"no window at all", "WINDOW MANAGER WINDOWS\n fl=SECURE isVisible=true mHasSurface=true", false},
        {"flag names with SECURE", "head\n  Window #0 Window{a}:\n  fl=LAYOUT_IN_SCREEN SECURE HARDWARE_ACCELERATED\n" + visible, true},
        {"SECURE after a brace is not a flag", "  Window #0:\n fl=LAYOUT } SECURE\n" + visible, false},
        {"hexadecimal flags with the bit", "  Window #1:\n mAttrs={fl=#81012000}\n" + visible, true},
        {"hexadecimal flags without the bit", "  Window #1:\n mAttrs={fl=#81010000}\n" + visible, false},
        {"0x form", "  Window #1:\n fl=0x2000\n" + visible, true},
        {"17 digits", "  Window #1:\n fl=#10000000000002000\n" + visible, false},
        {"not visible", "  Window #1:\n fl=SECURE\n isVisible=false\n mHasSurface=true\n", false},
        {"no surface", "  Window #1:\n fl=SECURE\n isVisible=true\n mHasSurface=false\n", false},
        {"second window secure", "  Window #0:\n fl=0x0\n" + visible + "  Window #1:\n fl=SECURE\n" + visible, true},
        {"flags of one window, visibility of another",
         "  Window #0:\n fl=SECURE\n isVisible=false\n  Window #1:\n fl=0x0\n" + visible, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AndroidEmulatorCapture::hasSecureVisibleWindow(c.dump), c.secure) << c.name;
}

TEST(DeviceTools, RemovingATreeNeverFollowsLinksAndPrivateFilesArePrivateFromTheStart) {
    test::TemporaryFolder folder;
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(outside / "keep");
    test::writeFile(outside / "keep" / "precious", "data");
    const fs::path tree = folder.path() / "tree";
    fs::create_directories(tree / "a" / "b");
    test::writeFile(tree / "a" / "b" / "file", "x");
    fs::create_directory_symlink(outside, tree / "a" / "link-to-folder");
    fs::create_symlink(outside / "keep" / "precious", tree / "link-to-file");
    DeviceTools::removeTree(tree);
    // `symlink_status` does not follow links, so even a dangling link left at this path would
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(test::readFile(outside / "keep" / "precious"), "data");
    // A link given as the tree itself is removed as a link.
    fs::create_directory_symlink(outside, folder.path() / "alias");
    DeviceTools::removeTree(folder.path() / "alias");
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious"));
    // A missing tree is not an error, so cleanup can run without checking first.
    EXPECT_NO_THROW(DeviceTools::removeTree(folder.path() / "missing"));

    const auto password = folder.path() / "password";
    DeviceTools::writePrivateFileAtomically(password, "secret");
    EXPECT_EQ(modeOf(password), 0600u);
    EXPECT_EQ(test::readFile(password), "secret");
    DeviceTools::writePrivateFileAtomically(password, "other");
    EXPECT_EQ(test::readFile(password), "other");
    // The two entries are "outside" and "password"; the tree and the alias were removed above.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);  // no temporary left

    // The log replaces a link planted in its place; the link's target is untouched.
    const auto log = folder.path() / "emulator.log";
    fs::create_symlink(outside / "keep" / "precious", log);
    // The caller owns the returned descriptor and closes it.
    const int fd = DeviceTools::createPrivateLogFile(log);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(fs::is_symlink(log));
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(test::readFile(outside / "keep" / "precious"), "data");
}

TEST(DeviceTools, OldStylePropertyListsRead) {
    // Covers quoted and bare strings, keys with dots, an array, data in angle brackets and a
    // comment.
    const auto value = PropertyList::parseText(R"({
    "com.example.shop" =     {
        ApplicationType = User;
        CFBundleDisplayName = "Shop \"Plus\"";
        Path = "/Users/x/Shop.app";
        UIDeviceFamily = ( 1, 2 );
        Icon = <48656c6c6f>;
    };
    /* a comment */ com.apple.Preferences = { ApplicationType = System; };
})");
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value["com.example.shop"]["CFBundleDisplayName"], "Shop \"Plus\"");
    // This format has no number type, so the unquoted 1 and 2 arrive as strings.
    EXPECT_EQ(value["com.example.shop"]["UIDeviceFamily"], nlohmann::json::array({"1", "2"}));
    EXPECT_EQ(value["com.example.shop"]["Icon"], "Hello");
    EXPECT_EQ(value["com.apple.Preferences"]["ApplicationType"], "System");
    // In turn: a missing semicolon, an unclosed dictionary, an unclosed array, a missing key and
    // an unclosed string. Each must throw and not return a partial value.
    for (const char* broken : {"{ a = b }", "{ a = b; ", "( a, ", "{ = b; }", "\"open"}) {
        EXPECT_THROW(PropertyList::parseText(broken), std::runtime_error) << broken;
    }
}
