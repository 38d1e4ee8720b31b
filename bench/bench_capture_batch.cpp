// Batch refresh of device screenshots: what the commit of a batch costs beyond writing the
// pictures into the store.
//
// For N = 1, 5 and 20 image frames and pictures of about 1 MiB and 8 MiB (noise PNGs, which do
// not compress), one batch run with a capture function that hands back ready pictures at once
// (so only the batch itself is timed: request check, guard before each capture, the commit
// check, the guard again, one undo group, the store writes under one observer hold), against
// the floor, what any commit must pay: each picture's data URL written into fresh memory
// (malloc, never cleared, kept as the store keeps its text; the finished text copied, the
// least any encoder writing it can cost) and the N store writes (updateFrameImage, handed a
// string of that text made before the run). Beside them, against the same floor: a plain
// table encoder (three bytes to four characters from a 64-entry table) into fresh memory with
// the same store writes, and the app's own data URL followed by the store write. Every round
// starts from a fresh document (untimed), after the documents of earlier rounds were released.
// The store has one observer, standing in for the canvas; its calls are counted.
//
// Contenders run in interleaved rounds (bench/SideBySide.hpp): min and median, ratios against
// the floor. The machine is shared; the load average is printed with each table.
//
// Run: build/bench/bench_capture_batch [rounds]

#include "SideBySide.hpp"
#include "devices/SimulatorCaptureBatch.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"
#include "support/TestSupport.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

using namespace vantora;

