// The request protocol of the agent inbox: decoding request files, the image address and hash,
// and the judging of each kind of request before anything changes.

#include "agents/RequestInbox.hpp"

#include "model/DataURL.hpp"
#include "model/FrameKind.hpp"
#include "model/PNGData.hpp"
#include "model/SHA256.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/StrictBase64.hpp"
#include "model/WorkspaceStore.hpp"
#include "platform/UnicodeText.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>

namespace vantora {

namespace {

using namespace std::string_literals;

// Both the comment path and the image path answer with this text, so a caller can't tell from it
// which kind of request ran out of time.
constexpr const char* expiredText = "Request expired. Read the comments again and retry.";
constexpr const char* commentsDisabledText =
    "Comment changes are disabled. Enable Allow agents to resolve comments in Vantora Studio Settings.";
constexpr const char* commentIdsText = "Provide 1–100 unique comment ids.";
constexpr const char* commentChangedText = "A comment changed or was deleted. Read the latest saved comments and retry.";
constexpr const char* imagesDisabledText =
    "Frame image changes are disabled. Enable Allow agents to update frame images in Vantora Studio Settings.";
constexpr const char* imageFrameChangedText = "The image frame changed or was deleted. Read the latest frames and retry.";
constexpr const char* invalidPictureText = "Provide a valid PNG or JPEG screenshot up to 8 MiB and 32 million pixels.";
constexpr const char* staleImageText = "The frame image changed since it was read. Read the latest frames and retry.";
constexpr const char* captureDisabledText =
    "Simulator capture is disabled. Enable Allow agents to capture simulator screens in Settings.";
constexpr const char* captureStaleText =
    "The saved frame or simulator recipe changed, or the request expired. Read the frame and retry.";
constexpr const char* batchText = "Provide 1–20 unique saved capture frames.";
constexpr const char* nativeCaptureText = "Use the native capture request handler.";

// Applies to the decoded bytes, while the next limit applies to the base64 text. 8,388,608 bytes
// encode to 11,184,812 characters, so the largest permitted picture still fits under 12,000,000
// with its prefix.
constexpr std::uint64_t pictureByteLimit = 8'388'608;
constexpr std::uint64_t dataURLByteLimit = 12'000'000;
constexpr int pixelSideLimit = 16'384;
// Needed beside the side limit, because 16,384 by 16,384 would still be about 268 million pixels.
constexpr std::uint64_t pixelCountLimit = 32'000'000;

// --- Decoding -------------------------------------------------------------------------------

std::string decodeError(const std::string& detail) { return "The request could not be read: " + detail + "."; }

// A required member of the given case.
const JSONValue* required(const JSONValue& object, std::string_view key, JSONValue::Kind kind,
                          std::string_view where, std::string& error) {
    // On failure `error` holds the finished sentence and the result is null, so callers simply
    // return `error`. `where` is appended directly and must bring its own leading space.
    const JSONValue* member = object.find(key);
    if (!member) {
        error = decodeError("\""s + std::string(key) + "\" is missing" + std::string(where));
        return nullptr;
    }
    // Callers dereference asString(), asNumber() and the like without a test, relying on this
    // check. An explicit null counts as the wrong kind here, unlike in optionalMember.
    if (member->kind() != kind) {
        error = decodeError("\""s + std::string(key) + "\" must be " +
                            (kind == JSONValue::Kind::number ? "a number"
                             : kind == JSONValue::Kind::boolean ? "true or false"
                             : kind == JSONValue::Kind::string ? "a string"
                             : kind == JSONValue::Kind::array ? "an array"
                                                              : "an object") +
                            std::string(where));
        return nullptr;
    }
    return member;
}

// An optional member: absent or null mean absent.
const JSONValue* optionalMember(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object.find(key);
    return member && !member->isNull() ? member : nullptr;
}

// Shared by the single capture and each entry of the batch. The recipe stays raw JSON here;
// validateSimulatorRequest parses it later, so a malformed recipe passes decoding and is refused
// there.
std::optional<CommentsMCPInbox::SimulatorRequest> decodeSimulatorRequest(const JSONValue& value, std::string_view where,
                                                                        std::string& error) {
    if (!value.isObject()) {
        error = decodeError(std::string(where) + " must be an object");
        return std::nullopt;
    }
    const std::string in = " in " + std::string(where);
    const auto* frameID = required(value, "frameID", JSONValue::Kind::string, in, error);
    if (!frameID) return std::nullopt;
    const auto* beforeHash = required(value, "beforeHash", JSONValue::Kind::string, in, error);
    if (!beforeHash) return std::nullopt;
    const auto* recipe = required(value, "recipe", JSONValue::Kind::object, in, error);
    if (!recipe) return std::nullopt;
    return CommentsMCPInbox::SimulatorRequest{*frameID->asString(), *beforeHash->asString(), *recipe};
}

// --- Judging helpers ------------------------------------------------------------------------

double secondsSince1970(CommentsMCPInbox::TimePoint now) {
    return std::chrono::duration<double>(now.time_since_epoch()).count();
}

// The lower bound is strict and the upper one inclusive. With now at 1000 and a window of 30, a
// deadline of 1000 has expired, 1030 is accepted and 1031 is refused, so a sender can't keep a
// request open longer than the window.
bool isCurrent(double deadline, CommentsMCPInbox::TimePoint now, double window) {
    const double seconds = secondsSince1970(now);
    return std::isfinite(deadline) && seconds < deadline && deadline <= seconds + window;
}

// Characters as people count them (grapheme clusters).
std::size_t characterCount(const std::string& text) { return graphemeCount(text); }

// Hashes are compared as plain strings afterwards, so only one spelling is admitted: 64
// characters, with no capitals.
bool isLowerHexHash(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first match wins if ids repeat, and null means there is none. The result is a pointer and
// not a copy, so don't keep it across a change to the store.
const FrameModel* firstFrame(const WorkspaceStore& store, const std::string& id) {
    for (const FrameModel& frame : store.frames()) {
        if (frame.id == id) return &frame;
    }
    return nullptr;
}

// Yields nothing when the frame has no imgUrl, when that value isn't a string, or when the address
// doesn't parse as an image data URL. Callers treat all three alike.
std::optional<std::string> currentPictureBytes(const FrameModel& frame) {
    auto it = frame.extras.find("imgUrl");
    if (it == frame.extras.end()) return std::nullopt;
    const std::string* address = it->second.asString();
    if (!address) return std::nullopt;
    return CommentsMCPInbox::imageBytes(*address);
}

// The caller must make sure that four bytes exist at `at`. Going through uint8_t keeps a byte of
// 0x80 or more from being sign-extended where char is signed. The bytes 00 00 01 2C give 300.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// The pixel size a PNG's header declares; nothing unless it is one still PNG image (an
// animated PNG holds several).
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(std::string_view bytes) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 33 bytes are the 8 of the signature plus a complete IHDR chunk: 4 for length, 4 for type, 13
    // of data and 4 of checksum. The fixed offsets read below depend on this minimum.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), signature, 8) != 0) return std::nullopt;
    if (bigEndian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    const auto size = std::make_pair(bigEndian32(bytes, 16), bigEndian32(bytes, 20));
    // Walk the chunks up to the image data looking for an animation control chunk.
    std::size_t at = 8;
    // `at` stands on a chunk's length field at the start of each round, and the condition
    // guarantees that length and type can be read.
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = bigEndian32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (type == "acTL") return std::nullopt;
        // The animation control chunk has to come before the image data in an animated PNG, so
        // there is no need to look further.
        if (type == "IDAT" || type == "IEND") break;
        // A chunk can't be longer than the whole file; refusing it here also keeps a huge declared
        // length out of the sum below.
        if (length > bytes.size()) return std::nullopt;
        // 12 covers the length, type and checksum fields around the data. IHDR with length 13
        // moves `at` from 8 to 33.
        at += 12 + std::size_t(length);
    }
    // Running off the end without meeting IDAT also lands here. This function only reads the
    // declared size; whether the data is complete is left to the later steps of checkedPicture.
    return size;
}

// The pixel size of a JPEG's first frame header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpegSize(std::string_view bytes) {
    if (bytes.size() < 4 || std::uint8_t(bytes[0]) != 0xFF || std::uint8_t(bytes[1]) != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (std::uint8_t(bytes[at]) != 0xFF) return std::nullopt;
        const std::uint8_t marker = std::uint8_t(bytes[at + 1]);
        // A marker may be preceded by extra 0xFF bytes, so this advances by one and reads the next
        // pair again.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone and carry no length field. Reading one would take the
        // following bytes for a length and lose the segment boundaries.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        const std::size_t length = (std::size_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
        // C4, C8 and CC lie inside the range but are not frame headers: they are the Huffman
        // table, a reserved marker and the arithmetic coding table.
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // Nine bytes are the marker (2), length (2), sample precision (1), height (2) and
            // width (2).
            if (at + 9 > bytes.size()) return std::nullopt;
            // JPEG stores height before width; the returned pair puts width first, as pngSize
            // does.
            const std::uint32_t height = (std::uint32_t(std::uint8_t(bytes[at + 5])) << 8) | std::uint8_t(bytes[at + 6]);
            const std::uint32_t width = (std::uint32_t(std::uint8_t(bytes[at + 7])) << 8) | std::uint8_t(bytes[at + 8]);
            return std::make_pair(width, height);
        }
        // Reaching the end of the image or the start of scan data without a frame header means
        // that no size can be read. The length counts its own two bytes, so a value below 2 is
        // malformed.
        if (marker == 0xD9 || marker == 0xDA || length < 2) return std::nullopt;
        // The two marker bytes are not part of the length: a segment of length 16 advances `at` by
        // 18.
        at += 2 + length;
    }
    return std::nullopt;
}

