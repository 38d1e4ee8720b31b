// Reading and writing a large project payload: 1,000 frames, 2,000 comments and 50 MB of inline
// image data URLs. After the benchmarks, the reader and writer are timed side by side with
// their peers on the same payload, in interleaved rounds (VANTORA_BENCH_ROUNDS, 7 by default):
// simdjson's DOM parser and compact serializer and RapidJSON's reader and pretty writer when
// they were found at build time, and Python's orjson, json, ujson and python-rapidjson through
// bench/compare_model_json.py (VANTORA_BENCH_NO_PYTHON=1 leaves Python out); the writer's and
// the typed decode's ratios to Python's are printed after them. Then the writer and the decode
// are timed at a tenth, a quarter and all of the payload, for how their cost grows with size (the
// decode against simdjson at each size), and the single-file form is written to a file streamed
// and built in memory first.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <unistd.h>

#if VANTORA_BENCH_SIMDJSON
#include <simdjson.h>
#endif
#if VANTORA_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#include "SideBySide.hpp"
#include "model/AnnotationModel.hpp"
#include "model/DocumentPackage.hpp"
#include "model/DocumentPayload.hpp"
#include "model/FrameModel.hpp"
#include "model/JSONQuickReader.hpp"
#include "model/StrictBase64.hpp"
#include "platform/AtomicFile.hpp"

using namespace vantora;

namespace vantora::bench {
// Full-size record counts. makePayload multiplies these four by its share, so the tables that
// measure growth change the number of records and never the size of one image.
constexpr int frameCount = 1000;
constexpr int commentCount = 2000;
constexpr int imageFrameCount = 100;            // 100 × 400 KB ≈ 40 MB
constexpr int screenshotCount = 200;            // 200 × 50 KB ≈ 10 MB
} // namespace vantora::bench

