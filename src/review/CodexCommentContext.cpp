/*
 * Turns a project's unresolved comments into records for the coding agent and converts single
 * records to and from JSON. The builder first works out which frames sit in which section, then
 * fills one shared image list with whole-frame screenshots, and last writes one record per open
 * comment. Records refer to images by position in that list, so an entry must keep its place once
 * it is added. Image selection has to finish before the records are built, because they look their
 * indexes up in its result and may append further images. The JSON pair is separate from this: it
 * carries the indexes but not the images.
 */
#include "review/CodexCommentContext.hpp"

#include "comments/AnnotationCopyFormatter.hpp"
#include "project/URLRedaction.hpp"
#include "review/OrvexRecords.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace vantora {

namespace {

constexpr std::string_view pngPrefix = "data:image/png;base64,";

// Both lookups accept null and pass it on, so a chain such as element, then member, then text
// needs one check at its end.
const JSONObject* object(const JSONValue* value) { return value ? value->asObject() : nullptr; }
const std::string* string(const JSONObject* object, const char* key) {
    if (!object) return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : found->second.asString();
}

// A whole number of a finite size; sizes beyond what a page can have are written as they are
// truncated, and a size that is not a number is written as 0.
std::string wholeNumber(double value) {
    // Non-finite values are caught first because converting them to an integer is undefined.
    // Fractions are cut, not rounded: 1280.9 gives "1280".
    if (!std::isfinite(value)) return "0";
    const double truncated = std::trunc(value);
    // Clamps before the cast, keeping the sign, so that a huge double cannot overflow long long:
    // 1e20 is written as 9000000000000000.
    if (std::fabs(truncated) >= 9.0e15) return std::to_string(static_cast<long long>(std::copysign(9.0e15, truncated)));
    return std::to_string(static_cast<long long>(truncated));
}

// An absent member is a valid "no value" and leaves `bad` alone; a present one must be a whole
// number within ±9.0e15. So 3.0 is read as 3, while 2.5 sets `bad`. The flag is only ever set
// here, never cleared, which lets one flag collect the outcome of several calls.
std::optional<std::int64_t> integerMember(const JSONValue& value, std::string_view key, bool& bad) {
    const JSONValue* member = value.find(key);
    if (!member) return std::nullopt;
    auto number = member->asNumber();
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number || std::fabs(*number) > 9.0e15) {
        bad = true;
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*number);
}

// Same contract as integerMember: absent is fine, present but not a string sets `bad`.
std::optional<std::string> optionalString(const JSONValue& value, std::string_view key, bool& bad) {
    const JSONValue* member = value.find(key);
    if (!member) return std::nullopt;
    if (const auto* text = member->asString()) return *text;
    bad = true;
    return std::nullopt;
}

} // namespace

JSONValue CodexCommentContext::toJSON() const {
    JSONObject edits;
    for (const auto& [property, value] : requestedStyleEdits) edits.emplace(property, value);
    JSONObject out{{"id", id},
                   {"comment", comment},
                   {"frameLabel", frameLabel},
                   {"url", url},
                   {"viewport", viewport},
                   {"selector", selector},
                   {"component", component},
                   {"requestedStyleEdits", JSONValue(std::move(edits))},
                   {"projectName", projectName},
                   {"xPct", xPct},
                   {"yPct", yPct}};
    // Works for the text and the integer optionals alike; an empty optional adds no key, which
    // fromJSON reads back as no value.
    const auto put = [&](const char* key, const auto& value) {
        if (value) out.emplace(key, JSONValue(*value));
    };
    put("screenshotIndex", screenshotIndex);
    put("area", area);
    put("section", section);
    put("sectionTask", sectionTask);
    put("referenceFrameID", referenceFrameID);
    put("referenceLabel", referenceLabel);
    put("referenceStatus", referenceStatus);
    put("referenceScreenshotIndex", referenceScreenshotIndex);
    return JSONValue(std::move(out));
}

