// Agent statuses, images, the project map, and the restores that undo steps call.

#include <algorithm>

#include "model/DataURL.hpp"
#include "model/FrameKind.hpp"
#include "model/JSONValue.hpp"
#include "model/ModelTime.hpp"
#include "model/WorkspaceStore.hpp"

namespace vantora {

namespace {

// Bounds resolutionHistory in each annotation, so that repeated status changes cannot make the
// saved record grow without end.
constexpr std::size_t maxResolutionHistory = 50;
// Takes null so that the result of memberOf or find can be passed straight in. A true result also
// means that asString is not null, which imageDataURLsByUse relies on when it dereferences it.
bool isImageDataURL(const JSONValue* value) {
    const std::string* text = value ? value->asString() : nullptr;
    return text && DataURL::hasImagePrefix(*text);
}

// Null means that the key is absent; a key that holds a JSON null still gives a pointer. The
// pointer aims at the value inside the object, so use it before that key is erased or written
// again.
const JSONValue* memberOf(const JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

} // namespace

// Edits copies and hands them to restoreCommentStatuses, so the whole group becomes one mutation
// and can be undone in one step. Unknown ids are passed over.
void WorkspaceStore::setAgentCommentStatuses(const std::vector<std::string>& ids, bool resolved,
                                             std::chrono::system_clock::time_point date) {
    std::vector<AnnotationModel> changed;
    for (const AnnotationModel& annotation : annotations_) {
        // An annotation that already has the wanted status gets no new date and no history entry.
        // The loop runs over annotations, not ids, so an id given twice still yields one copy.
        if (annotation.resolved != resolved && std::find(ids.begin(), ids.end(), annotation.id) != ids.end()) {
            changed.push_back(annotation);
        }
    }
    if (changed.empty()) return;
    // Made once, so that resolvedAt and the new history entry agree across the whole group.
    const std::string at = iso8601UTC(date);
    for (AnnotationModel& annotation : changed) {
        annotation.resolved = resolved;
        // Written when a comment is reopened too: these two keys tell of the last status change in
        // either direction.
        annotation.extras.insert_or_assign("resolvedBy", JSONValue("MCP agent"));
        annotation.extras.insert_or_assign("resolvedAt", JSONValue(at));
        JSONArray history;
        // A missing history, or one that is not an array, starts empty; otherwise the earlier
        // entries are kept and added to.
        if (const JSONValue* existing = memberOf(annotation.extras, "resolutionHistory")) {
            if (const JSONArray* array = existing->asArray()) history = *array;
        }
        history.push_back(JSONValue::object({{"actor", "MCP agent"}, {"at", at}, {"resolved", resolved}}));
        if (history.size() > maxResolutionHistory) {
            // New entries go to the end, so the oldest are cut from the front. With 50 stored and
            // one pushed there are 51, and only the first goes; a loaded history of 80 becomes 81
            // and loses its first 31.
            history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(maxResolutionHistory));
        }
        annotation.extras.insert_or_assign("resolutionHistory", JSONValue(std::move(history)));
    }
    restoreCommentStatuses(changed);
}

// Works in both directions, since each run reports the records it replaced: reversing that
// mutation brings them back, and reversing again returns to the records given here. Whole records
// are swapped, so every field takes the given value, not only the status.
void WorkspaceStore::restoreCommentStatuses(const std::vector<AnnotationModel>& given) {
    std::vector<AnnotationModel> previous;
    for (const AnnotationModel& annotation : given) {
        AnnotationModel* stored = findAnnotation(annotation.id);
        // A comment deleted in the meantime is not created again, and an equal one stays out of
        // the mutation.
        if (!stored || *stored == annotation) continue;
        previous.push_back(std::exchange(*stored, annotation));
    }
    if (previous.empty()) return;
    finish(WorkspaceMutation::CommentStatusesChanged{std::move(previous)});
}

// Returns copies of the texts in list order and keeps repeats: one picture used by two frames
// gives two entries. A comment's picture sits one level deeper, under "element" and then
// "screenshot".
WorkspaceStore::ImageDataURLs WorkspaceStore::imageDataURLsByUse() const {
    ImageDataURLs result;
    for (const FrameModel& frame : frames_) {
        const JSONValue* image = memberOf(frame.extras, "imgUrl");
        if (isImageDataURL(image)) result.frames.push_back(*image->asString());
    }
    for (const AnnotationModel& annotation : annotations_) {
        const JSONValue* element = memberOf(annotation.extras, "element");
        const JSONValue* screenshot = element ? element->find("screenshot") : nullptr;
        if (isImageDataURL(screenshot)) result.comments.push_back(*screenshot->asString());
    }
    return result;
}

// The map goes from old text to new text, so a picture used in several places changes in all of
// them, in one mutation that covers both lists.
void WorkspaceStore::replaceImages(const std::map<std::string, std::string>& replacements) {
    if (replacements.empty()) return;
    // The lists as they are; records share their strings, so this copies no picture.
    std::vector<FrameModel> previousFrames = frames_;
    // Both copies must be taken before the loops below start to write, or undo would bring back
    // the new pictures.
    std::vector<AnnotationModel> previousAnnotations = annotations_;
    bool replaced = false;
    for (FrameModel& frame : frames_) {
        const JSONValue* image = memberOf(frame.extras, "imgUrl");
        const std::string* text = image ? image->asString() : nullptr;
        if (!text) continue;
        const auto it = replacements.find(*text);
        // A picture mapped to itself does not count as replaced; without this test such a map
        // would be reported as a change.
        if (it == replacements.end() || it->second == *text) continue;
        frame.extras.insert_or_assign("imgUrl", JSONValue(it->second));
        replaced = true;
    }
    for (AnnotationModel& annotation : annotations_) {
        const auto element = annotation.extras.find("element");
        // The screenshot is written back into this value in place, so anything but an object is
        // left alone.
        if (element == annotation.extras.end() || !element->second.isObject()) continue;
        const JSONValue* screenshot = element->second.find("screenshot");
        const std::string* text = screenshot ? screenshot->asString() : nullptr;
        if (!text) continue;
        const auto it = replacements.find(*text);
        if (it == replacements.end() || it->second == *text) continue;
        // This overwrites the value that text points into, so text must not be used after it. The
        // new picture comes from the map and is not affected.
        element->second.set("screenshot", JSONValue(it->second));
        replaced = true;
    }
    if (!replaced) return;
    finish(WorkspaceMutation::ImagesReplaced{std::move(previousFrames), std::move(previousAnnotations)});
}

// Swaps in whole lists, not only pictures, so it has to run on the state that the reported
// replacement left: a frame added since then would vanish. It reports the lists it took out, which
// makes it its own reversal.
void WorkspaceStore::restoreImages(const std::vector<FrameModel>& frames, const std::vector<AnnotationModel>& annotations) {
    std::vector<FrameModel> previousFrames = std::exchange(frames_.edit(), frames);
    std::vector<AnnotationModel> previousAnnotations = std::exchange(annotations_.edit(), annotations);
    finish(WorkspaceMutation::ImagesReplaced{std::move(previousFrames), std::move(previousAnnotations)});
}

// The action name is passed on unchanged, so that the mutation of a reversal carries the same name
// as the one it reverses.
void WorkspaceStore::restoreSections(const std::vector<SectionModel>& sections, const std::string& action) {
    std::vector<SectionModel> previous = std::exchange(sections_, sections);
    finish(WorkspaceMutation::SectionsChanged{std::move(previous), action});
}

// The mutation does not carry the old map, so there is nothing for reverse to put back.
void WorkspaceStore::setProjectMap(const ProjectMapSnapshot& map) {
    if (projectMap_ && *projectMap_ == map) return;
    projectMap_ = map;
    finish(WorkspaceMutation::ProjectMapChanged{});
}

// Puts back only what belongs to the picture, so that a move or a rename made since the update
// survives.
void WorkspaceStore::restoreFrameImage(const FrameModel& previous) {
    FrameModel* frame = findFrame(previous.id);
    if (!frame || !showsPicture(frameKind(*frame))) return;
    // Copied before the first write: this is the state that reversing the reversal returns to.
    FrameModel current = *frame;
    // These are the keys that updateFrameImage writes. A key added there must be added here too,
    // or undo would leave it behind.
    for (const char* key : {"imgUrl", "natW", "natH", "imageUpdatedBy", "imageUpdatedAt"}) {
        if (const JSONValue* value = memberOf(previous.extras, key)) {
            frame->extras.insert_or_assign(key, *value);
        } else {
            // A key that was absent has to be absent again: after undoing a frame's first update,
            // no imageUpdatedBy remains.
            frame->extras.erase(key);
        }
    }
    frame->filePath = previous.filePath;
    finish(WorkspaceMutation::FrameImageUpdated{std::move(current)});
}

// Both setFrameScreenRecipe and setSimulatorCapture report this kind of mutation, without saying
// which of them ran, so flow, deeplink and capture recipe are all put back.
void WorkspaceStore::restoreScreenRecipe(const FrameModel& previous) {
    FrameModel* frame = findFrame(previous.id);
    if (!frame || !showsPicture(frameKind(*frame))) return;
    FrameModel current = *frame;
    frame->setFlow(previous.flow());
    frame->setDeeplink(previous.deeplink());
    if (const JSONValue* recipe = memberOf(previous.extras, "simulatorCapture")) {
        frame->extras.insert_or_assign("simulatorCapture", *recipe);
    } else {
        frame->extras.erase("simulatorCapture");
    }
    finish(WorkspaceMutation::FrameScreenRecipeChanged{std::move(current)});
}

// ---------------------------------------------------------------------------------------------
// Reversal

void WorkspaceStore::reverse(const WorkspaceMutation& mutation) {
    using M = WorkspaceMutation;
    // The mutation may live in this store's own report; work from a copy of what is needed.
    const M::Case change = mutation.value;
    // Each branch calls an ordinary store operation, which checks its input and reports a mutation
    // of its own. That report is what a redo can reverse in turn.
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, M::CommentStatusesChanged>) {
                restoreCommentStatuses(c.previous);
            } else if constexpr (std::is_same_v<T, M::FramesReordered>) {
                reorderFrames(c.previousIDs);
            } else if constexpr (std::is_same_v<T, M::FrameCreated>) {
                deleteFrame(c.frame.id);
            } else if constexpr (std::is_same_v<T, M::FrameMoved>) {
                moveFrame(c.id, c.oldOrigin);
            } else if constexpr (std::is_same_v<T, M::FrameDeleted>) {
                // The frame has to come first, because createLink refuses a link whose end frames
                // are not there. The saved index returns the frame to its old place in the list.
                createFrame(c.frame, c.index);
                for (const LinkModel& link : c.links) createLink(link);
                for (const AnnotationModel& annotation : c.annotations) createAnnotation(annotation);
            } else if constexpr (std::is_same_v<T, M::LinkCreated>) {
                deleteLink(c.link.id);
            } else if constexpr (std::is_same_v<T, M::LinkDeleted>) {
                createLink(c.link);
            } else if constexpr (std::is_same_v<T, M::LinkBendsChanged>) {
                setLinkBends(c.previous.id, c.previous.bends());
            } else if constexpr (std::is_same_v<T, M::ImagesReplaced>) {
                restoreImages(c.previousFrames, c.previousAnnotations);
            } else if constexpr (std::is_same_v<T, M::FrameImageUpdated>) {
                restoreFrameImage(c.previous);
            } else if constexpr (std::is_same_v<T, M::FrameScreenRecipeChanged>) {
                restoreScreenRecipe(c.previous);
            } else if constexpr (std::is_same_v<T, M::AnnotationCreated>) {
                deleteAnnotation(c.annotation.id);
            } else if constexpr (std::is_same_v<T, M::AnnotationUpdated>) {
                updateAnnotation(c.id, c.previous.comment, c.previous.color, c.previous.edits);
            } else if constexpr (std::is_same_v<T, M::AnnotationResolvedToggled>) {
                toggleAnnotationResolved(c.id);
            } else if constexpr (std::is_same_v<T, M::AnnotationDeleted>) {
                createAnnotation(c.annotation);
            } else if constexpr (std::is_same_v<T, M::SectionsChanged>) {
                restoreSections(c.previous, c.action);
            }
            // frameResized, frameRenamed, viewportChanged, projectMapChanged, countersReset and
            // sectionCollapseChanged have no reversal.
        },
        change);
}

