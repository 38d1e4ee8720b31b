// Comment, section and counter operations of the workspace store.

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/JSONValue.hpp"
#include "model/ModelTime.hpp"
#include "model/WorkspaceStore.hpp"
#include "platform/AsciiText.hpp"

namespace vantora {

namespace {

// Stays at the largest value because signed overflow is undefined behaviour; from there on the
// same number is handed out again.
std::int64_t saturatingIncrement(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Comments

std::optional<AnnotationModel> WorkspaceStore::createAnnotation(const AnnotationModel& annotation) {
    // Ids must be unique and a comment must belong to an existing frame; otherwise nothing is
    // added or reported.
    if (findAnnotation(annotation.id) || !findFrame(annotation.frameId)) return std::nullopt;
    // JSON has no NaN or infinity, so such a position could not be saved.
    if (!std::isfinite(annotation.xPct) || !std::isfinite(annotation.yPct)) return std::nullopt;
    annotations_.push_back(annotation);
    // Keeps the counter beyond numbers that arrive from elsewhere, without lowering it: with the
    // counter at 5, a comment numbered 7 moves it to 8, while one numbered 3 leaves it at 5.
    nextAnnNum_ = std::max(nextAnnNum_, saturatingIncrement(annotation.num));
    finish(WorkspaceMutation::AnnotationCreated{annotation});
    return annotation;
}

// An absent argument leaves its field alone. Given edits replace the whole map and are not merged
// into it, so the caller passes the entries to keep as well.
void WorkspaceStore::updateAnnotation(const std::string& id, const std::optional<std::string>& comment,
                                      const std::optional<std::string>& color,
                                      const std::optional<std::map<std::string, std::string>>& edits) {
    AnnotationModel* annotation = findAnnotation(id);
    if (!annotation) return;
    AnnotationModel updated = *annotation;
    if (comment) updated.comment = *comment;
    if (color) updated.color = *color;
    if (edits) updated.edits = *edits;
    // The changes were made on a copy so that a call that alters nothing can stop here, without a
    // report.
    if (updated == *annotation) return;
    AnnotationModel previous = std::exchange(*annotation, std::move(updated));
    finish(WorkspaceMutation::AnnotationUpdated{id, std::move(previous)});
}

void WorkspaceStore::toggleAnnotationResolved(const std::string& id) {
    AnnotationModel* annotation = findAnnotation(id);
    if (!annotation) return;
    const bool wasResolved = annotation->resolved;
    if (annotation->extras.count("resolvedBy")) {
        // A status an agent set: the user's toggle is recorded as theirs, history unchanged.
        AnnotationModel copy = *annotation;
        copy.resolved = !wasResolved;
        copy.extras.insert_or_assign("resolvedBy", JSONValue("you"));
        copy.extras.insert_or_assign("resolvedAt", JSONValue(nowText()));
        // This path ends without an AnnotationResolvedToggled, whose single bool could not restore
        // the earlier resolvedBy and resolvedAt.
        restoreCommentStatuses({copy});
        return;
    }
    annotation->resolved = !wasResolved;
    finish(WorkspaceMutation::AnnotationResolvedToggled{id, wasResolved});
}

// Goes through the toggle so that a status set by an agent gets the same handling; asking for the
// current state does nothing.
void WorkspaceStore::setAnnotationResolved(const std::string& id, bool resolved) {
    AnnotationModel* annotation = findAnnotation(id);
    if (!annotation || annotation->resolved == resolved) return;
    toggleAnnotationResolved(id);
}

void WorkspaceStore::deleteAnnotation(const std::string& id) {
    AnnotationModel* found = findAnnotation(id);
    if (!found) return;
    // Copied before the erase, which leaves the found pointer unusable; the report needs the full
    // comment for undo.
    AnnotationModel annotation = *found;
    std::erase_if(annotations_.edit(), [&](const AnnotationModel& a) { return a.id == id; });
    finish(WorkspaceMutation::AnnotationDeleted{std::move(annotation)});
}

// Uses up a number without creating a comment or reporting a change. With the counter at 4 it
// returns 4 and leaves 5; creating comment 4 afterwards keeps it at 5.
std::int64_t WorkspaceStore::allocateAnnotationNum() {
    const std::int64_t number = nextAnnNum_;
    nextAnnNum_ = saturatingIncrement(nextAnnNum_);
    return number;
}

// ---------------------------------------------------------------------------------------------
// Sections

std::optional<SectionModel> WorkspaceStore::createSection(const std::string& name, const Rect& rect) {
    if (!isFinite(rect)) return std::nullopt;
    const Rect standard = standardized(rect);
    // The size is tested after standardizing, so the direction in which the rectangle was drawn
    // does not matter. The negated form also turns away NaN; a side of exactly 1 is accepted.
    if (!(standard.width >= 1) || !(standard.height >= 1)) return std::nullopt;
    // The full list is copied before the change because SectionsChanged is reversed from it. The
    // other section edits that report this case do the same.
    std::vector<SectionModel> previous = sections_;
    SectionModel section{.id = "s" + environment_.newUUID(), .name = name, .rect = standard};
    sections_.push_back(section);
    finish(WorkspaceMutation::SectionsChanged{std::move(previous), "Create Section"});
    return section;
}

// The caller supplies the action text, since one call serves different gestures on the rectangle.
void WorkspaceStore::setSectionRect(const std::string& id, const Rect& rect, const std::string& action) {
    SectionModel* section = findSection(id);
    if (!section || !isFinite(rect)) return;
    const Rect standard = standardized(rect);
    // Both sides are standardized, so another spelling of the same area is not a change.
    if (standardized(section->rect) == standard) return;
    std::vector<SectionModel> previous = sections_;
    findSection(id)->rect = standard;
    finish(WorkspaceMutation::SectionsChanged{std::move(previous), action});
}

void WorkspaceStore::deleteSection(const std::string& id) {
    if (!findSection(id)) return;
    std::vector<SectionModel> previous = sections_;
    // The frames inside stay in the project; membership is computed from the remaining sections
    // when next asked for.
    std::erase_if(sections_, [&](const SectionModel& s) { return s.id == id; });
    finish(WorkspaceMutation::SectionsChanged{std::move(previous), "Remove Section"});
}

void WorkspaceStore::renameSection(const std::string& id, const std::string& name) {
    SectionModel* section = findSection(id);
    if (!section || section->name == name) return;
    std::vector<SectionModel> previous = sections_;
    findSection(id)->name = name;
    finish(WorkspaceMutation::SectionsChanged{std::move(previous), "Rename Section"});
}

void WorkspaceStore::setSectionReference(const std::string& id, const std::optional<std::string>& frameID) {
    SectionModel* section = findSection(id);
    if (!section || section->referenceFrameID == frameID) return;
    // Clearing the reference needs no check. A frame can be set only while it belongs to this
    // section; otherwise the call does nothing.
    if (frameID) {
        const auto membership = sectionMembership();
        const auto it = membership.find(*frameID);
        if (it == membership.end() || it->second != section->id) return;
    }
    std::vector<SectionModel> previous = sections_;
    findSection(id)->referenceFrameID = frameID;
    finish(WorkspaceMutation::SectionsChanged{std::move(previous), "Set Section Reference"});
}

void WorkspaceStore::setSectionTask(const std::string& id, const std::string& task) {
    SectionModel* section = findSection(id);
    if (!section) return;
    std::string text = AsciiText::trimmed(task);
    // Compared after trimming, so typing spaces around an unchanged task makes no undo step.
    if (section->task == text) return;
    std::vector<SectionModel> previous = sections_;
    findSection(id)->task = std::move(text);
    finish(WorkspaceMutation::SectionsChanged{std::move(previous), "Edit Section Task"});
}

void WorkspaceStore::setSectionCollapsed(const std::string& id, bool collapsed) {
    SectionModel* section = findSection(id);
    if (!section || section->collapsed == collapsed) return;
    section->collapsed = collapsed;
    // Reported without an earlier list, unlike the other section edits, because folding is saved
    // but not undone.
    finish(WorkspaceMutation::SectionCollapseChanged{});
}

// Returns copies in the order of frames_. Membership is worked out once before the loop, not again
// for each frame.
std::vector<FrameModel> WorkspaceStore::frames(const SectionModel& section) const {
    const auto membership = sectionMembership();
    std::vector<FrameModel> result;
    for (const FrameModel& frame : frames_) {
        const auto it = membership.find(frame.id);
        if (it != membership.end() && it->second == section.id) result.push_back(frame);
    }
    return result;
}

std::optional<FrameModel> WorkspaceStore::referenceFrame(const SectionModel& section) const {
    if (!section.referenceFrameID) return std::nullopt;
    const auto membership = sectionMembership();
    const auto it = membership.find(*section.referenceFrameID);
    // Checked again on reading because the frame may have left the section since it was set. The
    // stored id is kept, so the reference works again if the frame returns.
    if (it == membership.end() || it->second != section.id) return std::nullopt;
    return frame(*section.referenceFrameID);
}

// Computed afresh from the current frames and sections, so no cached result has to be kept in step
// with moves. A frame missing from the map belongs to no section.
std::unordered_map<std::string, std::string> WorkspaceStore::sectionMembership() const {
    return SectionModel::membership(frames_, sections_);
}

// ---------------------------------------------------------------------------------------------
// Counters

std::int64_t WorkspaceStore::allocateFrameNum() {
    const std::int64_t number = nextFrameNum_;
    nextFrameNum_ = saturatingIncrement(nextFrameNum_);
    return number;
}

// Renumbers frames and comments by their position in the lists: frames numbered 2, 5 and 9 become
// 1, 2 and 3, and the next one gets 4.
void WorkspaceStore::resetCounters() {
    const auto frameCount = static_cast<std::int64_t>(frames_.size());
    const auto commentCount = static_cast<std::int64_t>(annotations_.size());
    // The counters are compared too, because they can be off while the numbers are right: comments
    // 1 and 2 with the counter at 4 still need it set back to 3.
    bool changed = nextFrameNum_ != frameCount + 1 || nextAnnNum_ != commentCount + 1;
    std::int64_t position = 1;
    for (FrameModel& frame : frames_) {
        if (frame.num != position) {
            frame.num = position;
            changed = true;
        }
        ++position;
    }
    position = 1;
    for (AnnotationModel& annotation : annotations_) {
        if (annotation.num != position) {
            annotation.num = position;
            changed = true;
        }
        ++position;
    }
    nextFrameNum_ = frameCount + 1;
    nextAnnNum_ = commentCount + 1;
    // One report at the end, when numbers and counters agree again; a project already in order
    // reports nothing.
    if (changed) finish(WorkspaceMutation::CountersReset{});
}

} // namespace vantora