// Reverses toJSON. The eight texts, the style edits and the two positions are required, and the
// first one that is missing or of the wrong kind ends decoding with its error. Members with other
// names are not looked at.
Result<CodexCommentContext, OrvexError> CodexCommentContext::fromJSON(const JSONValue& value) {
    CodexCommentContext context;
    for (auto [target, key] : {std::pair{&context.id, "id"}, {&context.comment, "comment"},
                               {&context.frameLabel, "frameLabel"}, {&context.url, "url"},
                               {&context.viewport, "viewport"}, {&context.selector, "selector"},
                               {&context.component, "component"}, {&context.projectName, "projectName"}}) {
        auto text = OrvexDecoding::string(value, key);
        if (!text) return text.error();
        *target = std::move(*text);
    }
    const JSONValue* edits = value.find("requestedStyleEdits");
    if (!edits) return OrvexDecoding::missing();
    if (!edits->isObject()) return OrvexDecoding::wrongFormat();
    // One edit whose value is not a string rejects the whole record instead of being dropped.
    for (const auto& [property, member] : *edits->asObject()) {
        const auto* text = member.asString();
        if (!text) return OrvexDecoding::wrongFormat();
        context.requestedStyleEdits.emplace(property, *text);
    }
    for (auto [target, key] : {std::pair{&context.xPct, "xPct"}, {&context.yPct, "yPct"}}) {
        const JSONValue* member = value.find(key);
        if (!member) return OrvexDecoding::missing();
        auto number = member->asNumber();
        if (!number) return OrvexDecoding::wrongFormat();
        *target = *number;
    }
    // Shared by the eight optional reads below and tested once after them, so a wrongly typed
    // optional member fails the record just as a required one does.
    bool bad = false;
    context.screenshotIndex = integerMember(value, "screenshotIndex", bad);
    context.referenceScreenshotIndex = integerMember(value, "referenceScreenshotIndex", bad);
    context.area = optionalString(value, "area", bad);
    context.section = optionalString(value, "section", bad);
    context.sectionTask = optionalString(value, "sectionTask", bad);
    context.referenceFrameID = optionalString(value, "referenceFrameID", bad);
    context.referenceLabel = optionalString(value, "referenceLabel", bad);
    context.referenceStatus = optionalString(value, "referenceStatus", bad);
    if (bad) return OrvexDecoding::wrongFormat();
    return context;
}

