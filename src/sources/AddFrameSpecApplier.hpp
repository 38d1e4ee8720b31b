#pragma once
// Turns an add-frame spec (the dictionary every frame source produces: the web page, GitHub
// and image tabs, and the canvas's paste and drop) into new frame records: normalised
// address, label, size, extras, a fresh id, a frame number and a place in a row in front of
// the viewport. It never touches the store; the caller adds the records it returns.
//
// Spec keys: "kind" ("web", "url", "local", "github" or "image"); "url", "label", "w", "h" for
// pages; "owner", "repo", "branch", "files", "authenticated" (or a non-empty "token", read as a
// flag only) for GitHub pages; "images" (items with "dataURL", "name", "natW", "natH", and
// optionally "label" with "pdfPage", and "simulatorCapture") and a batch "label" for pictures.
// A spec that cannot be read yields fewer frames or none; nothing is thrown or reported.

#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"
#include "model/PagePresets.hpp"
#include "model/ViewportModel.hpp"
#include "platform/Geometry.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

class AddFrameSpecApplier {
public:
    AddFrameSpecApplier() = delete;

    using AllocateNum = std::function<std::int64_t()>;
    using GenerateId = std::function<std::string()>;
    // Reads an item's "simulatorCapture" object as a capture recipe; answers the recipe's own
    // JSON form when it decodes and passes its validation, else nothing (the key is then left
    // out of the frame).
    using CaptureRecipeReader = std::function<std::optional<JSONValue>(const JSONValue&)>;

    static constexpr double defaultWidth = PagePresets::desktop.width;
    static constexpr double defaultHeight = PagePresets::desktop.height;
    static constexpr double widestImage = 1440;
    static constexpr double defaultImageHeight = 800;
    // Placement in screen points: the first slot's corner, the widest step and the gap.
    static constexpr double slotOrigin = 80;
    static constexpr double widestSlot = 600;
    static constexpr double slotGap = 48;

    // The public HTML-preview service that shows a public repository's page without a token:
    // this prefix, then owner/repo/blob/branch/path.
    static constexpr std::string_view gitHubPreviewPrefix = "https://htmlpreview.github.io/?https://github.com/";

    // The new frames in output order, possibly none. For each record it produces it calls
    // `generateId` and then `allocateNum` once, in output order, and never for an item that
    // yields nothing. `readCaptureRecipe` decides "simulatorCapture" of image items; without
    // one that key is always left out.
    static std::vector<FrameModel> frames(const JSONObject& spec, std::int64_t existingFrameCount,
                                          const ViewportModel& viewport, const AllocateNum& allocateNum,
                                          const GenerateId& generateId,
                                          const CaptureRecipeReader& readCaptureRecipe = {});

    // "f", the time in whole milliseconds since 1970, then a uniform draw from [0, 1) in its
    // shortest round-trip decimal form: f17000000000000.25 for 1,700,000,000,000 ms and 0.25.
    static std::string defaultIdGenerator();
    static std::string frameId(std::int64_t millisecondsSince1970, double draw);
    // An id generator over the given clock and draw, for exact tests.
    static GenerateId idGenerator(std::function<std::int64_t()> millisecondsSince1970, std::function<double()> draw);

    // The address rules; tests are made on a lower-cased copy, the result keeps the user's case.
    static std::string normalizeWebPageAddress(std::string_view address);
    static std::string normalizeHTTPScheme(std::string_view address);
    static std::string normalizeSchemeDefaulting(std::string_view address, std::string_view scheme);

    // The label of a repository page: its last non-empty "/" segment (the whole path when it
    // has none) without a final ".html" or ".htm" in any case.
    static std::string basenameStrippingHTML(std::string_view path);

    // The world origin of a new frame: in screen points x = 80 + (min(width, 600) + 48) ×
    // (existing + index), y = 80, taken through the viewport.
    static Point dropOrigin(std::int64_t index, double width, std::int64_t existing, const ViewportModel& viewport);

    // "vt-github://owner/repo/branch/path" with repo, branch and each path piece
    // percent-encoded (everything but ASCII letters, digits and "-._~").
    static std::string gitHubFrameURL(std::string_view owner, std::string_view repo, std::string_view branch,
                                      std::string_view path);

    // White space and line ends trimmed from both ends (Unicode spaces and separators, tab,
    // line feed, vertical tab, form feed, carriage return, next line).
    static std::string trimmed(std::string_view text);
};

} // namespace vantora