namespace {

using bench::frameCount;
using bench::commentCount;
// 300 × 1024 = 307,200 bytes divides evenly by three, so the encoded text is exactly 409,600
// characters with no padding.
constexpr std::size_t frameImageBytes = 300 * 1024;   // base64 grows it to 400 KB
// 37,888 raw bytes come to about 50,500 characters once encoded.
constexpr std::size_t screenshotBytes = 37 * 1024;

// The generator is taken by reference so its sequence runs on from one image to the next, which
// gives successive images different content. One 64-bit draw is spent per byte and only its low
// eight bits are kept. The result has a PNG prefix but is noise, so nothing may try to decode it
// as a picture.
std::string dataURL(std::mt19937_64& random, std::size_t bytes) {
    std::string raw(bytes, '\0');
    for (char& c : raw) c = static_cast<char>(random());
    return "data:image/png;base64," + StrictBase64::encode(raw);
}

// `share` of the records (1: all of them), for how costs grow with size.
DocumentPayload makePayload(double share = 1) {
    // The fixed seed makes equal shares yield identical payloads, so timings from separate runs
    // concern the same text.
    std::mt19937_64 random(42);
    DocumentPayload payload;
    payload.name = "Benchmark project";
    // These locals hide the full-size constants of the same names, so everything below refers to
    // the scaled counts. A share of 0.25 gives 250 frames, 500 comments, 25 image frames and 50
    // screenshots; fractions are cut off. A share that leaves a comment must also leave a frame,
    // because the comment loop takes i % frameCount.
    const int frameCount = static_cast<int>(bench::frameCount * share);
    const int commentCount = static_cast<int>(bench::commentCount * share);
    const int imageFrameCount = static_cast<int>(bench::imageFrameCount * share);
    const int screenshotCount = static_cast<int>(bench::screenshotCount * share);
    for (int i = 0; i < frameCount; ++i) {
        FrameModel frame{.id = "frame-" + std::to_string(i), .url = "https://example.test/page/" + std::to_string(i),
                         .label = "Page " + std::to_string(i), .x = i * 1.5, .y = i * 0.25 - 40, .w = 1280, .h = 800,
                         .num = i + 1};
        frame.extras["webSourceID"] = JSONValue("source-1");
        // Image frames come first, so frame-0 to frame-99 carry pictures at full size and the
        // remaining 900 are plain pages. The page address set above is replaced, and the picture
        // itself travels in extras.
        if (i < imageFrameCount) {
            frame.isImage = true;
            frame.url = "image://" + std::to_string(i);
            frame.extras["imgUrl"] = JSONValue(dataURL(random, frameImageBytes));
            frame.extras["natW"] = JSONValue(2560);
            frame.extras["natH"] = JSONValue(1600);
        }
        payload.frames.push_back(frame.jsonValue());
    }
    for (int i = 0; i < commentCount; ++i) {
        // Comments go round the frames: at full size comment-0 and comment-1000 both land on
        // frame-0, two for each frame. The text holds accented letters, a dash and curly quotes,
        // so reading and writing must handle multi-byte UTF-8 and not just ASCII.
        AnnotationModel comment{.id = "comment-" + std::to_string(i), .num = i + 1,
                                .frameId = "frame-" + std::to_string(i % frameCount), .xPct = 12.5, .yPct = 33.3,
                                .color = "red", .comment = "Tighten the spacing under the héading — see “design”.",
                                .resolved = i % 3 == 0, .edits = {{"margin-top", "12px"}},
                                .frameUrl = "https://example.test/page/" + std::to_string(i % frameCount)};
        JSONValue element = JSONValue::object({{"selector", "main > h1.title"}, {"tagName", "H1"},
                                               {"area", JSONValue::object({{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}})}});
        // Only the first screenshotCount comments get image data; the others keep the small
        // element record alone.
        if (i < screenshotCount) element.set("screenshot", dataURL(random, screenshotBytes));
        comment.extras["element"] = element;
        payload.annotations.push_back(comment.jsonValue());
    }
    // Joins neighbours in separate pairs, 0 to 1, then 2 to 3, making 500 links from 1,000 frames.
    // Testing i + 1 leaves the last frame of an odd count unlinked, so no link names a frame that
    // doesn't exist.
    for (int i = 0; i + 1 < frameCount; i += 2) {
        payload.links.push_back(JSONValue::object({{"id", "ln" + std::to_string(i)}, {"fromId", "frame-" + std::to_string(i)},
                                                   {"toId", "frame-" + std::to_string(i + 1)}, {"fromSide", "right"},
                                                   {"toSide", "left"}}));
    }
    payload.canvas = JSONValue::object({{"scale", 0.5}, {"px", 80}, {"py", 80}});
    // Frames and comments are numbered from 1, so the next free numbers are one past the counts:
    // 1001 and 2001 at full size.
    payload.nextNum = frameCount + 1;
    payload.annNext = commentCount + 1;
    return payload;
}

// Built on the first call and kept until the process ends. Some benchmarks call this inside their
// timed loop, which costs next to nothing only because main has already forced the construction
// through projectText.
const DocumentPayload& payload() {
    static const DocumentPayload instance = makePayload();
    return instance;
}

// Encoded once and cached, so callers may hold the reference for as long as they like. The first
// call also builds the payload.
const std::string& projectText() {
    static const std::string text = payload().encode(JSONWriteOptions::projectFile()).value();
    return text;
}

// Same caching as projectText, but main does not prepare this one: the first caller pays for the
// encoding, so it has to be fetched before any timed loop.
const std::string& compactText() {
    static const std::string text = payload().encode(JSONWriteOptions::compact()).value();
    return text;
}

// The text is fetched ahead of the loop, leaving its encoding out of the timing. The decoded
// result is destroyed at the end of each pass, so the figure covers freeing the records as well as
// building them.
void BM_ReadPayload_ProjectForm(benchmark::State& state) {
    const std::string& text = projectText();
    for (auto _ : state) {
        auto read = DocumentPayload::decode(text);
        if (!read.ok()) state.SkipWithError(read.error().description.c_str());
        benchmark::DoNotOptimize(read);
    }
    // Throughput counts bytes of input text, so the project form and the compact form are each
    // rated against their own length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPayload_ProjectForm)->Unit(benchmark::kMillisecond);

void BM_ReadPayload_Compact(benchmark::State& state) {
    const std::string& text = compactText();
    for (auto _ : state) {
        auto read = DocumentPayload::decode(text);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPayload_Compact)->Unit(benchmark::kMillisecond);

// Encodes straight from the payload's records, whereas the side-by-side write table starts from a
// ready-made tree; the two figures therefore measure different amounts of work.
void BM_WritePayload_ProjectForm(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = payload().encode(JSONWriteOptions::projectFile());
        // Every pass encodes the same unchanged payload, so the last size stands for all of them
        // when the throughput is worked out after the loop.
        size = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WritePayload_ProjectForm)->Unit(benchmark::kMillisecond);

void BM_WritePayload_Compact(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = payload().encode(JSONWriteOptions::compact());
        size = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WritePayload_Compact)->Unit(benchmark::kMillisecond);

// Times the copy together with its destruction, since the copy goes out of scope on every pass.
void BM_CopyPayload(benchmark::State& state) {
    for (auto _ : state) {
        DocumentPayload copy = payload();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyPayload)->Unit(benchmark::kMicrosecond);

// Converts the already parsed JSON records into typed models without touching any text, which
// separates this step from the parsing included in the decode benchmarks. Counting the successes
// ties the conversions to a value the compiler must keep.
void BM_ReadTypedRecords(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t count = 0;
        for (const JSONValue& value : payload().frames) count += FrameModel::fromJSON(value).has_value();
        for (const JSONValue& value : payload().annotations) count += AnnotationModel::fromJSON(value).has_value();
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_ReadTypedRecords)->Unit(benchmark::kMicrosecond);

// VANTORA_BENCH_ONLY=read,read-size,... runs only the tables named (all by default): write,
// compact, read, write-size, read-size, file.
bool runs(const char* name) {
    const char* only = std::getenv("VANTORA_BENCH_ONLY");
    // An unset variable selects every table, while one set to an empty string selects none,
    // because the single empty entry matches no table name.
    if (!only) return true;
    const std::string_view list(only), wanted(name);
    // Compares whole entries, so "read" does not also select "read-size". With "read,read-size"
    // the first entry spans 0 to 4 and the next starts at 5; there find gives npos, which min
    // turns into the length 14, and at becomes 15 and ends the loop. Spaces are not trimmed, so an
    // entry written after a comma and a space does not match.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (list.substr(at, comma - at) == wanted) return true;
        at = comma + 1;
    }
    return false;
}

// The machine is shared: the load average goes with every table.
void printLoadAverage() {
    std::string load;
    // If the file can't be opened, load stays empty and the line is still printed with its
    // processor count.
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("load average: %s (%ld processors online)\n", load.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    // Pushes the line out before the long rounds start, even when stdout is a file or a pipe and
    // would otherwise hold it back.
    std::fflush(stdout);
}

int rounds() {
    const char* text = std::getenv("VANTORA_BENCH_ROUNDS");
    // atoi gives 0 for text that doesn't begin with a number, so "abc", "0" and "-3" all fall back
    // to 7, as an unset variable does, while "12" gives 12.
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : 7;
}

// One Python measurement (milliseconds) of `library`'s `operation` on the payload file, made in
// a fresh interpreter by bench/compare_model_json.py; nothing when it could not run.
std::optional<double> pythonMeasurement(const std::filesystem::path& file, const std::string& library,
                                        const std::string& operation) {
    // The script is looked up beside this source file, using the path the compiler was given. The
    // two must stay in one directory, and a relative path holds only from the matching working
    // directory.
    const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "compare_model_json.py";
    // Debian's interpreter, where the packaged peers are installed; orjson is not packaged and
    // comes with the python3 found first on the PATH.
    const char* python =
        library != "orjson" && std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The shell splits this string, so both paths are quoted to survive spaces. library and
    // operation go in bare and must stay single plain words, as the callers below pass them. Error
    // output is dropped, so a missing module shows up only as absent output or a nonzero status.
    const std::string command = std::string(python) + " '" + script.string() + "' '" + file.string() + "' --one " +
                                library + " " + operation + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose waits for the interpreter to exit and yields its status. Both checks are needed: a
    // script may print a figure and then fail, or exit normally having printed nothing.
    const int status = pclose(pipe);
    if (!got || status != 0) return std::nullopt;
    return std::atof(line);
}

// A contender that runs in another process and reports its own time: the harness's clock
// measures the whole call, so the reported time replaces it afterwards.
struct ReportedTimes {
    // One entry per successful run, in milliseconds.
    std::vector<double> times;
    // Stays set once any run has failed, and printReported then shows the contender as unable to
    // run even if other rounds gave times.
    bool failed = false;
};

#if VANTORA_BENCH_RAPIDJSON
// Copies a JSONValue tree recursively into RapidJSON's own form, so its writer can be timed on the
// same data. Strings are copied into the allocator, so the result keeps no pointers into the
// source. The allocator must belong to the document that will own the values.
void addToRapid(const JSONValue& value, rapidjson::Value& out, rapidjson::Document::AllocatorType& allocator) {
    switch (value.kind()) {
    case JSONValue::Kind::null: out.SetNull(); return;
    case JSONValue::Kind::boolean: out.SetBool(*value.asBool()); return;
    // Every number becomes a double, and RapidJSON prints whole doubles with a fraction, 1280 as
    // 1280.0, so its output is not byte for byte the same as the project's.
    case JSONValue::Kind::number: out.SetDouble(*value.asNumber()); return;
    case JSONValue::Kind::string:
        out.SetString(value.asString()->data(), static_cast<rapidjson::SizeType>(value.asString()->size()), allocator);
        return;
    case JSONValue::Kind::array:
        out.SetArray();
        for (const JSONValue& element : *value.asArray()) {
            rapidjson::Value child;
            addToRapid(element, child, allocator);
            // PushBack, like AddMember below, moves the child instead of copying it and leaves it
            // null, so a large subtree is handed over without a second copy.
            out.PushBack(child, allocator);
        }
        return;
    case JSONValue::Kind::object:
        out.SetObject();
        for (const auto& [key, member] : *value.asObject()) {
            rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
            rapidjson::Value child;
            addToRapid(member, child, allocator);
            out.AddMember(name, child, allocator);
        }
        return;
    }
}
#endif

void runSideBySide() {
    const int n = rounds();
    const std::string& text = projectText();
    // Made once up front so the write contenders time only the writer, not the conversion from
    // records to a tree.
    const JSONValue tree = payload().jsonValue();
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "vantora-bench-model-payload.json";
    {
        // The inner block closes the stream, and so flushes it, before any Python process opens
        // the file.
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    // Only the presence of the variable counts: setting it to 0 leaves Python out too.
    const bool python = std::getenv("VANTORA_BENCH_NO_PYTHON") == nullptr;
    std::printf("\nSide by side on the same payload: %zu bytes in project form, %zu compact\n", text.size(),
                compactText().size());

    // Python contenders time themselves in their own process; their reported times are
    // collected here and printed after the in-process ones of the same rounds.
    std::vector<std::pair<std::string, ReportedTimes>> reported;
    auto pythonContender = [&](const std::string& library, const std::string& operation) -> bench::Contender {
        // Registers the result slot when the contender is created, so the reported rows follow the
        // order in which contenders were added.
        reported.push_back({"python " + library + " " + operation, {}});
        const std::size_t index = reported.size() - 1;
        // The slot is captured as an index because later push_backs may move the vector's
        // elements. reported and file are captured by reference, so the contender may run only
        // inside this function and before printReported empties the list.
        return {"(python " + library + " " + operation + ": whole process)", [&, index, library, operation] {
                    auto time = pythonMeasurement(file, library, operation);
                    if (time) {
                        reported[index].second.times.push_back(*time);
                    } else {
                        reported[index].second.failed = true;
                    }
                }};
    };
    // Their own timings, with ratios to the first contender of the same rounds, then the ratio of
    // contender `ours` to each of them.
    auto printReported = [&](const std::vector<bench::Figures>& figures, std::size_t ours, const char* oursName) {
        for (auto& [name, times] : reported) {
            if (times.failed || times.times.empty()) {
                std::printf("  %-48s (could not run)\n", name.c_str());
                continue;
            }
            const auto own = bench::summarize(times.times);
            // Ratios here are Python's time over the first contender's: 300 ms against 100 ms
            // prints 3.00.
            std::printf("  %-48s %10.2f %10.2f %9.2f %9.2f  (its own timing)\n", name.c_str(), own.min, own.median,
                        own.min / figures[0].min, own.median / figures[0].median);
        }
        for (auto& [name, times] : reported) {
            if (times.failed || times.times.empty()) continue;
            const auto own = bench::summarize(times.times);
            // The ratio is turned round here, ours over Python's: 50 ms against 200 ms prints
            // 0.25×, so below 1 means ours is faster.
            std::printf("  %s ÷ %s: min %.2f×, median %.2f×\n", oursName, name.c_str(), figures[ours].min / own.min,
                        figures[ours].median / own.median);
        }
        // The write and read tables share this list. Without clearing it, the read table would
        // print the write rows again.
        reported.clear();
    };

    // Writing, project form (pretty, sorted keys, slashes escaped).
    if (runs("write")) {
        std::vector<bench::Contender> contenders;
#if VANTORA_BENCH_RAPIDJSON
        // Filled once, outside the timing. A RapidJSON document can't be copied, so the contender
        // holds it through a shared pointer. When compiled in, this contender comes first and is
        // the one the Python rows are compared with.
        auto rapid = std::make_shared<rapidjson::Document>();
        addToRapid(tree, *rapid, rapid->GetAllocator());
        contenders.push_back({"rapidjson PrettyWriter, indent 2 (no \\/)", [rapid] {
                                  rapidjson::StringBuffer buffer;
                                  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
                                  writer.SetIndent(' ', 2);
                                  rapid->Accept(writer);
                                  benchmark::DoNotOptimize(buffer.GetString());
                              }});
#endif
        // Noted before the push because the position depends on the build: 1 with RapidJSON, 0
        // without it.
        const std::size_t writerIndex = contenders.size();
        contenders.push_back({"JSONValue::write, project form", [&tree] {
                                  auto out = tree.write(JSONWriteOptions::projectFile());
                                  benchmark::DoNotOptimize(out->data());
                              }});
        // The lower bound for producing this much text. A fresh buffer is allocated each time, so
        // the cost of first touching new memory is counted, and new char[] without an initialiser
        // adds no clearing pass.
        contenders.push_back({"floor: copy the text into fresh memory", [&text] {
                                  std::unique_ptr<char[]> copy(new char[text.size()]);
                                  std::memcpy(copy.get(), text.data(), text.size());
                                  benchmark::DoNotOptimize(copy.get());
                              }});
        if (python) {
            contenders.push_back(pythonContender("orjson", "dumps"));
            contenders.push_back(pythonContender("json", "dumps"));
            contenders.push_back(pythonContender("ujson", "dumps"));
            contenders.push_back(pythonContender("rapidjson", "dumps"));
        }
        printReported(bench::sideBySide("Write, project form", n, contenders), writerIndex, "JSONValue::write");
    }

    // Writing, compact.
    if (runs("compact")) {
        std::vector<bench::Contender> contenders;
#if VANTORA_BENCH_SIMDJSON
        auto parser = std::make_shared<simdjson::dom::parser>();
        // The element only points into the parser's document. The contender captures the element
        // alone, so the parser declared above must stay alive, and parse nothing else, until the
        // table has run.
        simdjson::dom::element element = parser->parse(compactText());
        contenders.push_back({"simdjson to_string (minify a DOM)", [element] {
                                  std::string out = simdjson::to_string(element);
                                  benchmark::DoNotOptimize(out.data());
                              }});
#endif
        contenders.push_back({"JSONValue::write, compact", [&tree] {
                                  auto out = tree.write(JSONWriteOptions::compact());
                                  benchmark::DoNotOptimize(out->data());
                              }});
        bench::sideBySide("Write, compact", n, contenders);
    }

    // Reading the project form into a tree.
    if (runs("read")) {
        std::vector<bench::Contender> contenders;
#if VANTORA_BENCH_SIMDJSON
        auto parser = std::make_shared<simdjson::dom::parser>();
        // simdjson reads in wide blocks past the end of the input and needs spare bytes there.
        // This copy provides them once, outside the timing.
        auto padded = std::make_shared<simdjson::padded_string>(text);
        (void)parser->parse(*padded);  // its buffers sized once, as a reused parser has them
        contenders.push_back({"simdjson dom::parser::parse", [parser, padded] {
                                  simdjson::dom::element element;
                                  // Stops the program on a failed parse, because giving up early
                                  // would otherwise be recorded as a very fast read.
                                  if (parser->parse(*padded).get(element)) std::abort();
                                  benchmark::DoNotOptimize(element);
                              }});
#endif
        contenders.push_back({"JSONValue::parse", [&text] {
                                  auto value = JSONValue::parse(text);
                                  if (!value.ok()) std::abort();
                                  benchmark::DoNotOptimize(value);
                              }});
        // The tree alone, with each string scan this processor has (the widest is the default).
        for (const QuickScanWidth width : quickScanWidths()) {
            // Indexed by the numeric value of QuickScanWidth, so the order here must follow that
            // enum, and a new width needs a name added at its place.
            static const char* const names[] = {"widest", "portable (SSE2)", "AVX2", "AVX-512"};
            contenders.push_back({std::string("  quick reader alone, ") + names[static_cast<int>(width)] + " scan",
                                  [&text, width] {
                                      auto value = readJSONQuickly(text, 512, width);
                                      if (!value) std::abort();
                                      benchmark::DoNotOptimize(value);
                                  }});
        }
        // Varies with the number of scan widths and with simdjson's presence, so it is taken from
        // the list's length and not written as a constant.
        const std::size_t decodeIndex = contenders.size();
        contenders.push_back({"DocumentPayload::decode (parse + records)", [&text] {
                                  auto value = DocumentPayload::decode(text);
                                  if (!value.ok()) std::abort();
                                  benchmark::DoNotOptimize(value);
                              }});
#if VANTORA_BENCH_RAPIDJSON
        contenders.push_back({"rapidjson Document::Parse", [&text] {
                                  // A new document every round includes allocating and freeing its
                                  // memory, unlike the simdjson contender, which reuses one
                                  // parser.
                                  rapidjson::Document document;
                                  document.Parse(text.data(), text.size());
                                  if (document.HasParseError()) std::abort();
                                  benchmark::DoNotOptimize(document);
                              }});
#endif
        if (python) {
            contenders.push_back(pythonContender("orjson", "loads"));
            contenders.push_back(pythonContender("json", "loads"));
            contenders.push_back(pythonContender("ujson", "loads"));
            contenders.push_back(pythonContender("rapidjson", "loads"));
        }
        // Printed on both sides of the table, so a load that changed while it ran can be seen.
        printLoadAverage();
        printReported(bench::sideBySide("Read, project form", n, contenders), decodeIndex, "DocumentPayload::decode");
        printLoadAverage();
    }

    // How the writer's cost grows with size.
    if (runs("write-size")) {
        std::vector<bench::Contender> contenders;
        std::vector<std::shared_ptr<JSONValue>> trees;
        for (double share : {0.1, 0.25, 1.0}) {
            // The full size reuses the tree built above; the smaller shares get payloads of their
            // own, with 100 and 250 frames. The shared pointer keeps each tree alive in its
            // contender after the loop moves on.
            auto part = std::make_shared<JSONValue>(share == 1.0 ? tree : makePayload(share).jsonValue());
            // An untimed write whose only use is to label the row with its output size, in units
            // of 1,000 bytes rounded down.
            const std::size_t bytes = part->write(JSONWriteOptions::projectFile())->size();
            contenders.push_back({"write " + std::to_string(bytes / 1000) + " kB", [part] {
                                      auto out = part->write(JSONWriteOptions::projectFile());
                                      benchmark::DoNotOptimize(out->data());
                                  }});
        }
        bench::sideBySide("Growth with size (project form)", n, contenders);
    }

    // How the reader's cost grows with size: the full typed decode at a tenth, a quarter and all
    // of the payload, each against simdjson's DOM parse of the same text.
    if (runs("read-size")) {
        std::vector<bench::Contender> contenders;
        for (double share : {0.1, 0.25, 1.0}) {
            // Owned by the contender, since the decode reads this text long after the loop
            // iteration that made it has ended.
            auto part = std::make_shared<std::string>(share == 1.0 ? text : *makePayload(share).encode());
            const std::string size = std::to_string(part->size() / 1000) + " kB";
#if VANTORA_BENCH_SIMDJSON
            auto parser = std::make_shared<simdjson::dom::parser>();
            auto padded = std::make_shared<simdjson::padded_string>(*part);
            (void)parser->parse(*padded);
            contenders.push_back({"simdjson parse " + size, [parser, padded] {
                                      simdjson::dom::element element;
                                      if (parser->parse(*padded).get(element)) std::abort();
                                      benchmark::DoNotOptimize(element);
                                  }});
#endif
#if VANTORA_BENCH_SIMDJSON
            // The simdjson entry just added for this size: 0, 2 and 4 over the three passes. Each
            // decode is thus compared with a parse of the same text and not with the smallest one.
            const std::size_t against = contenders.size() - 1;
#else
            // With no simdjson rows, the decodes are all compared with the first of them, the
            // tenth-size one.
            const std::size_t against = 0;
#endif
            contenders.push_back({"DocumentPayload::decode " + size, [part] {
                                      auto value = DocumentPayload::decode(*part);
                                      if (!value.ok()) std::abort();
                                      benchmark::DoNotOptimize(value);
                                  }, {}, against});
        }
        printLoadAverage();
        bench::sideBySide("Reading: growth with size (project form; ratios to simdjson at the same size)", n, contenders);
        printLoadAverage();
    }

    // The single-file form to a file (temporary file, fsync, rename): built in memory first,
    // or streamed; the floor writes the finished text the same way.
    if (runs("file")) {
        // The contenders below capture this path by reference and replace the same file in turn,
        // so it is removed only after the whole table has finished.
        const std::filesystem::path target = std::filesystem::temp_directory_path() / "vantora-bench-model-out.json";
        std::vector<bench::Contender> contenders;
        contenders.push_back({"floor: write the finished text (write, fsync, rename)",
                              [&] { writeFileAtomically(target, text, 0644); }});
        contenders.push_back({"encode in memory, then write it so",
                              [&] { writeFileAtomically(target, *DocumentPackage::encode(payload()), 0644); }});
        contenders.push_back({"DocumentPackage::writeSingleFile (streamed)",
                              [&] { (void)DocumentPackage::writeSingleFile(payload(), target); }});
        bench::sideBySide("Single-file form to a file", n, contenders);
        std::filesystem::remove(target);
    }
    // Left until the end because the Python contenders of both the write and the read tables load
    // it.
    std::filesystem::remove(file);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so anything left over is a mistyped
    // option and ends the run before the payload is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Asking for the size also builds the payload and its text here, before the benchmarks start,
    // so none of them is charged for that work.
    std::printf("Payload: %d frames, %d comments, %zu bytes in project form\n", frameCount, commentCount,
                projectText().size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Setting this variable skips all the tables, including those for growth and file writing that
    // need no outside library.
    if (!std::getenv("VANTORA_BENCH_NO_PEERS")) runSideBySide();
    return 0;
}
