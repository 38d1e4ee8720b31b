/*
 * Builds model records in memory with just the fields a canvas test cares about. The frame,
 * comment and link builders feed payload(), which turns each record into its JSON form; a test
 * applies the result to a store, or writeProject() encodes it into a package on disk. The
 * functions share no state, and ids are taken as given, so a comment may name a frame that does
 * not exist.
 */
#pragma once
// Small records and projects for canvas and window tests.

#include "model/AnnotationModel.hpp"
#include "model/DocumentPackage.hpp"
#include "model/DocumentPayload.hpp"
#include "model/FrameModel.hpp"
#include "model/LinkModel.hpp"
#include "model/SectionModel.hpp"
#include "model/ViewportModel.hpp"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantora::test {

// A viewport at this scale and pan.
inline ViewportModel viewportAt(double scale, double panX, double panY) {
    ViewportModel viewport;
    viewport.scale = scale;
    viewport.panX = panX;
    viewport.panY = panY;
    return viewport;
}

inline FrameModel webFrame(std::string id, std::string url, double x = 0, double y = 0, double w = 1280, double h = 800) {
    FrameModel frame;
    frame.id = std::move(id);
    frame.url = std::move(url);
    // The label is copied from the frame's own id because the parameter has been moved from by
    // now. Tests rely on label and id being equal until a rename.
    frame.label = frame.id;
    frame.x = x;
    frame.y = y;
    frame.w = w;
    frame.h = h;
    return frame;
}

inline FrameModel imageFrame(std::string id, std::string dataURL, double x = 0, double y = 0, double w = 400, double h = 300) {
    FrameModel frame = webFrame(std::move(id), "image://picture", x, y, w, h);
    frame.isImage = true;
    // Without data the key is left out altogether, which gives an image frame that has no picture.
    if (!dataURL.empty()) frame.extras["imgUrl"] = JSONValue(std::move(dataURL));
    return frame;
}

// A tiny but real PNG (1 × 1, opaque), as a data address.
inline std::string pngDataURL() {
    return "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
}

// A data address of an n-byte payload (any bytes; for sizes, not for decoding as a picture).
inline std::string dataURLOfSize(std::size_t bytes, unsigned char seed) {
    // The size counts raw bytes; the address is about a third longer, as base64 writes 4
    // characters for every 3 bytes.
    std::string raw(bytes, static_cast<char>(seed));
    // Different seeds give different payloads of the same size. Seed 7 starts 7, 138, 13, the last
    // being 269 cut to its low 8 bits.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 131 + seed) & 0xff);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
    std::string url = "data:image/png;base64," + std::string(encoded);
    // GLib allocates the encoded text, so it is released with g_free once the string above holds
    // its copy.
    g_free(encoded);
    return url;
}

inline AnnotationModel comment(std::string id, std::string frameId, std::string text, const std::string& screenshot = {}) {
    AnnotationModel annotation;
    annotation.id = std::move(id);
    annotation.frameId = std::move(frameId);
    annotation.comment = std::move(text);
    // Without a screenshot the whole element entry is missing, its selector included.
    if (!screenshot.empty()) {
        annotation.extras["element"] = JSONValue::object({{"selector", "main > h1"}, {"screenshot", JSONValue(screenshot)}});
    }
    return annotation;
}

inline LinkModel link(std::string id, std::string from, std::string to) {
    LinkModel model;
    model.id = std::move(id);
    model.fromId = std::move(from);
    model.toId = std::move(to);
    return model;
}

inline DocumentPayload payload(const std::vector<FrameModel>& frames, const std::vector<AnnotationModel>& annotations = {},
                               const std::vector<LinkModel>& links = {}, std::string name = "Fixture",
                               const ViewportModel& viewport = {}) {
    DocumentPayload result;
    result.name = std::move(name);
    for (const auto& frame : frames) result.frames.push_back(frame.jsonValue());
    for (const auto& annotation : annotations) result.annotations.push_back(annotation.jsonValue());
    for (const auto& model : links) result.links.push_back(model.jsonValue());
    result.canvas = viewport.jsonValue();
    // One past the number of frames: two frames give 3.
    result.nextNum = static_cast<std::int64_t>(frames.size()) + 1;
    return result;
}

// Writes a project package (a folder with document.json) and returns its path.
inline std::filesystem::path writeProject(const std::filesystem::path& folder, const std::string& fileName,
                                          const DocumentPayload& content) {
    const auto package = folder / fileName;
    std::filesystem::create_directories(package);
    auto text = DocumentPackage::encode(content);
    // Content that fails to encode is written as an empty object, so the package still has its
    // document. The temporary stream closes at the end of the statement, before the path is
    // returned.
    std::ofstream(package / "document.json", std::ios::binary) << (text ? text.value() : std::string("{}"));
    return package;
}

} // namespace vantora::test
