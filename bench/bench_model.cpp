// Reading and writing a large project payload: 1,000 frames, 2,000 comments and 50 MB of inline
// image data URLs. After the benchmarks, the same payload file is handed to Python's json
// (bench/compare_model_json.py) for reference figures, unless VANTORA_BENCH_NO_PYTHON is set.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "model/AnnotationModel.hpp"
#include "model/DocumentPayload.hpp"
#include "model/FrameModel.hpp"
#include "model/StrictBase64.hpp"

using namespace vantora;

namespace {

constexpr int frameCount = 1000;
constexpr int commentCount = 2000;
constexpr int imageFrameCount = 100;            // 100 × 400 KB ≈ 40 MB
constexpr int screenshotCount = 200;            // 200 × 50 KB ≈ 10 MB
constexpr std::size_t frameImageBytes = 300 * 1024;   // base64 grows it to 400 KB
constexpr std::size_t screenshotBytes = 37 * 1024;

std::string dataURL(std::mt19937_64& random, std::size_t bytes) {
    std::string raw(bytes, '\0');
    for (char& c : raw) c = static_cast<char>(random());
    return "data:image/png;base64," + StrictBase64::encode(raw);
}

DocumentPayload makePayload() {
    std::mt19937_64 random(42);
    DocumentPayload payload;
    payload.name = "Benchmark project";
    for (int i = 0; i < frameCount; ++i) {
        FrameModel frame{.id = "frame-" + std::to_string(i), .url = "https://example.test/page/" + std::to_string(i),
                         .label = "Page " + std::to_string(i), .x = i * 1.5, .y = i * 0.25 - 40, .w = 1280, .h = 800,
                         .num = i + 1};
        frame.extras["webSourceID"] = JSONValue("source-1");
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
        AnnotationModel comment{.id = "comment-" + std::to_string(i), .num = i + 1,
                                .frameId = "frame-" + std::to_string(i % frameCount), .xPct = 12.5, .yPct = 33.3,
                                .color = "red", .comment = "Tighten the spacing under the héading — see “design”.",
                                .resolved = i % 3 == 0, .edits = {{"margin-top", "12px"}},
                                .frameUrl = "https://example.test/page/" + std::to_string(i % frameCount)};
        JSONValue element = JSONValue::object({{"selector", "main > h1.title"}, {"tagName", "H1"},
                                               {"area", JSONValue::object({{"x", 10}, {"y", 20}, {"width", 300}, {"height", 200}})}});
        if (i < screenshotCount) element.set("screenshot", dataURL(random, screenshotBytes));
        comment.extras["element"] = element;
        payload.annotations.push_back(comment.jsonValue());
    }
    for (int i = 0; i + 1 < frameCount; i += 2) {
        payload.links.push_back(JSONValue::object({{"id", "ln" + std::to_string(i)}, {"fromId", "frame-" + std::to_string(i)},
                                                   {"toId", "frame-" + std::to_string(i + 1)}, {"fromSide", "right"},
                                                   {"toSide", "left"}}));
    }
    payload.canvas = JSONValue::object({{"scale", 0.5}, {"px", 80}, {"py", 80}});
    payload.nextNum = frameCount + 1;
    payload.annNext = commentCount + 1;
    return payload;
}

const DocumentPayload& payload() {
    static const DocumentPayload instance = makePayload();
    return instance;
}

const std::string& projectText() {
    static const std::string text = payload().encode(JSONWriteOptions::projectFile()).value();
    return text;
}

const std::string& compactText() {
    static const std::string text = payload().encode(JSONWriteOptions::compact()).value();
    return text;
}

void BM_ReadPayload_ProjectForm(benchmark::State& state) {
    const std::string& text = projectText();
    for (auto _ : state) {
        auto read = DocumentPayload::decode(text);
        if (!read.ok()) state.SkipWithError(read.error().description.c_str());
        benchmark::DoNotOptimize(read);
    }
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

void BM_WritePayload_ProjectForm(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = payload().encode(JSONWriteOptions::projectFile());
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

void BM_CopyPayload(benchmark::State& state) {
    for (auto _ : state) {
        DocumentPayload copy = payload();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyPayload)->Unit(benchmark::kMicrosecond);

void BM_ReadTypedRecords(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t count = 0;
        for (const JSONValue& value : payload().frames) count += FrameModel::fromJSON(value).has_value();
        for (const JSONValue& value : payload().annotations) count += AnnotationModel::fromJSON(value).has_value();
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_ReadTypedRecords)->Unit(benchmark::kMicrosecond);

void runPythonReference() {
    if (std::getenv("VANTORA_BENCH_NO_PYTHON")) return;
    const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "compare_model_json.py";
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "vantora-bench-model-payload.json";
    {
        std::ofstream out(file, std::ios::binary);
        out << projectText();
    }
    std::printf("\nPython reference on the same payload (%zu bytes, project form) %s:\n", projectText().size(),
                file.c_str());
    std::fflush(stdout);
    const std::string command = "python3 '" + script.string() + "' '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) std::printf("(python3 reference could not run)\n");
    std::filesystem::remove(file);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("Payload: %d frames, %d comments, %zu bytes in project form\n", frameCount, commentCount,
                projectText().size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runPythonReference();
    return 0;
}
