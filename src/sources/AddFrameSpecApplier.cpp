/*
 * Builds frame records from a spec by picking one of three builders according to "kind": pages,
 * GitHub files or pictures. The builders read the spec through small typed readers that turn a
 * missing or wrongly typed value into "nothing", so a bad spec ends in an empty result and not in
 * an error. What the records of one call have in common travels in a Context, whose make() draws
 * the id and the number and works out the position. A builder therefore has to settle that an item
 * is usable before it calls make(), or an id and a frame number would be spent on nothing.
 */
#include "sources/AddFrameSpecApplier.hpp"

#include "model/WebAddress.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace vantora {
namespace {

// The pointer leads into the object's own string, so it holds only while the spec is alive and
// unchanged. Null means either a missing key or a value that is not a string; callers can't tell
// the two apart.
const std::string* stringAt(const JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.asString();
}

// A number that can be used as one: JSON numbers always are; a value built in code might not.
std::optional<double> numberAt(const JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    const auto number = it->second.asNumber();
    // Infinity and NaN count as absent, so the callers' value_or defaults replace them and they
    // never reach the size arithmetic.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// A whole number within the signed 64-bit range (3 and 3.0 are, 3.5 and true are not).
std::optional<std::int64_t> integerAt(const JSONObject& object, std::string_view key) {
    const auto number = numberAt(object, key);
    if (!number || std::trunc(*number) != *number) return std::nullopt;
    // 2^63 is exactly representable; everything below it converts without overflow.
    if (*number < -9223372036854775808.0 || *number >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

// For comparisons only. The result can differ in byte length from the input, so offsets found in
// it must not be applied to the original. Text that is not valid UTF-8 can't go to g_utf8_strdown
// and has just its ASCII letters lowered.
std::string lowercased(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::string ascii(text);
        for (char& c : ascii) c = static_cast<char>(g_ascii_tolower(c));
        return ascii;
    }
    std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
    return lower ? std::string(lower.get()) : std::string(text);
}


bool hasHTTPScheme(const std::string& lower) { return lower.starts_with("http://") || lower.starts_with("https://"); }

bool isTrimmable(gunichar c) {
    // Vertical tab and next line are control characters that GLib's space test leaves out, hence
    // the two extra comparisons.
    return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

// Works on bytes, not characters: a space (0x20) becomes "%20", and a two-byte "é" becomes
// "%C3%A9". A slash is encoded too, so a path has to be split before its pieces come here.
std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the unsigned cast, a byte above 0x7F could be negative where char is signed, and
        // the shift below would index outside the hex table.
        const auto c = static_cast<unsigned char>(ch);
        if (g_ascii_isalnum(static_cast<gchar>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Splits at slashes and drops empty pieces: "/docs//a.html" gives "docs" and "a.html". The pieces
// are views into the caller's text and must not outlive it.
std::vector<std::string_view> pathPieces(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        // A missing slash is read as one at the end of the path, which yields the last piece and
        // then moves start past the size to end the loop.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// The picture's file name made into a label: its last extension (a dot and one or more
// characters that are not dots, at the end) removed, then "_" and "-" turned into spaces.
std::string nameText(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "my_shot-1.tar.png" ends up as "my shot 1.tar". A name ending in a dot keeps it, and ".png"
    // becomes empty, which lets the caller fall through to its last-resort label.
    if (dot != std::string_view::npos && dot + 1 < name.size()) name = name.substr(0, dot);
    std::string out(name);
    std::replace(out.begin(), out.end(), '_', ' ');
    std::replace(out.begin(), out.end(), '-', ' ');
    return out;
}

// The PDF page an image item came from: {fileName, pageNumber, pageCount}, all three required
// with those types; kept only when the name has no folder part and 1 <= page <= count.
struct PageOrigin {
    std::string fileName;
    std::int64_t pageNumber = 0;
    std::int64_t pageCount = 0;

    // Checks presence and types only; the ranges are left to isValid(), so a caller needs both
    // before using the result.
    static std::optional<PageOrigin> read(const JSONValue& value) {
        const JSONObject* object = value.asObject();
        if (!object) return std::nullopt;
        const std::string* fileName = stringAt(*object, "fileName");
        const auto pageNumber = integerAt(*object, "pageNumber");
        const auto pageCount = integerAt(*object, "pageCount");
        if (!fileName || !pageNumber || !pageCount) return std::nullopt;
        return PageOrigin{*fileName, *pageNumber, *pageCount};
    }
    bool isValid() const {
        return !fileName.empty() && fileName.find('/') == std::string::npos && pageNumber >= 1 && pageCount >= pageNumber;
    }
    // Rebuilt from the three checked fields, so other keys in the incoming object are not carried
    // into the frame.
    JSONValue jsonValue() const {
        return JSONValue::object({{"fileName", fileName}, {"pageNumber", pageNumber}, {"pageCount", pageCount}});
    }
};

// Holds references to the arguments of frames(), so it must not be kept beyond that call.
struct Context {
    std::int64_t existing;
    const ViewportModel& viewport;
    const AddFrameSpecApplier::AllocateNum& allocateNum;
    const AddFrameSpecApplier::GenerateId& generateId;

    // Id first, then number, once per produced record.
    FrameModel make(std::string url, std::string label, double w, double h, std::int64_t index) const {
        FrameModel frame;
        frame.id = generateId ? generateId() : AddFrameSpecApplier::defaultIdGenerator();
        // Without an allocator, each record gets number 0.
        frame.num = allocateNum ? allocateNum() : 0;
        frame.url = std::move(url);
        frame.label = std::move(label);
        const Point origin = AddFrameSpecApplier::dropOrigin(index, w, existing, viewport);
        frame.x = origin.x;
        frame.y = origin.y;
        frame.w = w;
        frame.h = h;
        return frame;
    }
};

// Yields one frame at most. The refusal test sees the trimmed address as the user gave it, before
// a scheme is put in front.
std::vector<FrameModel> webFrames(const JSONObject& spec, const std::string& kind, double w, double h, const Context& context) {
    const std::string* url = stringAt(spec, "url");
    if (!url) return {};
    const std::string address = AddFrameSpecApplier::trimmed(*url);
    if (address.empty()) return {};
    // Only web pages become frames (the dialog says why it refuses the others).
    if (WebAddress::refusal(address)) return {};
    std::string normalised;
    // The kinds differ only when the address has no http or https scheme: "web" chooses by whether
    // the host is local, "url" takes https and "local" takes http.
    if (kind == "web") normalised = AddFrameSpecApplier::normalizeWebPageAddress(address);
    else if (kind == "url") normalised = AddFrameSpecApplier::normalizeSchemeDefaulting(address, "https://");
    else normalised = AddFrameSpecApplier::normalizeHTTPScheme(address);
    const std::string* labelText = stringAt(spec, "label");
    std::string label = labelText ? AddFrameSpecApplier::trimmed(*labelText) : std::string();
    // Tests the text from the spec; the address that stands in for an empty label is filled in
    // after this.
    if (WebAddress::labelRefusal(label)) return {};
    if (label.empty()) label = normalised;
    std::vector<FrameModel> out;
    out.push_back(context.make(std::move(normalised), std::move(label), w, h, 0));
    return out;
}

std::vector<FrameModel> gitHubFrames(const JSONObject& spec, double w, double h, const Context& context) {
    const std::string* owner = stringAt(spec, "owner");
    const std::string* repo = stringAt(spec, "repo");
    if (!owner || owner->empty() || !repo || repo->empty()) return {};
    const auto filesIt = spec.find("files");
    const JSONArray* files = filesIt == spec.end() ? nullptr : filesIt->second.asArray();
    if (!files) return {};
    // Collects and checks the whole list before making a frame, so one entry that is not a string
    // rejects the spec without using up an id or number. The pointers lead into the spec.
    std::vector<const std::string*> paths;
    for (const JSONValue& file : *files) {
        const std::string* path = file.asString();
        if (!path) return {};  // not an array of strings
        paths.push_back(path);
    }
    const std::string* branchText = stringAt(spec, "branch");
    const std::string branch = branchText && !branchText->empty() ? *branchText : std::string("main");
    const auto flag = spec.find("authenticated");
    const std::string* token = stringAt(spec, "token");
    // A flag that is missing or not a boolean compares unequal to true and counts as false. The
    // token only selects the URL form below; its text is not put into the URL.
    const bool authenticated = (flag != spec.end() && flag->second.asBool() == std::optional<bool>(true)) ||
                               (token && !token->empty());

    std::vector<FrameModel> out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = *paths[i];
        std::string url = authenticated
            ? AddFrameSpecApplier::gitHubFrameURL(*owner, *repo, branch, path)
            : std::string(AddFrameSpecApplier::gitHubPreviewPrefix) + *owner + "/" + *repo + "/blob/" + branch + "/" + path;
        out.push_back(context.make(std::move(url), AddFrameSpecApplier::basenameStrippingHTML(path), w, h,
                                   static_cast<std::int64_t>(i)));
    }
    return out;
}

std::vector<FrameModel> imageFrames(const JSONObject& spec, const Context& context,
                                    const AddFrameSpecApplier::CaptureRecipeReader& readCaptureRecipe) {
    const auto imagesIt = spec.find("images");
    const JSONArray* images = imagesIt == spec.end() ? nullptr : imagesIt->second.asArray();
    if (!images) return {};
    // Rejects the list before any record is made, and lets the loop below dereference asObject()
    // without a check.
    for (const JSONValue& item : *images) {
        if (!item.isObject()) return {};  // not an array of dictionaries
    }
    const std::string* batchText = stringAt(spec, "label");
    const std::string batchLabel = batchText ? AddFrameSpecApplier::trimmed(*batchText) : std::string();

    std::vector<FrameModel> out;
    for (std::size_t i = 0; i < images->size(); ++i) {
        const JSONObject& item = *(*images)[i].asObject();
        const std::string* dataURL = stringAt(item, "dataURL");
        if (!dataURL || dataURL->empty()) continue;  // its slot in the row stays empty

        const double natW = numberAt(item, "natW").value_or(0);
        const double natH = numberAt(item, "natH").value_or(0);
        double w = AddFrameSpecApplier::defaultWidth, h = AddFrameSpecApplier::defaultImageHeight;
        // A picture 2880 by 1800 is narrowed to 1440 and its height becomes round(1440 / 2880 ×
        // 1800) = 900; one of 800 by 600 keeps its size. Without a usable width the defaults
        // stand, even if a height is given.
        if (natW > 0) {
            w = std::min(natW, AddFrameSpecApplier::widestImage);
            h = natH > 0 ? std::round(w / natW * natH) : AddFrameSpecApplier::defaultImageHeight;
        }

        const std::string* name = stringAt(item, "name");
        const std::string text = nameText(name ? *name : std::string());

        std::optional<PageOrigin> page;
        if (const auto pageIt = item.find("pdfPage"); pageIt != item.end()) {
            page = PageOrigin::read(pageIt->second);
            // An unusable page origin costs the picture its page data, not its frame.
            if (page && !page->isValid()) page.reset();
        }

        std::string label;
        const std::string* itemLabel = stringAt(item, "label");
        const std::string pageLabel = page && itemLabel ? AddFrameSpecApplier::trimmed(*itemLabel) : std::string();
        // The batch label wins, then the item's own label, which counts only with a valid page,
        // then the file name, then a fixed word. Batch label "Specs" on page 3 reads "Specs · Page
        // 3", which keeps the pages of one PDF apart.
        if (!batchLabel.empty()) {
            label = batchLabel;
            if (page) label += " \u00B7 Page " + std::to_string(page->pageNumber);
        } else if (!pageLabel.empty()) {
            label = pageLabel;
        } else if (!text.empty()) {
            label = text;
        } else {
            label = "screenshot";
        }

        // Passes the item's index in the spec, not the number of frames made so far: if item 1 of
        // three is skipped, the others take slots 0 and 2.
        FrameModel frame = context.make("image://" + label, label, w, h, static_cast<std::int64_t>(i));
        frame.isImage = true;
        frame.extras["imgUrl"] = *dataURL;
        // The natural size as given, not the narrowed one; 0 stands for a missing value.
        frame.extras["natW"] = natW;
        frame.extras["natH"] = natH;
        if (page) frame.extras["pdfPage"] = page->jsonValue();
        if (const auto captureIt = item.find("simulatorCapture");
            captureIt != item.end() && captureIt->second.isObject() && readCaptureRecipe) {
            std::optional<JSONValue> recipe;
            // The reader is supplied by the caller and may throw; catching here keeps one bad
            // recipe from losing the whole batch.
            try {
                recipe = readCaptureRecipe(captureIt->second);
            } catch (...) {
                recipe.reset();  // a recipe that does not validate is left out
            }
            if (recipe) frame.extras["simulatorCapture"] = std::move(*recipe);
        }
        out.push_back(std::move(frame));
    }
    return out;
}

} // namespace

std::vector<FrameModel> AddFrameSpecApplier::frames(const JSONObject& spec, std::int64_t existingFrameCount,
                                                    const ViewportModel& viewport, const AllocateNum& allocateNum,
                                                    const GenerateId& generateId,
                                                    const CaptureRecipeReader& readCaptureRecipe) {
    const std::string* kind = stringAt(spec, "kind");
    if (!kind) return {};
    // Used for pages and GitHub files; pictures work out their own size.
    const double w = numberAt(spec, "w").value_or(defaultWidth);
    const double h = numberAt(spec, "h").value_or(defaultHeight);
    const Context context{existingFrameCount, viewport, allocateNum, generateId};
    if (*kind == "web" || *kind == "url" || *kind == "local") return webFrames(spec, *kind, w, h, context);
    if (*kind == "github") return gitHubFrames(spec, w, h, context);
    if (*kind == "image") return imageFrames(spec, context, readCaptureRecipe);
    return {};
}

// Records made in the same millisecond differ only through the draw, so its digits must stay in
// the id.
std::string AddFrameSpecApplier::frameId(std::int64_t millisecondsSince1970, double draw) {
    std::string id = "f" + std::to_string(millisecondsSince1970);
    char buffer[64];
    // Unlike printf formatting, to_chars ignores the locale, so the decimal mark is always a dot.
    // A very small draw may come out with an exponent, such as 1e-05. If the conversion failed,
    // the id would be the time alone.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, draw);
    if (error == std::errc()) id.append(buffer, end);
    return id;
}

std::string AddFrameSpecApplier::defaultIdGenerator() {
    // Microseconds to whole milliseconds, truncated towards zero.
    return frameId(g_get_real_time() / 1000, g_random_double());
}

AddFrameSpecApplier::GenerateId AddFrameSpecApplier::idGenerator(std::function<std::int64_t()> millisecondsSince1970,
                                                                 std::function<double()> draw) {
    // Both functions are moved into the generator and called once for each id. The language does
    // not fix which of the two runs first, so neither may depend on the other.
    return [clock = std::move(millisecondsSince1970), draw = std::move(draw)] { return frameId(clock(), draw()); };
}

std::string AddFrameSpecApplier::normalizeHTTPScheme(std::string_view address) {
    return normalizeSchemeDefaulting(address, "http://");
}

std::string AddFrameSpecApplier::normalizeSchemeDefaulting(std::string_view address, std::string_view scheme) {
    // Expects trimmed text: a leading space would hide an existing scheme and a second one would
    // be added.
    if (hasHTTPScheme(lowercased(address))) return std::string(address);
    return std::string(scheme) + std::string(address);
}

std::string AddFrameSpecApplier::normalizeWebPageAddress(std::string_view address) {
    const std::string lower = lowercased(address);
    // A scheme the user typed is kept, even https on a local host.
    if (hasHTTPScheme(lower)) return std::string(address);
    // Plain http only when the address names this computer both by how it begins and by the host
    // it parses to ("localhost:3000@example.com" begins like a local address but is not one).
    const bool local = (lower == "localhost" || lower == "127.0.0.1" || lower == "0.0.0.0" ||
                        lower.starts_with("localhost:") || lower.starts_with("127.0.0.1:") ||
                        lower.starts_with("0.0.0.0:") || lower.starts_with("[::1]")) &&
                       WebAddress::hasLocalHost(address);
    return (local ? "http://" : "https://") + std::string(address);
}

std::string AddFrameSpecApplier::basenameStrippingHTML(std::string_view path) {
    const auto pieces = pathPieces(path);
    std::string name(pieces.empty() ? path : pieces.back());
    for (const std::string_view ending : {std::string_view(".html"), std::string_view(".htm")}) {
        // The length test keeps the pointer from landing before the start of a short name. Only
        // one ending is removed: "a.htm.html" becomes "a.htm", because the break ends the search.
        if (name.size() >= ending.size() &&
            g_ascii_strcasecmp(name.c_str() + name.size() - ending.size(), std::string(ending).c_str()) == 0) {
            name.resize(name.size() - ending.size());
            break;
        }
    }
    return name;
}

// With two existing frames, index 1 and width 1440, the step is 600 + 48 = 648 and x is 80 + 648 ×
// 3 = 2024. A pan of 24 and a scale of 0.5 turn that into (2024 - 24) / 0.5 = 4000.
Point AddFrameSpecApplier::dropOrigin(std::int64_t index, double width, std::int64_t existing, const ViewportModel& viewport) {
    // A viewport built in code might carry values the file reader would have refused; those
    // read as the defaults rather than placing the frame at infinity.
    const double scale = std::isfinite(viewport.scale) && viewport.scale > 0 ? viewport.scale : 1;
    const double panX = std::isfinite(viewport.panX) ? viewport.panX : ViewportModel().panX;
    const double panY = std::isfinite(viewport.panY) ? viewport.panY : ViewportModel().panY;
    const double step = std::min(std::isfinite(width) ? width : widestSlot, widestSlot) + slotGap;
    // Each count is converted before the addition, so the sum can't overflow a 64-bit integer.
    const double x = slotOrigin + step * (static_cast<double>(existing) + static_cast<double>(index));
    const double y = slotOrigin;
    return {(x - panX) / scale, (y - panY) / scale};
}

std::string AddFrameSpecApplier::gitHubFrameURL(std::string_view owner, std::string_view repo, std::string_view branch,
                                                std::string_view path) {
    // Encoding the branch whole keeps "feature/x" in a single segment, "feature%2Fx", so it can't
    // be mistaken for the start of the path.
    std::string url = "vt-github://" + std::string(owner) + "/" + percentEncoded(repo) + "/" + percentEncoded(branch) + "/";
    const auto pieces = pathPieces(path);
    // The path's own slashes stay as separators: "docs//a b.html" becomes "docs/a%20b.html". An
    // empty path leaves the URL ending in a slash.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) url += "/";
        url += percentEncoded(pieces[i]);
    }
    return url;
}

std::string AddFrameSpecApplier::trimmed(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end) {
        const gunichar c = g_utf8_get_char_validated(begin, end - begin);
        // Steps by whole characters, so a multi-byte space such as U+00A0 is removed entirely. The
        // two special values mark an invalid or incomplete sequence, which ends the trimming at
        // this end.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !isTrimmable(c)) break;
        begin = g_utf8_next_char(begin);
    }
    // Moves back no further than where the first loop stopped, so text made only of white space
    // gives an empty string.
    while (end > begin) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last) break;
        const gunichar c = g_utf8_get_char_validated(last, end - last);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !isTrimmable(c)) break;
        end = last;
    }
    return std::string(begin, end);
}

} // namespace vantora