namespace {

void printLoad() {
    std::ifstream load("/proc/loadavg");
    std::string text;
    std::getline(load, text);
    std::printf("load average: %s (%ld cores online)\n", text.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
}

// A PNG of random pixels, side × side.
std::string noisePNG(int side) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
    std::mt19937 random(side);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(random());
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", "1", nullptr);
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

struct Fixture {
    std::shared_ptr<VantoraDocument> document;
    std::vector<FrameModel> frames;
    WorkspaceStore::Subscription observer;
    int notifications = 0;
};

void makeDocument(Fixture& fixture, int count) {
    fixture.observer.reset();
    fixture.document = std::make_shared<VantoraDocument>();
    fixture.frames.clear();
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    recipe.deviceName = "iPhone 15";
    for (int i = 0; i < count; ++i) {
        FrameModel frame;
        frame.id = "shot-" + std::to_string(i);
        frame.label = "Screen " + std::to_string(i);
        frame.isImage = true;
        frame.url = "image://" + frame.id;
        frame.x = 420.0 * i;
        frame.w = 390;
        frame.h = 844;
        frame.extras["imgUrl"] = JSONValue("data:image/png;base64,AAAA");
        frame.extras["simulatorCapture"] = *recipe.jsonValue();
        fixture.document->workspace().createFrame(frame);
        fixture.frames.push_back(*fixture.document->workspace().frame(frame.id));
    }
    fixture.observer = fixture.document->workspace().observe([&fixture] { ++fixture.notifications; });
    fixture.notifications = 0;
}

// The data URL of `bytes` made the plain way, into memory it allocates: one malloc of the final
// size (never cleared), the prefix, then four characters for every three bytes from a 64-entry
// table.
using PlainText = std::unique_ptr<char, decltype(&std::free)>;
PlainText plainDataURL(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr std::string_view prefix = "data:image/png;base64,";
    const std::size_t length = prefix.size() + (bytes.size() + 2) / 3 * 4;
    PlainText memory(static_cast<char*>(std::malloc(length)), &std::free);
    char* out = memory.get();
    std::memcpy(out, prefix.data(), prefix.size());
    out += prefix.size();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, out += 4) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[0] = alphabet[n >> 18];
        out[1] = alphabet[(n >> 12) & 63];
        out[2] = alphabet[(n >> 6) & 63];
        out[3] = alphabet[n & 63];
    }
    if (const std::size_t rest = bytes.size() - i) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        out[0] = alphabet[n >> 18];
        out[1] = alphabet[(n >> 12) & 63];
        out[2] = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out[3] = '=';
    }
    return memory;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    for (const int side : {600, 1600}) {
        const SimulatorCapturedImage picture = SimulatorCapturedImage::make(noisePNG(side));
        const Size pixelSize{double(picture.width()), double(picture.height())};
        for (const int count : {1, 5, 20}) {
            Fixture copied;
            Fixture plain;
            Fixture floor;
            Fixture batch;
            int copiedCalls = 0;
            int plainCalls = 0;
            int floorCalls = 0;
            int batchCalls = 0;
            // The texts of the floor and of the plain encoder: made in the run (kept, as the
            // store keeps its own), and the store's strings of the same text made before the
            // run (untimed), handed over whole.
            const std::string finished = picture.dataURL();
            std::vector<PlainText> madeTexts;
            std::vector<std::string> storeTexts;
            auto capture = [&picture](SimulatorCaptureRecipe, SimulatorCapture::Progress) -> Task<SimulatorCapturedImage> {
                co_return picture;
            };
            // Before each run every document goes (with the pictures of the runs before), then
            // the one about to run is made anew: every run finds the allocator in the same state.
            // Kept alive across the other contender's run, the pictures of one document left the
            // other to fault in fresh pages, and whichever ran second seemed 6-40x slower.
            const auto fresh = [&](Fixture& fixture) {
                for (Fixture* each : {&copied, &plain, &floor, &batch}) {
                    each->observer.reset();
                    each->document.reset();
                }
                madeTexts.clear();
                storeTexts.clear();
                makeDocument(fixture, count);
            };
            const auto freshWithTexts = [&](Fixture& fixture) {
                fresh(fixture);
                for (std::size_t k = 0; k < fixture.frames.size(); ++k) storeTexts.push_back(finished);
            };
            // Each frame's text made by `make` into fresh memory, then the store write.
            const auto storeWrites = [&](Fixture& fixture, int& calls, const std::function<PlainText()>& make) {
                for (std::size_t k = 0; k < fixture.frames.size(); ++k) {
                    madeTexts.push_back(make());
                    fixture.document->workspace().updateFrameImage(fixture.frames[k].id, std::move(storeTexts[k]),
                                                                   pixelSize, std::chrono::system_clock::now(),
                                                                   "Simulator");
                }
                calls = fixture.notifications;
            };
            const std::string title = "commit of " + std::to_string(count) + " frames, pictures of " +
                                      std::to_string(picture.data().size() / 1024) + " KiB";
            printLoad();
            vantora::bench::sideBySide(
                title, rounds,
                {{"floor: text copied to fresh memory + store writes",
                  [&] {
                      storeWrites(copied, copiedCalls, [&] {
                          PlainText memory(static_cast<char*>(std::malloc(finished.size())), &std::free);
                          std::memcpy(memory.get(), finished.data(), finished.size());
                          return memory;
                      });
                  },
                  [&] { freshWithTexts(copied); }},
                 {"plain table encode + store writes",
                  [&] { storeWrites(plain, plainCalls, [&] { return plainDataURL(picture.data()); }); },
                  [&] { freshWithTexts(plain); }},
                 {"data URL + updateFrameImage per frame",
                  [&] {
                      for (const auto& frame : floor.frames) {
                          floor.document->workspace().updateFrameImage(frame.id, picture.dataURL(), pixelSize,
                                                                       std::chrono::system_clock::now(), "Simulator");
                      }
                      floorCalls = floor.notifications;
                  },
                  [&] { fresh(floor); }},
                 {"SimulatorCaptureBatch::run (ready pictures)",
                  [&] {
                      bool done = false;
                      spawn(SimulatorCaptureBatch::run(batch.document, batch.frames, capture, {}, {}),
                            [&](std::optional<std::vector<SimulatorCaptureBatch::Result>> results, std::exception_ptr) {
                                done = results && std::all_of(results->begin(), results->end(),
                                                              [](const auto& r) { return r.updated; });
                            });
                      if (!done) test::reportFailure("the batch did not finish at once with every frame updated");
                      batchCalls = batch.notifications;
                  },
                  [&] { fresh(batch); }}});
            if (std::string(plainDataURL(picture.data()).get(), picture.dataURL().size()) != picture.dataURL())
                test::reportFailure("the plain encoder disagrees with the app's");
            std::printf("  observer calls per commit: floor %d, plain %d, data URL %d, batch %d\n", copiedCalls,
                        plainCalls, floorCalls, batchCalls);
        }
    }
    return 0;
}