// The pixel size of a new picture that passes every rule, decoded to be sure it is whole.
std::optional<Size> checkedPicture(std::string_view bytes, bool png) {
    // The header is judged before the decoder runs, so oversized pictures are turned away without
    // being decoded.
    const auto size = png ? pngSize(bytes) : jpegSize(bytes);
    if (!size) return std::nullopt;
    const auto [width, height] = *size;
    if (width < 1 || height < 1 || width > std::uint32_t(pixelSideLimit) || height > std::uint32_t(pixelSideLimit)) {
        return std::nullopt;
    }
    // Both sides can be within range and the product still too large: 16,384 by 2,000 is
    // 32,768,000 pixels and is refused, while 8,000 by 4,000 is exactly the limit and passes.
    if (std::uint64_t(width) * height > pixelCountLimit) return std::nullopt;
    // The decoder blanks the rows that data ending early leaves out; those are refused first.
    if (png && !pngDataIsWhole(bytes, width, height)) return std::nullopt;
    GError* error = nullptr;
    // Naming the type ties the decoder to the format announced in the address, so JPEG bytes under
    // a PNG address are not quietly decoded as JPEG.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(png ? "png" : "jpeg", &error);
    if (!loader) {
        g_clear_error(&error);
        return std::nullopt;
    }
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // The loader has to be closed before its last reference goes, so the call stands left of &&
    // and runs after a failed write too. In that case `error` is already set and must not be
    // passed to a second call.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    g_clear_error(&error);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The decoded size must agree with the header's, since the header's size is what gets returned
    // and stored. The pixbuf belongs to the loader, so it is measured before the unref.
    const bool whole = pixbuf && gdk_pixbuf_get_width(pixbuf) == int(width) && gdk_pixbuf_get_height(pixbuf) == int(height);
    g_object_unref(loader);
    if (!whole) return std::nullopt;
    return Size{double(width), double(height)};
}