namespace CodexCommentContextBuilder {

Result make(const std::vector<AnnotationModel>& annotations, const std::vector<FrameModel>& frames,
            const std::vector<SectionModel>& sections, const std::string& projectName,
            const std::map<std::string, std::string>& frameScreenshots) {
    const auto membership = SectionModel::membership(frames, sections);
    std::unordered_map<std::string, std::string> sectionNames;
    for (const auto& section : sections) sectionNames.emplace(section.id, section.name);  // the first of a shared id wins
    // Gives no value for a frame outside every section. An empty optional never equals a section
    // id, so the comparisons below need no separate check.
    const auto sectionOf = [&](const std::string& frameID) -> std::optional<std::string> {
        auto found = membership.find(frameID);
        if (found == membership.end()) return std::nullopt;
        return found->second;
    };

    // Points into the caller's `annotations`, which stays unchanged during the call, and keeps its
    // order; the records come out in that order.
    std::vector<const AnnotationModel*> open;
    std::unordered_set<std::string> commentedFrames;
    for (const auto& annotation : annotations) {
        if (annotation.resolved) continue;
        open.push_back(&annotation);
        commentedFrames.insert(annotation.frameId);
    }

    // Order decides who gets an image slot: reference frames of sections with open comments come
    // first, then the commented frames in project order. A reference counts only while it still
    // belongs to the section that names it.
    std::vector<std::string> candidates;
    for (const auto& section : sections) {
        bool relevant = false;
        for (const auto& frameID : commentedFrames) relevant = relevant || sectionOf(frameID) == section.id;
        if (!relevant || !section.referenceFrameID) continue;
        if (sectionOf(*section.referenceFrameID) == section.id) candidates.push_back(*section.referenceFrameID);
    }
    for (const auto& frame : frames) {
        if (commentedFrames.count(frame.id)) candidates.push_back(frame.id);
    }

    Result result;
    std::unordered_map<std::string, std::int64_t> indexOf;
    for (const auto& frameID : candidates) {
        // Skips a frame listed twice, such as a reference that also has comments, so it takes one
        // slot. Frames without a screenshot take none. With two references and four commented
        // frames, all different and all with screenshots, the references get 0 and 1, the first
        // three commented frames 2 to 4, and the fourth gets no index.
        if (indexOf.count(frameID) || result.images.size() >= maxImages) continue;
        auto shot = frameScreenshots.find(frameID);
        if (shot == frameScreenshots.end()) continue;
        indexOf.emplace(frameID, static_cast<std::int64_t>(result.images.size()));
        result.images.push_back(shot->second);
    }

    for (const AnnotationModel* annotation : open) {
        const FrameModel* frame = nullptr;
        for (const auto& candidate : frames) {
            if (candidate.id == annotation->frameId) {
                frame = &candidate;
                break;
            }
        }
        const SectionModel* section = nullptr;
        if (auto sectionID = sectionOf(annotation->frameId)) {
            for (const auto& candidate : sections) {
                if (candidate.id == *sectionID) {
                    section = &candidate;
                    break;
                }
            }
        }
        const auto extras = annotation->extras.find("element");
        const JSONObject* element = extras == annotation->extras.end() ? nullptr : object(&extras->second);

        CodexCommentContext context;
        context.id = annotation->id;
        context.comment = AnnotationCopyFormatter::prefixCharacters(annotation->comment, maxCommentCharacters);
        // The frame's current label, address and size win over what the annotation stored; the
        // stored label and address serve only when no frame has that id, and the viewport is then
        // empty.
        context.frameLabel = frame ? frame->label : annotation->frameLabel.value_or("Frame");
        context.url = URLRedaction::redact(frame ? frame->url : annotation->frameUrl.value_or(""));
        context.viewport = frame ? wholeNumber(frame->w) + "\u00D7" + wholeNumber(frame->h) : std::string();
        // Goes from the most specific description to the least: path, selector, tag name, then a
        // dash. The first member that is a string is taken, even if it is empty.
        const std::string* selector = string(element, "path");
        if (!selector) selector = string(element, "selector");
        if (!selector) selector = string(element, "tagName");
        context.selector = selector ? *selector : "\u2014";
        const std::string* component = string(element, "componentName");
        if (!component) component = string(element, "component");
        context.component = component ? *component : std::string();
        context.requestedStyleEdits = annotation->edits;
        context.projectName = projectName;
        context.xPct = annotation->xPct;
        context.yPct = annotation->yPct;
        context.area = annotation->areaSummary();

        // Comments on one frame share its screenshot. Without one, the element's own PNG is used
        // if a slot is left; it is not entered in `indexOf`, so another comment on that frame adds
        // its own.
        if (auto index = indexOf.find(annotation->frameId); index != indexOf.end()) {
            context.screenshotIndex = index->second;
        } else if (const std::string* shot = string(element, "screenshot");
                   shot && result.images.size() < maxImages && shot->compare(0, pngPrefix.size(), pngPrefix) == 0) {
            // The size must be read before the push, as it is the position the new image is about
            // to take.
            context.screenshotIndex = static_cast<std::int64_t>(result.images.size());
            result.images.push_back(*shot);
        }

        // A comment outside every section leaves all section and reference fields empty, including
        // the status.
        if (section) {
            auto name = sectionNames.find(section->id);
            if (name != sectionNames.end()) context.section = name->second;
            context.sectionTask = section->task;
            if (section->referenceFrameID) {
                context.referenceFrameID = section->referenceFrameID;
                const FrameModel* reference = nullptr;
                // Repeats the membership test used for the candidates, so a reference frame that
                // has moved to another section is reported as "unavailable", though its id is
                // still passed on.
                if (sectionOf(*section->referenceFrameID) == section->id) {
                    for (const auto& candidate : frames) {
                        if (candidate.id == *section->referenceFrameID) {
                            reference = &candidate;
                            break;
                        }
                    }
                }
                if (reference) {
                    context.referenceStatus = "available";
                    context.referenceLabel = reference->label;
                    // "available" says that the frame exists in the section, not that it has an
                    // image: the index stays empty when the frame had no screenshot or the list
                    // was already full.
                    if (auto index = indexOf.find(reference->id); index != indexOf.end()) {
                        context.referenceScreenshotIndex = index->second;
                    }
                } else {
                    context.referenceStatus = "unavailable";
                }
            } else {
                context.referenceStatus = "not_selected";
            }
        }
        result.comments.push_back(std::move(context));
    }
    return result;
}

} // namespace CodexCommentContextBuilder

} // namespace vantora
