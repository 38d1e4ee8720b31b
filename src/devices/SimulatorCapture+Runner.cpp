// The iOS screen runner: built for testing with Xcode once per Xcode version and runner
// sources, in a content-keyed cache folder, and a test-run specification for each run whose test
// environment carries the recipe.

#include "devices/DeviceTools.hpp"
#include "devices/PropertyList.hpp"
#include "devices/SimulatorCapture.hpp"
#include "model/JSONValue.hpp"
#include "model/SHA256.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/StrictBase64.hpp"
#include "platform/AtomicFile.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace vantora {

namespace {

namespace fs = std::filesystem;

// Throws when the file can't be opened; `errno` may still be zero then, so ENOENT stands in and
// the error never carries the code for success.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void writeOrThrow(const fs::path& path, std::string_view bytes, unsigned mode) {
    std::string error;
    if (!writeFileAtomically(path, bytes, mode, &error)) throw std::runtime_error(error);
}

// Looks at the top level of `products` only, in whatever order the file system lists it. An
// unlistable folder throws `filesystem_error`, which `prepareRunner` takes as "not ready" and
// `runnerSpecification` passes on.
std::optional<fs::path> firstTestRun(const fs::path& products) {
    for (const auto& entry : fs::directory_iterator(products)) {
        if (entry.path().extension() == ".xctestrun") return entry.path();
    }
    return std::nullopt;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty, or the loop would match at each position without end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// Walks the property list depth first and returns a changed copy; `value` stays as it was. Strings
// get the products path, and each dictionary with a "TestBundlePath" also gets the test
// environment.
PropertyList::Value configure(const PropertyList::Value& value, const std::string& recipe,
                              const std::optional<std::string>& recordingID, bool live, const std::string& products) {
    using Kind = PropertyList::Value::Kind;
    PropertyList::Value copy = value;
    switch (value.kind) {
    case Kind::dictionary: {
        // Children come first, so the recipe added below is never searched for the placeholder,
        // while strings already in the environment are.
        for (auto& [key, item] : copy.entries) item = configure(item, recipe, recordingID, live, products);
        if (!copy.find("TestBundlePath")) break;
        PropertyList::Value environment;
        environment.kind = Kind::dictionary;
        if (const auto* existing = copy.find("EnvironmentVariables"); existing && existing->kind == Kind::dictionary) {
            bool strings = true;
            // A single entry that isn't a string drops the whole existing environment, and the new
            // one then holds just the entries set below.
            for (const auto& [key, item] : existing->entries) strings = strings && item.kind == Kind::string;
            if (strings) environment = *existing;
        }
        environment.set("VT_CAPTURE_RECIPE", PropertyList::Value::string(recipe));
        if (recordingID) environment.set("VT_RECORDING_ID", PropertyList::Value::string(*recordingID));
        if (live) environment.set("VT_CAPTURE_LIVE", PropertyList::Value::string("1"));
        copy.set("EnvironmentVariables", std::move(environment));
        break;
    }
    case Kind::array:
        for (auto& item : copy.items) item = configure(item, recipe, recordingID, live, products);
        break;
    case Kind::string:
        // With products "/c/Products", "__TESTROOT__/A.app" becomes "/c/Products/A.app". Only
        // values pass through here; dictionary keys are left alone.
        copy.text = replaceAll(copy.text, "__TESTROOT__", products);
        break;
    default:
        break;
    }
    return copy;
}

} // namespace

// Returns the products folder of a finished build, building first when the cache has none. The
// folder name is a hash over the Xcode version text and three runner files, so a change in any of
// them leads to a different folder and leaves the old one untouched.
Task<fs::path> SimulatorCapture::prepareRunner(std::string deviceID, CancellationToken token) {
    if (!runnerRoot_ || !fs::exists(*runnerRoot_ / "VantoraCapture.xcodeproj" / "project.pbxproj"))
        throw failure("The bundled simulator runner is missing. Reinstall Vantora Studio.");
    auto version = command({"xcodebuild", "-version"}, 30, {}, token);
    std::string keyBytes = co_await std::move(version);
    keyBytes += readAll(*runnerRoot_ / "Runner" / "CaptureRunner.swift");
    keyBytes += readAll(*runnerRoot_ / "VantoraCapture.xcodeproj" / "project.pbxproj");
    keyBytes += readAll(*runnerRoot_ / "VantoraCapture.xcodeproj" / "xcshareddata" / "xcschemes" / "VantoraCapture.xcscheme");
    const fs::path folder = cache_ / sha256Hex(keyBytes);
    const fs::path products = folder / "DerivedData" / "Build" / "Products";
    // The marker alone is not enough: if the products have since lost their test run file, the
    // build is done again in the same folder.
    if (fs::exists(folder / "ready")) {
        try {
            if (firstTestRun(products)) co_return products;
        } catch (const fs::filesystem_error&) {
            // Not listable: not ready.
        }
    }
    fs::create_directories(folder);
    // An interrupted build may have left a copy here, and `fs::copy` without an overwrite option
    // fails on files that already exist.
    DeviceTools::removeTree(folder / "Source");
    fs::copy(*runnerRoot_, folder / "Source", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto build = command({"xcodebuild", "build-for-testing", "-project", (folder / "Source" / "VantoraCapture.xcodeproj").string(),
                          "-scheme", "VantoraCapture", "-destination", "platform=iOS Simulator,id=" + deviceID,
                          "-derivedDataPath", (folder / "DerivedData").string()},
                         180, {}, token);
    co_await std::move(build);
    // Written last: a failed or cancelled build throws at the `co_await` above, so no marker
    // appears and the next call builds again.
    writeOrThrow(folder / "ready", "", 0644);
    co_return products;
}

// Reads the cached test run, fills in this run's recipe and writes the result into `run`, so the
// cached file can serve later runs unchanged. Xcode resolves `__TESTROOT__` against the folder of
// the specification itself, which is why `configure` has to put in the absolute products path.
Task<fs::path> SimulatorCapture::runnerSpecification(SimulatorCaptureRecipe recipe, fs::path run,
                                                     std::optional<std::string> recordingID, bool live,
                                                     CancellationToken token) {
    auto prepare = prepareRunner(recipe.deviceID, token);
    const fs::path products = co_await std::move(prepare);
    const auto testRun = firstTestRun(products);
    if (!testRun) throw failure("Xcode did not create the screen runner.");
    const auto original = PropertyList::parse(readAll(*testRun));
    auto json = recipe.jsonValue();
    if (!json) throw failure("The recipe could not be encoded.");
    auto encoded = json->write(JSONWriteOptions::compactEscapingSlashes());
    if (!encoded) throw failure(encoded.error().description);
    // Base64 turns the JSON into plain ASCII that fits into one environment variable without any
    // quoting.
    const auto value = configure(original, StrictBase64::encode(*encoded), recordingID, live, products.string());
    const fs::path specification = run / "Capture.xctestrun";
    writeOrThrow(specification, PropertyList::writeXML(value), 0644);
    co_return specification;
}

} // namespace vantora