// Returns the refusal text, or nothing when the request may go ahead. The store is only read,
// which lets apply judge every entry before it changes one.
std::optional<std::string> judgeComments(const CommentsMCPInbox::Request& request, const WorkspaceStore& store,
                                         bool allowed, CommentsMCPInbox::TimePoint now) {
    if (!isCurrent(request.deadline, now, 30)) return expiredText;
    if (!allowed) return commentsDisabledText;
    if (request.comments.empty() || request.comments.size() > 100) return commentIdsText;
    // The views point into request.comments, which outlives the set, so no id is copied.
    std::set<std::string_view> ids;
    for (const auto& entry : request.comments) {
        if (!ids.insert(entry.id).second) return commentIdsText;
    }
    for (const auto& entry : request.comments) {
        const AnnotationModel* found = nullptr;
        for (const AnnotationModel& annotation : store.annotations()) {
            if (annotation.id == entry.id) {
                found = &annotation;
                break;
            }
        }
        // The text must be exactly what the agent read. The state may differ from what it read
        // only if it already is the requested one: when resolving a comment read as open, finding
        // it resolved is fine. When reopening one read as open, finding it resolved is refused.
        if (!found || found->comment != entry.comment ||
            (found->resolved != entry.resolved && found->resolved != request.resolved)) {
            return commentChangedText;
        }
    }
    return std::nullopt;
}

} // namespace

