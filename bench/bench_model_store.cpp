// Workspace store operations on a large project: 1,000 frames, 5,000 comments and ~200 MB of
// image data. Moving one frame must cost the same with or without the images.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "model/DocumentPayload.hpp"
#include "model/StrictBase64.hpp"
#include "model/WorkspaceStore.hpp"

using namespace vantora;

namespace {

constexpr int frameCount = 1000;
constexpr int commentCount = 5000;
constexpr int imageFrames = 150;                     // 150 × ~1 MB
constexpr int screenshotComments = 500;              // 500 × ~100 KB
// Sizes are before encoding, hence the 3/4: 768,000 raw bytes become 1,024,000 characters, and 150
// of them make about 154 MB. The screenshots add roughly 51 MB.
constexpr std::size_t frameImageBytes = 1000 * 1024 * 3 / 4;
constexpr std::size_t screenshotBytes = 100 * 1024 * 3 / 4;

std::string dataURL(std::mt19937_64& random, std::size_t bytes) {
    std::string raw(bytes, '\0');
    for (char& c : raw) c = static_cast<char>(random());
    return "data:image/png;base64," + StrictBase64::encode(raw);
}

// Both variants hold the same frames and comments under the same ids and differ only in image
// data, so one benchmark can run on either. Images sit on the lowest indexes: frames 0 to 149 and
// comments 0 to 499.
std::unique_ptr<WorkspaceStore> makeStore(bool withImages) {
    std::mt19937_64 random(7);
    auto store = std::make_unique<WorkspaceStore>();
    for (int i = 0; i < frameCount; ++i) {
        FrameModel frame{.id = "frame-" + std::to_string(i), .url = "https://example.test/" + std::to_string(i),
                         .label = "Page", .x = i * 10.0, .y = 0, .w = 1280, .h = 800, .num = i + 1};
        if (withImages && i < imageFrames) {
            frame.isImage = true;
            frame.extras["imgUrl"] = JSONValue(dataURL(random, frameImageBytes));
        }
        store->createFrame(frame);
    }
    for (int i = 0; i < commentCount; ++i) {
        AnnotationModel comment{.id = "comment-" + std::to_string(i), .num = i + 1,
                                .frameId = "frame-" + std::to_string(i % frameCount), .comment = "Check this"};
        if (withImages && i < screenshotComments) {
            comment.extras["element"] = JSONValue::object({{"selector", "h1"}, {"screenshot", dataURL(random, screenshotBytes)}});
        }
        store->createAnnotation(comment);
    }
    return store;
}

// Each store is built on first request and then shared by every benchmark that asks for it, so
// moves and toggles made by one remain for the next. Call it before the timed loop, or the build
// is timed too.
WorkspaceStore& storeWith(bool images) {
    static std::unique_ptr<WorkspaceStore> withImages, without;
    auto& slot = images ? withImages : without;
    if (!slot) slot = makeStore(images);
    return *slot;
}

void BM_MoveOneFrame(benchmark::State& state) {
    WorkspaceStore& store = storeWith(state.range(0) != 0);
    // Kept in a local so the subscription lasts for the whole loop.
    auto subscription = store.observe([] {});
    double x = 0;
    // x grows on every pass, so each move asks for a new position instead of repeating the last
    // one.
    for (auto _ : state) store.moveFrame("frame-500", {x += 1, 5});
}
BENCHMARK(BM_MoveOneFrame)->Arg(0)->Arg(1)->ArgName("images")->Unit(benchmark::kMicrosecond);

void BM_MoveHundredFrames(benchmark::State& state) {
    WorkspaceStore& store = storeWith(true);
    double x = 0;
    for (auto _ : state) {
        x += 1;
        // Touches frame-0, frame-10 and so on to frame-990; the 15 below frame-150 carry images.
        // The reported time is for all hundred moves, including building their ids.
        for (int i = 0; i < 100; ++i) store.moveFrame("frame-" + std::to_string(i * 10), {x, static_cast<double>(i)});
    }
}
BENCHMARK(BM_MoveHundredFrames)->Unit(benchmark::kMicrosecond);

void BM_ToggleComment(benchmark::State& state) {
    WorkspaceStore& store = storeWith(true);
    // Successive passes resolve and reopen the same comment, which has no screenshot of its own.
    for (auto _ : state) store.toggleAnnotationResolved("comment-2500");
}
BENCHMARK(BM_ToggleComment)->Unit(benchmark::kMicrosecond);

void BM_SerializeStore(benchmark::State& state) {
    WorkspaceStore& store = storeWith(true);
    for (auto _ : state) {
        DocumentPayload payload = store.serialize();
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_SerializeStore)->Unit(benchmark::kMillisecond);

// Adds encoding to what BM_SerializeStore measures, so the difference between the two is roughly
// the cost of producing the text.
void BM_SerializeAndEncodeStore(benchmark::State& state) {
    WorkspaceStore& store = storeWith(true);
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = store.serialize().encode(JSONWriteOptions::projectFile());
        size = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SerializeAndEncodeStore)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
