/*
 * Converts the image data URLs stored in frames into PNG data URLs of limited size for the agent.
 * make copies what it needs from the frames and runs redraw for each on a worker; redraw decodes
 * the picture, scales it down with cairo and encodes it again. The first picture that fails throws
 * an error naming its frame's label and ends the whole batch, so the caller gets all screenshots
 * or none.
 */
#include "review/CodexCommentImages.hpp"

#include "agents/AgentJobs.hpp"
#include "model/AgentProvider.hpp"
#include "model/JSONValue.hpp"
#include "model/StrictBase64.hpp"
#include "platform/ui/PNGEncoding.hpp"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantora::CodexCommentImages {

namespace {

const std::string openQuote = "\u201C";
const std::string closeQuote = "\u201D";

struct PixbufDeleter {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

// Returns null for bytes that gdk-pixbuf cannot decode. The format is detected from the bytes
// themselves, not from the type named in the URL.
std::unique_ptr<GdkPixbuf, PixbufDeleter> decode(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // Closing finishes the decoding, so the pixbuf is fetched only after it succeeds. A failed
    // write skips this close, and the later one covers that case, because a loader has to be
    // closed before its last reference goes.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (error) g_error_free(error);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns. Without a reference of our own, releasing the loader
    // would free the picture.
    if (pixbuf) g_object_ref(pixbuf);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unique_ptr<GdkPixbuf, PixbufDeleter>(pixbuf);
}

} // namespace

std::string redraw(const std::string& label, const JSONValue* imageURL, const std::string& agentName, std::size_t maxLength) {
    const OrvexFailure unreadable("Could not read screenshot " + openQuote + label + closeQuote +
                                ". Reimport the image and try again.");
    // A missing value and one that is not a string both end as null here and give the same
    // unreadable error.
    const std::string* text = imageURL ? imageURL->asString() : nullptr;
    if (!text || text->rfind("data:image/", 0) != 0) throw unreadable;
    const auto comma = text->find(',');
    if (comma == std::string::npos) throw unreadable;
    auto bytes = StrictBase64::decode(std::string_view(*text).substr(comma + 1));
    if (!bytes) throw unreadable;
    auto pixbuf = decode(*bytes);
    if (!pixbuf) throw unreadable;
    const int width = gdk_pixbuf_get_width(pixbuf.get());
    const int height = gdk_pixbuf_get_height(pixbuf.get());
    if (width <= 0 || height <= 0) throw unreadable;

    // Capped at 1, so small pictures are not enlarged. A picture twice maxSide wide and one pixel
    // high gets the factor 0.5; its height truncates to 0 and is raised to 1, since an empty
    // bitmap could not hold it.
    const double factor = std::min(1.0, static_cast<double>(maxSide) / std::max(width, height));
    const int targetWidth = std::max(1, static_cast<int>(width * factor));
    const int targetHeight = std::max(1, static_cast<int>(height * factor));

    const OrvexFailure unprepared("Could not prepare screenshot " + openQuote + label + closeQuote + ".");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, targetWidth, targetHeight);
    // cairo returns an object even on failure, so success has to be read from its status, and the
    // failed object must still be destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw unprepared;
    }
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        throw unprepared;
    }
    // The whole picture into the whole bitmap, replacing what is there.
    cairo_scale(cr, static_cast<double>(targetWidth) / width, static_cast<double>(targetHeight) / height);
    gdk_cairo_set_source_pixbuf(cr, pixbuf.get(), 0, 0);
    // The filter belongs to the source pattern, so it has to be set after the pixbuf becomes the
    // source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    pixbuf.reset();

    const auto png = encodePNG(surface);
    // Destroyed before the result is checked, so the throw below does not leak it.
    cairo_surface_destroy(surface);
    if (!png) throw OrvexFailure("Could not encode screenshot " + openQuote + label + closeQuote + ".");

    auto url = StrictBase64::encode(*png, "data:image/png;base64,");
    // Measures the whole URL, not the picture: base64 turns 3 bytes into 4 characters, so a PNG of
    // 300,000 bytes takes 400,000 characters plus 22 for the prefix.
    if (url.size() > maxLength) {
        throw OrvexFailure("Screenshot " + openQuote + label + closeQuote + " is too large for " + agentName + ".");
    }
    return url;
}

Task<std::map<std::string, std::string>> make(const std::vector<FrameModel>& frames) {
    const std::string agentName = AgentProvider::current().name();
    // The message spells out the limit as a number, so it has to be changed together with
    // maxFrames.
    if (frames.size() > maxFrames) {
        throw OrvexFailure("Fix with " + agentName +
                         " can inspect up to 5 screenshot frames at once. Resolve or export the other comments first.");
    }
    // What the worker needs, copied here: records are read on the main thread only.
    struct Job {
        std::string id;
        std::string label;
        std::optional<JSONValue> image;
    };
    auto jobs = std::make_shared<std::vector<Job>>();
    for (const auto& frame : frames) {
        auto found = frame.extras.find("imgUrl");
        // A frame without "imgUrl" still gets a job, so redraw reports it by label instead of the
        // frame silently going missing.
        jobs->push_back({frame.id, frame.label, found == frame.extras.end() ? std::nullopt : std::optional(found->second)});
    }
    auto work = runOnWorker([jobs, agentName] {
        std::map<std::string, std::string> out;
        for (const auto& job : *jobs) out[job.id] = redraw(job.label, job.image ? &*job.image : nullptr, agentName);
        return out;
    });
    auto result = co_await std::move(work);
    co_return result;
}

} // namespace vantora::CodexCommentImages