// --- Public operations --------------------------------------------------------------------------

std::variant<CommentsMCPInbox::Request, std::string> CommentsMCPInbox::decode(std::string_view bytes) {
    // Checks shape and kinds only and stops at the first fault. Deadlines, counts, duplicates and
    // hashes are left to apply and the two validators. Members it doesn't know are ignored.
    auto parsed = JSONValue::parse(bytes);
    if (!parsed) return decodeError("it is not valid JSON (" + parsed.error().description + ")");
    const JSONValue& value = *parsed;
    if (!value.isObject()) return decodeError("it is not a JSON object");
    std::string error;
    Request request;
    const auto* id = required(value, "id", JSONValue::Kind::string, "", error);
    if (!id) return error;
    request.id = *id->asString();
    const auto* deadline = required(value, "deadline", JSONValue::Kind::number, "", error);
    if (!deadline) return error;
    request.deadline = *deadline->asNumber();
    // This and "comments" are required in every kind of request. Image and capture requests must
    // send false and an empty array, which is checked when they are judged.
    const auto* resolved = required(value, "resolved", JSONValue::Kind::boolean, "", error);
    if (!resolved) return error;
    request.resolved = *resolved->asBool();
    const auto* comments = required(value, "comments", JSONValue::Kind::array, "", error);
    if (!comments) return error;
    for (const JSONValue& entry : *comments->asArray()) {
        if (!entry.isObject()) return decodeError("each entry of \"comments\" must be an object");
        const auto* commentID = required(entry, "id", JSONValue::Kind::string, " in \"comments\"", error);
        if (!commentID) return error;
        const auto* text = required(entry, "comment", JSONValue::Kind::string, " in \"comments\"", error);
        if (!text) return error;
        const auto* state = required(entry, "resolved", JSONValue::Kind::boolean, " in \"comments\"", error);
        if (!state) return error;
        request.comments.push_back({*commentID->asString(), *text->asString(), *state->asBool()});
    }
    if (const JSONValue* frameImage = optionalMember(value, "frameImage")) {
        if (!frameImage->isObject()) return decodeError("\"frameImage\" must be an object");
        const auto* frameID = required(*frameImage, "frameID", JSONValue::Kind::string, " in \"frameImage\"", error);
        if (!frameID) return error;
        const auto* beforeHash = required(*frameImage, "beforeHash", JSONValue::Kind::string, " in \"frameImage\"", error);
        if (!beforeHash) return error;
        const auto* dataURL = required(*frameImage, "dataURL", JSONValue::Kind::string, " in \"frameImage\"", error);
        if (!dataURL) return error;
        request.frameImage = FrameImageUpdate{*frameID->asString(), *beforeHash->asString(), *dataURL->asString()};
    }
    if (const JSONValue* single = optionalMember(value, "simulatorCapture")) {
        auto decoded = decodeSimulatorRequest(*single, "\"simulatorCapture\"", error);
        if (!decoded) return error;
        request.simulatorCapture = std::move(*decoded);
    }
    if (const JSONValue* batch = optionalMember(value, "simulatorCaptures")) {
        if (!batch->isArray()) return decodeError("\"simulatorCaptures\" must be an array");
        // An empty array still sets the member, so it is not the same as leaving it out:
        // validateSimulatorBatchRequest then refuses it with its own text.
        std::vector<SimulatorRequest> entries;
        for (const JSONValue& entry : *batch->asArray()) {
            auto decoded = decodeSimulatorRequest(entry, "\"simulatorCaptures\"", error);
            if (!decoded) return error;
            entries.push_back(std::move(*decoded));
        }
        request.simulatorCaptures = std::move(entries);
    }
    return request;
}

