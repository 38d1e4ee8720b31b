// Image optimizer on camera-sized photos and a long phone screenshot, with ImageMagick's
// `convert -resize` on the same files and the same target sizes as the reference. The pictures
// are generated into a temporary folder at start; the ratios are printed at the end.

#include "sources/ImageDecoder.hpp"
#include "sources/ImageOptimizer.hpp"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vantora::ImageOptimizer;
using vantora::PixbufPtr;

// The path is absolute, so the reference run does not depend on PATH.
constexpr const char* imageMagick = "/usr/bin/convert";

// One input in two forms with the same content: the optimizer is timed on `bytes` in memory, the
// reference command reads `file` from disk. The last three fields are filled in by makePictures
// and tell the reference what to produce.
struct Picture {
    std::string name;
    std::string mime;
    std::filesystem::path file;
    std::string bytes;
    std::string outputExtension;  // of the reference run: the optimizer's own choice
    int targetWidth = 0, targetHeight = 0;
};

// Linear congruential step, modulo 2^32 through unsigned wraparound. The top byte is returned
// because the low bits of such a generator repeat after short periods. The caller holds the state,
// so its seed fixes the whole sequence.
std::uint8_t noise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
}

// A camera-like picture: smooth light falling across the frame, a few soft shapes and a
// little sensor noise.
PixbufPtr photo(int width, int height) {
    PixbufPtr p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height));
    guchar* pixels = gdk_pixbuf_get_pixels(p.get());
    // Rows may be padded beyond width * 3 bytes, so each row has to be located through the stride.
    const int stride = gdk_pixbuf_get_rowstride(p.get());
    // The fixed seed gives the same pixels on every run, which keeps sizes and times comparable
    // between runs.
    std::uint32_t state = 42;
    for (int y = 0; y < height; ++y) {
        guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double dx = u - 0.6, dy = v - 0.4;
            // Radius 0.2 in relative coordinates (0.2 * 0.2 = 0.04). At 4000 x 3000 that is an
            // ellipse around pixel (2400, 1200), 800 pixels to each side and 600 up and down.
            const double shape = (dx * dx + dy * dy) < 0.04 ? 60 : 0;
            // The remainder is 0 to 8, so n runs from -4 to 4. All three channels share it, so the
            // noise changes brightness rather than hue.
            const int n = noise(state) % 9 - 4;
            // At the ellipse's centre (u 0.6, v 0.4), before noise: red 90 + 72 + 60 = 222, green
            // 70 + 40 + 30 = 140, blue 125.6 cut to 125.
            row[x * 3 + 0] = static_cast<guchar>(std::clamp(int(90 + 120 * u + shape) + n, 0, 255));
            row[x * 3 + 1] = static_cast<guchar>(std::clamp(int(70 + 100 * v + shape / 2) + n, 0, 255));
            row[x * 3 + 2] = static_cast<guchar>(std::clamp(int(140 - 60 * u * v) + n, 0, 255));
        }
    }
    return p;
}

// A long phone screenshot: white page, grey lines of "text", coloured cards every few hundred
// pixels, a dark bar at the top.
PixbufPtr screenshot(int width, int height) {
    PixbufPtr p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height));
    guchar* pixels = gdk_pixbuf_get_pixels(p.get());
    const int stride = gdk_pixbuf_get_rowstride(p.get());
    for (int y = 0; y < height; ++y) {
        guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        // The page repeats every 360 rows: a card in rows 0 to 199, text between 220 and 339,
        // white elsewhere. The dark bar is tested first, so it covers the top 140 rows of the
        // first card.
        const int band = y % 360;
        for (int x = 0; x < width; ++x) {
            guchar r = 255, g = 255, b = 255;
            if (y < 140) {
                r = g = b = 28;
            } else if (band < 200 && x > 48 && x < width - 48) {
                // The card's index y / 360 picks the colour: red cycles through five steps, blue
                // through three, so a pair recurs after 15 cards. Row 2600 is in card 7: red 230 -
                // 2 * 20 = 190, blue 250 - 1 * 30 = 220.
                r = static_cast<guchar>(230 - (y / 360 % 5) * 20), g = 238, b = static_cast<guchar>(250 - (y / 360 % 3) * 30);
            } else if (band >= 220 && band < 340 && (band % 30) < 18 && x > 48 && x < 48 + ((y * 7919 + x / 23 * 131) % (width - 96))) {
                // Cells 9 pixels wide and 4 high, every fifth one left white. The gap moves one
                // cell left with each cell row down, which gives the text line fine detail.
                const bool glyph = ((x / 9 + y / 4) % 5) != 0;
                r = g = b = glyph ? 60 : 255;
            }
            row[x * 3 + 0] = r;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = b;
        }
    }
    return p;
}

// Returns the encoded file, or an empty string if encoding fails. Only JPEG gets a quality option;
// the option list must end in a null pointer.
std::string encode(const PixbufPtr& p, const char* type) {
    gchar* buffer = nullptr;
    gsize length = 0;
    const gboolean ok = std::string(type) == "jpeg"
        ? gdk_pixbuf_save_to_buffer(p.get(), &buffer, &length, type, nullptr, "quality", "92", nullptr)
        : gdk_pixbuf_save_to_buffer(p.get(), &buffer, &length, type, nullptr, nullptr);
    // The length is passed explicitly because encoded images contain zero bytes.
    std::string out = ok ? std::string(buffer, length) : std::string();
    g_free(buffer);
    return out;
}

// g_mkdtemp_full replaces the X characters inside `tmpl` itself, so the string returned at the end
// is the real folder name. Each run gets its own folder; failure ends the program.
std::filesystem::path makeFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantora-bench-XXXXXX").string();
    if (!g_mkdtemp_full(tmpl.data(), 0700)) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        std::exit(1);
    }
    return tmpl;
}