// The kinds without a name are those for which reverse has no branch; the two lists have to stay
// in step.
std::optional<std::string> WorkspaceMutation::undoActionName() const {
    // Without a default case, a compiler can warn when a new kind is not handled here.
    switch (kind()) {
    case Kind::commentStatusesChanged: return "Change Agent Comment Status";
    case Kind::framesReordered: return "Reorder Frames";
    case Kind::frameCreated: return "Add Frame";
    case Kind::frameMoved: return "Move Frames";
    case Kind::frameDeleted: return "Delete Frame";
    case Kind::linkCreated: return "Add Link";
    case Kind::linkDeleted: return "Delete Link";
    case Kind::linkBendsChanged: return "Move Link Bend";
    case Kind::imagesReplaced: return "Reduce Image Sizes";
    case Kind::frameImageUpdated: return "Update Frame Image";
    case Kind::frameScreenRecipeChanged: return "Edit Screen Flow";
    case Kind::annotationCreated: return "Add Comment";
    case Kind::annotationUpdated: return "Edit Comment";
    case Kind::annotationResolvedToggled: return "Change Comment Status";
    case Kind::annotationDeleted: return "Delete Comment";
    // Section changes share one kind, so the mutation itself brings the name.
    case Kind::sectionsChanged: return as<SectionsChanged>()->action;
    case Kind::frameResized:
    case Kind::frameRenamed:
    case Kind::viewportChanged:
    case Kind::projectMapChanged:
    case Kind::countersReset:
    case Kind::sectionCollapseChanged: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace vantora