// Used for the saved picture as well as the new one, so both hashes are taken over decoded bytes
// and not over the text of the address.
std::optional<std::string> CommentsMCPInbox::imageBytes(std::string_view address) {
    auto parsed = DataURL::parseImage(address);
    if (!parsed) return std::nullopt;
    return std::move(parsed->bytes);
}

std::string CommentsMCPInbox::imageHash(std::string_view bytes) { return sha256Hex(bytes); }

// Returns nothing on success, otherwise the text explaining the refusal. A request with a frame
// image takes the image path, and all others are treated as comment changes.
std::optional<std::string> CommentsMCPInbox::apply(const Request& request, WorkspaceStore& store, bool allowed,
                                                   bool imagesAllowed, TimePoint now) {
    if (request.simulatorCapture || request.simulatorCaptures) return nativeCaptureText;
    if (!request.frameImage) {
        if (auto refusal = judgeComments(request, store, allowed, now)) return refusal;
        std::vector<std::string> ids;
        ids.reserve(request.comments.size());
        for (const auto& entry : request.comments) ids.push_back(entry.id);
        // Reached only after all entries passed, so one stale comment leaves the whole batch
        // unchanged.
        store.setAgentCommentStatuses(ids, request.resolved, now);
        return std::nullopt;
    }

    const FrameImageUpdate& update = *request.frameImage;
    if (!isCurrent(request.deadline, now, 30)) return expiredText;
    // Image changes have their own permission; `allowed` plays no part from here on.
    if (!imagesAllowed) return imagesDisabledText;
    const FrameModel* frame = nullptr;
    std::optional<std::string> current;
    // An image request may not carry comment changes as well. A mixed request, a bad id or a
    // malformed hash leaves `frame` null and gets the same answer as a deleted frame.
    if (request.comments.empty() && !request.resolved && !update.frameID.empty() &&
        characterCount(update.frameID) <= 200 && isLowerHexHash(update.beforeHash)) {
        frame = firstFrame(store, update.frameID);
        if (frame && showsPicture(frameKind(*frame))) current = currentPictureBytes(*frame);
    }
    if (!frame || !showsPicture(frameKind(*frame)) || !current) return imageFrameChangedText;

    const std::string& address = update.dataURL;
    // rfind with position 0 only tests for the prefix. The match is exact, so other image types
    // and extra parameters before the base64 part are refused.
    const bool png = address.rfind("data:image/png;base64,", 0) == 0;
    const bool jpeg = address.rfind("data:image/jpeg;base64,", 0) == 0;
    // The length is tested before decoding, which bounds the work spent on an oversized address.
    if (address.size() > dataURLByteLimit || (!png && !jpeg)) return invalidPictureText;
    auto bytes = imageBytes(address);
    if (!bytes || bytes->empty() || bytes->size() > pictureByteLimit) return invalidPictureText;
    const auto pixelSize = checkedPicture(*bytes, png);
    if (!pixelSize) return invalidPictureText;

    const std::string currentHash = imageHash(*current);
    const std::string newHash = imageHash(*bytes);
    // A repeated request succeeds. With A saved and B sent, the first run stores B; the second
    // finds B already there and passes although beforeHash still names A. If C has been saved
    // meanwhile, neither test holds and the request is refused.
    if (update.beforeHash != currentHash && newHash != currentHash) return staleImageText;
    // Skipped when the picture is already in place, so a repeat doesn't touch the store. The
    // address is stored as it was sent, not encoded anew.
    if (newHash != currentHash) store.updateAgentFrameImage(frame->id, address, *pixelSize, now);
    return std::nullopt;
}

