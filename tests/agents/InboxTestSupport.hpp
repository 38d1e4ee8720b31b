/*
 * Builds the inputs of the inbox tests in layers, from raw picture bytes up to the text of a whole
 * request. Bytes from pictureBytes() become a data URL, which goes either into the frames of the
 * starting store or into a frame image request. The frames and comments fit together through fixed
 * ids, so a change to a frame id has to be made in both lists. Requests are first made as structs,
 * which a test can still alter, and requestText() then turns them into JSON.
 */
#pragma once
// Helpers of the request inbox tests: pictures, request texts and a store with one image frame,
// one live frame and three comments.

#include "agents/RequestInbox.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "model/StrictBase64.hpp"
#include "model/WorkspaceStore.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cctype>
#include <chrono>
#include <string>

namespace vantora::test {

// A real PNG or JPEG of the given size in one colour.
inline std::string pictureBytes(int width, int height, std::uint32_t rgba = 0x3366ccff, const char* type = "png") {
    // With an alpha channel in the pixbuf, all four bytes of `rgba` count, red first: 0x3366ccff
    // is red 33, green 66, blue cc and alpha ff, so fully opaque.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    // Picture data contains zero bytes, so the length is passed; building the string from the
    // pointer alone would cut it at the first zero.
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// The type is only written into the header and not compared with the bytes, so a caller with JPEG
// data has to pass "image/jpeg" itself.
inline std::string dataURLOf(const std::string& bytes, const std::string& mime = "image/png") {
    return StrictBase64::encode(bytes, "data:" + mime + ";base64,");
}

// Seconds since 1970 of a moment.
inline double epochSeconds(std::chrono::system_clock::time_point moment) {
    return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

// A fresh request name: an upper-case UUID.
inline std::string newRequestStem() {
    gchar* uuid = g_uuid_string_random();
    std::string text = uuid;
    g_free(uuid);
    // GLib writes the UUID in lower case. Digits and hyphens pass through unchanged, and the cast
    // to unsigned char is there because toupper is undefined for negative char values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Seconds since 1970 of the moment `seconds` from now.
inline double secondsFromNow(double seconds) { return epochSeconds(std::chrono::system_clock::now()) + seconds; }

// The current picture of the fixtures' image frame.
inline const std::string& heroPicture() {
    // Made once per process, so each caller gets the same bytes and the returned reference stays
    // valid until exit.
    static const std::string bytes = pictureBytes(4, 3, 0xff0000ff);
    return bytes;
}

// The "img" frame embeds exactly the bytes heroPicture() returns, so a test can work out what the
// frame holds before a change.
inline std::vector<FrameModel> inboxFrames() {
    return {imageFrame("img", dataURLOf(heroPicture()), 0, 0, 400, 300), webFrame("web", "http://localhost:3000", 600, 0)};
}

// Two unresolved comments sit on "img" and one already resolved on "web", which gives tests both
// states and both frames to pick from.
inline std::vector<AnnotationModel> inboxComments() {
    auto a = comment("c1", "img", "Bigger title");
    auto b = comment("c2", "img", "Fix the footer");
    auto c = comment("c3", "web", "Align the logo");
    c.resolved = true;
    return {a, b, c};
}

// The id is the same on each call, and the same as in imageRequest(); a test that needs two
// distinct requests has to set another, for instance from newRequestStem(). The deadline is in
// seconds since 1970, so secondsFromNow(-1) gives one that has already passed.
inline CommentsMCPInbox::Request commentRequest(std::vector<CommentsMCPInbox::ExpectedComment> comments, bool resolved,
                                                double deadline) {
    CommentsMCPInbox::Request request;
    request.id = "8A1E8B53-7E2B-4C0B-9A51-3D2B9C7E0F11";
    request.deadline = deadline;
    request.resolved = resolved;
    request.comments = std::move(comments);
    return request;
}

inline CommentsMCPInbox::Request imageRequest(std::string frameID, std::string beforeHash, std::string dataURL,
                                              double deadline) {
    CommentsMCPInbox::Request request;
    request.id = "8A1E8B53-7E2B-4C0B-9A51-3D2B9C7E0F11";
    request.deadline = deadline;
    request.frameImage = CommentsMCPInbox::FrameImageUpdate{std::move(frameID), std::move(beforeHash), std::move(dataURL)};
    return request;
}

// The JSON text of a request as an agent's writer puts it in a file.
inline std::string requestText(const CommentsMCPInbox::Request& request) {
    JSONArray comments;
    for (const auto& c : request.comments) {
        comments.push_back(JSONValue::object(
            {{"id", JSONValue(c.id)}, {"comment", JSONValue(c.comment)}, {"resolved", JSONValue(c.resolved)}}));
    }
    // These four keys are written for any request, so one without comments still carries an empty
    // array. The keys added below appear only when their field is set, and are otherwise absent
    // rather than null.
    JSONValue value = JSONValue::object({{"id", JSONValue(request.id)},
                                         {"deadline", JSONValue(request.deadline)},
                                         {"resolved", JSONValue(request.resolved)},
                                         {"comments", JSONValue(std::move(comments))}});
    if (request.frameImage) {
        value.set("frameImage", JSONValue::object({{"frameID", JSONValue(request.frameImage->frameID)},
                                                   {"beforeHash", JSONValue(request.frameImage->beforeHash)},
                                                   {"dataURL", JSONValue(request.frameImage->dataURL)}}));
    }
    auto captureValue = [](const CommentsMCPInbox::SimulatorRequest& s) {
        return JSONValue::object(
            {{"frameID", JSONValue(s.frameID)}, {"beforeHash", JSONValue(s.beforeHash)}, {"recipe", s.recipe}});
    };
    // The single capture and the list are handled independently: a request with both set gets both
    // keys, and a list that is set but empty is written as an empty array.
    if (request.simulatorCapture) value.set("simulatorCapture", captureValue(*request.simulatorCapture));
    if (request.simulatorCaptures) {
        JSONArray entries;
        for (const auto& s : *request.simulatorCaptures) entries.push_back(captureValue(s));
        value.set("simulatorCaptures", JSONValue(std::move(entries)));
    }
    return value.write().value();
}

} // namespace vantora::test