// Runs the optimizer once per picture, untimed, because the reference command needs the resulting
// size and format before it can be built.
std::vector<Picture> makePictures(const std::filesystem::path& folder) {
    const auto big = photo(4000, 3000);
    const auto tall = screenshot(1170, 9000);
    std::vector<Picture> pictures = {
        {"photo_4000x3000.jpg", "image/jpeg", {}, encode(big, "jpeg")},
        {"photo_4000x3000.png", "image/png", {}, encode(big, "png")},
        {"screenshot_1170x9000.png", "image/png", {}, encode(tall, "png")},
    };
    for (auto& picture : pictures) {
        picture.file = folder / picture.name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // `convert` reads it.
        std::ofstream(picture.file, std::ios::binary) << picture.bytes;
        // The reference writes what the optimizer chose, at the size it chose.
        const auto result = ImageOptimizer::optimize(picture.bytes, picture.mime, ImageOptimizer::Use::frameImage);
        if (result) {
            picture.outputExtension = result->mime == "image/jpeg" ? "jpg" : "png";
            picture.targetWidth = result->pixelWidth;
            picture.targetHeight = result->pixelHeight;
        } else {
            // Kept as it is: the reference re-encodes it at its own size in its own format.
            const auto info = vantora::ImageDecoder::decode(picture.bytes, [](vantora::PixelSize s) {
                return std::optional<vantora::PixelSize>(s);
            });
            picture.outputExtension = picture.mime == "image/jpeg" ? "jpg" : "png";
            picture.targetWidth = info.shownSize.width;
            picture.targetHeight = info.shownSize.height;
        }
        std::printf("%-26s %8zu bytes -> %s %d x %d (%s)\n", picture.name.c_str(), picture.bytes.size(),
                    result ? result->mime.c_str() : "kept", picture.targetWidth, picture.targetHeight,
                    result ? (std::to_string(result->data.size()) + " bytes").c_str() : "no result");
    }
    return pictures;
}

// Remembers each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Skips aggregate rows such as mean or median. With repetitions, the last one
            // overwrites the earlier times under the same name.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // "Optimize/photo.jpg/min_time:2.000/real_time" is kept as "Optimize/photo.jpg".
                std::string name = run.benchmark_name();
                if (const auto cut = name.find("/min_time"); cut != std::string::npos) name.resize(cut);
                // The adjusted time is in the run's own unit and the multiplier is units per
                // second: 250 ms / 1000 = 0.25 s.
                seconds[name] = run.GetAdjustedRealTime() /
                                                benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path folder = makeFolder();
    // The optimizer benchmarks keep references into this vector, so it must stay alive and
    // unchanged until they have run.
    const std::vector<Picture> pictures = makePictures(folder);

    for (const auto& picture : pictures) {
        // Registration only stores the lambda; it runs later, in RunSpecifiedBenchmarks. Wall time
        // is used on both sides because the reference works in a child process, whose CPU time is
        // not charged to this one.
        benchmark::RegisterBenchmark(("Optimize/" + picture.name).c_str(), [&picture](benchmark::State& state) {
            std::size_t out = 0;
            for (auto _ : state) {
                auto result = ImageOptimizer::optimize(picture.bytes, picture.mime, ImageOptimizer::Use::frameImage);
                // A picture the optimizer leaves alone counts with its input size.
                out = result ? result->data.size() : picture.bytes.size();
                benchmark::DoNotOptimize(result);
            }
            state.counters["out_bytes"] = static_cast<double>(out);
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

        const std::filesystem::path output = folder / ("reference_" + picture.name + "." + picture.outputExtension);
        std::ostringstream command;
        // The "!" forces the exact size; without it `convert` would fit the picture inside the box
        // and keep its proportions. The output extension selects the format. The measured time
        // includes starting the shell and `convert` as well as reading and writing files.
        command << imageMagick << " '" << picture.file.string() << "' -resize " << picture.targetWidth << "x"
                << picture.targetHeight << "! -quality 90 '" << output.string() << "'";
        // The command and output path are copied into the lambda because both locals are gone by
        // the time it runs.
        benchmark::RegisterBenchmark(("ImageMagickResize/" + picture.name).c_str(),
                                     [cmd = command.str(), output](benchmark::State& state) {
            for (auto _ : state) {
                if (std::system(cmd.c_str()) != 0) {
                    // SkipWithError does not leave the loop by itself, hence the break.
                    state.SkipWithError("convert failed");
                    break;
                }
            }
            std::error_code ec;
            state.counters["out_bytes"] = static_cast<double>(std::filesystem::file_size(output, ec));
        })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nImageMagick time / optimizer time (above 1: the optimizer is faster)\n");
    for (const auto& picture : pictures) {
        const auto ours = reporter.seconds.find("Optimize/" + picture.name);
        const auto theirs = reporter.seconds.find("ImageMagickResize/" + picture.name);
        // Either entry can be missing, for example when a benchmark filter on the command line
        // left it out; that picture then gets no ratio line.
        if (ours != reporter.seconds.end() && theirs != reporter.seconds.end() && ours->second > 0) {
            std::printf("  %-26s %6.1f ms vs %6.1f ms  ratio %.2f\n", picture.name.c_str(), ours->second * 1e3,
                        theirs->second * 1e3, theirs->second / ours->second);
        }
    }
    benchmark::Shutdown();
    std::error_code ec;
    // Removes inputs and reference outputs together. The error code overload keeps a failed
    // cleanup from throwing after the results are printed.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
