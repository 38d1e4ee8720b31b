// Batch refresh of device screenshots: what the commit of a batch costs beyond writing the
// pictures into the store.
//
// For N = 1, 5 and 20 image frames and pictures of about 1 MiB and 8 MiB (noise PNGs, which do
// not compress), one batch run with a capture function that hands back ready pictures at once
// (so only the batch itself is timed: request check, guard before each capture, the commit
// check, the guard again, one undo group, the store writes under one observer hold), against
// the floor: the same N store writes made directly (each picture's data URL, then
// updateFrameImage), which any commit must pay. Every round starts from a fresh document
// (untimed), after the documents of earlier rounds were released. The store has one observer, standing in for the canvas; its calls are counted.
//
// Contenders run in interleaved rounds (bench/SideBySide.hpp): min and median, ratios against
// the floor. The machine is shared; the load average is printed with each table.
//
// Run: build/bench/bench_capture_batch [rounds]

#include "SideBySide.hpp"
#include "devices/SimulatorCaptureBatch.hpp"
#include "model/VantoraDocument.hpp"
#include "support/TestSupport.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
    for (const int side : {600, 1600}) {
        const SimulatorCapturedImage picture = SimulatorCapturedImage::make(noisePNG(side));
        for (const int count : {1, 5, 20}) {
            Fixture floor;
            Fixture batch;
            int floorCalls = 0;
            int batchCalls = 0;
            auto capture = [&picture](SimulatorCaptureRecipe, SimulatorCapture::Progress) -> Task<SimulatorCapturedImage> {
                co_return picture;
            };
            // Before each run both documents go (with the pictures of the runs before), then the
            // one about to run is made anew: every run finds the allocator in the same state.
            // Kept alive across the other contender's run, the pictures of one document left the
            // other to fault in fresh pages, and whichever ran second seemed 6-40x slower.
            const auto fresh = [&](Fixture& fixture) {
                floor.observer.reset();
                batch.observer.reset();
                floor.document.reset();
                batch.document.reset();
                makeDocument(fixture, count);
            };
            const std::string title = "commit of " + std::to_string(count) + " frames, pictures of " +
                                      std::to_string(picture.data().size() / 1024) + " KiB";
            printLoad();
            vantora::bench::sideBySide(
                title, rounds,
                {{"floor: data URL + updateFrameImage per frame",
                  [&] {
                      for (const auto& frame : floor.frames) {
                          floor.document->workspace().updateFrameImage(
                              frame.id, picture.dataURL(), Size{double(picture.width()), double(picture.height())},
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
            std::printf("  observer calls per commit: floor %d, batch %d\n", floorCalls, batchCalls);
        }
    }
    return 0;
}