// Judges a single capture without changing anything and returns a copy of the saved frame, or the
// refusal text. Apart from the permission, all failures share one text.
std::variant<FrameModel, std::string> CommentsMCPInbox::validateSimulatorRequest(const Request& request,
                                                                                  const WorkspaceStore& store,
                                                                                  bool allowed, TimePoint now) {
    if (!allowed) return std::string(captureDisabledText);
    // The window is 901 seconds here, against 30 for comment and image changes. The request must
    // hold a single capture and nothing else.
    if (!isCurrent(request.deadline, now, 901) || request.frameImage || request.simulatorCaptures ||
        !request.comments.empty() || request.resolved || !request.simulatorCapture) {
        return std::string(captureStaleText);
    }
    const SimulatorRequest& capture = *request.simulatorCapture;
    if (capture.frameID.empty() || characterCount(capture.frameID) > 200) return std::string(captureStaleText);
    const FrameModel* frame = firstFrame(store, capture.frameID);
    if (!frame || !showsPicture(frameKind(*frame))) return std::string(captureStaleText);
    const auto recipe = frame->simulatorCapture();
    const auto requested = SimulatorCaptureRecipe::fromJSON(capture.recipe);
    // Both sides are compared as parsed recipes, so differences in JSON layout don't matter. A
    // frame without a usable saved recipe is refused.
    if (!recipe || !requested || !(*recipe == *requested)) return std::string(captureStaleText);
    const auto current = currentPictureBytes(*frame);
    // Stricter than apply: the saved picture must be the very one the agent read.
    if (!current || imageHash(*current) != capture.beforeHash) return std::string(captureStaleText);
    return *frame;
}

std::variant<std::vector<FrameModel>, std::string> CommentsMCPInbox::validateSimulatorBatchRequest(
    const Request& request, const WorkspaceStore& store, bool allowed, TimePoint now) {
    if (request.simulatorCapture || !request.simulatorCaptures || request.simulatorCaptures->empty() ||
        request.simulatorCaptures->size() > 20) {
        return std::string(batchText);
    }
    // Duplicates are looked for across the batch first, because the check of a single entry below
    // can't see the others.
    std::set<std::string_view> ids;
    for (const auto& entry : *request.simulatorCaptures) {
        if (!ids.insert(entry.frameID).second) return std::string(batchText);
    }
    std::vector<FrameModel> frames;
    for (const auto& entry : *request.simulatorCaptures) {
        // Each entry is turned into a request of its own, keeping the deadline and the other
        // members, so the single rules apply unchanged. The batch member must be cleared, since
        // validateSimulatorRequest refuses a request that has it.
        Request single = request;
        single.simulatorCaptures.reset();
        single.simulatorCapture = entry;
        auto verdict = validateSimulatorRequest(single, store, allowed, now);
        // The first refusal ends the whole batch. On success the frames come back in the order of
        // the request.
        if (auto* refusal = std::get_if<std::string>(&verdict)) return *refusal;
        frames.push_back(std::get<FrameModel>(std::move(verdict)));
    }
    return frames;
}

} // namespace vantora
