/*
 * Builds the text from annotation records in two layers. fullText() first groups the open
 * annotations by frame id, then writes a header per group and calls line() for each member. The
 * header prefers the live frame and falls back to the URL and label recorded with the annotation
 * when no frame matches. line() reads the loosely typed "element" JSON through helpers that return
 * null for a missing member or one of another kind, so such a member just drops its part of the
 * text. The returned pointers point into the records, which must outlive the call.
 */
#include "comments/AnnotationCopyFormatter.hpp"

#include "model/RecordFields.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <unordered_map>

namespace vantora::AnnotationCopyFormatter {

namespace {

// Null when the annotation has no "element" or when that value is not an object; line() then
// writes the word "element" instead of a tag.
const JSONObject* elementRecord(const AnnotationModel& annotation) {
    auto it = annotation.extras.find("element");
    return it == annotation.extras.end() ? nullptr : it->second.asObject();
}

// A string member of an object; nothing when absent or of another kind.
const std::string* stringMember(const JSONObject* object, std::string_view key) {
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : it->second.asString();
}

const JSONObject* objectMember(const JSONObject* object, std::string_view key) {
    // Accepting null lets lookups be chained: line() can ask for a style in "computedStyles"
    // without first checking that the object was recorded.
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : it->second.asObject();
}

// Splits at every Unicode white-space character (line breaks included), drops empty pieces and
// joins the rest with single spaces.
std::string collapseWhiteSpace(const std::string& text) {
    std::string out;
    std::string piece;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    // Ends the current piece. An empty piece is ignored, so runs of white space and white space at
    // the start add nothing: "a", two line feeds and "b" become "a b".
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT moves i past one code point and gives a negative value for malformed UTF-8. Such
        // bytes count as text and are copied as they are.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            flush();
        } else {
            piece.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    // The last piece has no white space after it, so it is still waiting here.
    flush();
    return out;
}

// The first three class names (split at U+0020 only, empty pieces dropped), single-spaced.
std::string firstClasses(const std::string& classText) {
    std::string out;
    int taken = 0;
    std::size_t pos = 0;
    while (pos <= classText.size() && taken < 3) {
        std::size_t end = classText.find(' ', pos);
        if (end == std::string::npos) end = classText.size();
        // An empty piece comes from two spaces in a row and does not use up one of the three
        // places. With "btn  primary lg wide", position 4 yields an empty piece, then "primary"
        // and "lg" follow, and the loop stops with "btn primary lg".
        if (end > pos) {
            if (!out.empty()) out += ' ';
            out.append(classText, pos, end - pos);
            ++taken;
        }
        pos = end + 1;
    }
    return out;
}

std::string integerText(double value) {
    // Not finite or out of range: written as 0 (what such a size means is unknown).
    return std::to_string(truncatedInt64(value).value_or(0));
}

} // namespace

std::string prefixCharacters(const std::string& text, std::size_t count) {
    if (count == 0) return {};
    // ASCII without CR: every byte is one character.
    bool simple = true;
    // A carriage return rules out the short way because CR LF is one character made of two bytes:
    // two characters of "a\r\nb" are "a\r\n", while cutting at two bytes would split the pair.
    for (unsigned char c : text) {
        if (c >= 0x80 || c == '\r') {
            simple = false;
            break;
        }
    }
    if (simple) return text.substr(0, count);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the whole text is returned, so the result can then be longer than
    // count.
    if (U_FAILURE(status) || !it) return text;
    it->setText(unicode);
    int32_t end = it->first();
    for (std::size_t n = 0; n < count; ++n) {
        const int32_t next = it->next();
        // The text has fewer characters than asked for, so all of it is taken.
        if (next == icu::BreakIterator::DONE) {
            end = unicode.length();
            break;
        }
        end = next;
    }
    std::string out;
    // The iterator's positions count UTF-16 units, so the cut is made on the ICU string and not on
    // the bytes of the UTF-8 text.
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

std::string line(const AnnotationModel& annotation, const std::string& comment,
                 const std::map<std::string, std::string>& edits, std::optional<std::size_t> index) {
    const JSONObject* element = elementRecord(annotation);
    // Index 0 prints "1. ". Without an index, an annotation whose num is 7 prints "7. ".
    std::string out = index ? std::to_string(*index + 1) : std::to_string(annotation.num);
    out += ". ";
    const std::string* tagName = stringMember(element, "tagName");
    const std::string tag = tagName ? *tagName : std::string();
    if (element) {
        out += "<" + tag + ">";
    } else {
        out += "element";
    }
    if (const std::string* text = stringMember(element, "textContent"); text && !text->empty()) {
        // Cut first, collapsed second: the limit of 80 counts the original characters, so the
        // quoted text can come out shorter than 80.
        out += " \"" + collapseWhiteSpace(prefixCharacters(*text, 80)) + "\"";
    }
    out += "\n   Comment: ";
    // Uses the passed comment, not annotation.comment, so that unsaved text can be formatted.
    out += comment.empty() ? std::string("(none)") : comment;
    if (auto summary = annotation.areaSummary()) out += "\n   Area: " + *summary;
    if (element) {
        std::string classPart;
        if (const JSONObject* attributes = objectMember(element, "attributes")) {
            if (const std::string* cls = stringMember(attributes, "class"); cls && !cls->empty()) {
                classPart = " class=\"" + firstClasses(*cls) + "\"";
            }
        }
        out += "\n   Selector: <" + tag + classPart + ">";
        if (const std::string* path = stringMember(element, "path"); path && !path->empty()) out += "\n   Path: " + *path;
        if (const std::string* name = stringMember(element, "componentName"); name && !name->empty()) {
            out += "\n   Component: <" + *name + ">";
        }
    }
    if (!edits.empty()) {
        out += "\n   Edits:";
        const JSONObject* styles = objectMember(element, "computedStyles");
        // std::map orders keys by bytes, which for UTF-8 is code-point order.
        for (const auto& [key, value] : edits) {
            // Null when no computed value was recorded for this property; the old value is then
            // written as empty between its backticks.
            const std::string* old = stringMember(styles, key);
            out += "\n     - " + key + ": `" + (old ? *old : std::string()) + "` \u2192 `" + value + "`";
        }
    }
    return out;
}

std::string fullText(const std::vector<AnnotationModel>& annotations, const std::vector<FrameModel>& frames,
                     const std::vector<SectionModel>& sections) {
    // The URL and label come from the first open annotation of the frame. Members point into the
    // caller's vector, which keeps the order of the annotations.
    struct Group {
        std::string frameId;
        std::optional<std::string> url;
        std::optional<std::string> label;
        std::vector<const AnnotationModel*> members;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupOf;
    for (const auto& annotation : annotations) {
        if (annotation.resolved) continue;
        // The map holds each frame's index in groups. For frames A, B, A it stores A as 0 and B as
        // 1; the third emplace inserts nothing and returns 0, so that annotation joins the first
        // group.
        auto [it, inserted] = groupOf.emplace(annotation.frameId, groups.size());
        if (inserted) groups.push_back({annotation.frameId, annotation.frameUrl, annotation.frameLabel, {}});
        groups[it->second].members.push_back(&annotation);
    }
    if (groups.empty()) return "No comments.";

    const auto membership = SectionModel::membership(frames, sections);
    std::unordered_map<std::string, const SectionModel*> sectionById;
    for (const auto& section : sections) sectionById.emplace(section.id, &section);  // first of a shared id wins

    std::string out;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        const FrameModel* frame = nullptr;
        for (const auto& candidate : frames) {
            if (candidate.id == group.frameId) {
                frame = &candidate;
                break;
            }
        }
        // The frame may have been replaced by one with a new id. The first frame with the recorded
        // URL then stands in for it.
        if (!frame && group.url) {
            for (const auto& candidate : frames) {
                if (candidate.url == *group.url) {
                    frame = &candidate;
                    break;
                }
            }
        }
        std::string title = "page";
        if (frame && !frame->label.empty()) title = frame->label;
        else if (group.label && !group.label->empty()) title = *group.label;
        if (g > 0) out += "\n\n";
        out += "# Vantora Studio \u2014 " + title;
        out += "\n";
        if (frame) out += frame->url;
        else if (group.url) out += *group.url;
        // The size is known only from a live frame, so a group without one shows no size.
        if (frame) out += " \u00B7 " + integerText(frame->w) + "\u00D7" + integerText(frame->h);
        const std::size_t count = group.members.size();
        out += " \u00B7 " + std::to_string(count) + " comment" + (count >= 2 ? "s" : "");
        // Looked up by the recorded frame id, not by the id of a frame that was matched through
        // its URL.
        if (auto member = membership.find(group.frameId); member != membership.end()) {
            if (auto section = sectionById.find(member->second); section != sectionById.end()) {
                out += "\nSection: " + section->second->name;
            }
        }
        out += "\nFollow my instructions on these elements.";
        out += "\nWhen applying design changes, map values to the project design system (Tailwind classes, CSS "
               "variables, or design tokens).";
        out += "\n---";
        for (std::size_t i = 0; i < count; ++i) {
            const AnnotationModel& annotation = *group.members[i];
            // Passing i restarts the numbering at 1 in each group, whatever the annotations' own
            // numbers are.
            out += "\n" + line(annotation, annotation.comment, annotation.edits, i);
        }
    }
    return out;
}

} // namespace vantora::AnnotationCopyFormatter
