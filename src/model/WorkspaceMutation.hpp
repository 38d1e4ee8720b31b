/*
 * Describes an edit as a tagged value that can be compared, branched on and kept for undo. A store
 * operation changes its data first, then hands one case struct to its finish step; the document
 * takes mutations through workspaceStoreDidApplyMutation. Receivers branch on kind() or fetch the
 * details with as(). Some cases hold whole earlier records, some an id with one old value, and
 * some nothing at all, in which case the receiver must read the store to learn the present state.
 */
#pragma once
// One reported change of a workspace store. Each case carries what is needed to reverse it
// (viewportChanged alone carries the new state); the reversal is a plain store operation
// (WorkspaceStore::reverse).

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/AnnotationModel.hpp"
#include "model/FrameModel.hpp"
#include "model/LinkModel.hpp"
#include "model/SectionModel.hpp"
#include "model/ViewportModel.hpp"
#include "platform/Geometry.hpp"

namespace vantora {

struct WorkspaceMutation {
    // Whole annotations are kept because a status is more than the resolved flag: who set it and
    // when sit in the extras, and a bool could not bring those back.
    struct CommentStatusesChanged {
        std::vector<AnnotationModel> previous;
        friend bool operator==(const CommentStatusesChanged&, const CommentStatusesChanged&) = default;
    };
    struct FramesReordered {
        std::vector<std::string> previousIDs;
        friend bool operator==(const FramesReordered&, const FramesReordered&) = default;
    };
    struct FrameCreated {
        FrameModel frame;
        friend bool operator==(const FrameCreated&, const FrameCreated&) = default;
    };
    // The new origin is not carried; a receiver that needs it looks the frame up by id.
    struct FrameMoved {
        std::string id;
        Point oldOrigin;
        friend bool operator==(const FrameMoved&, const FrameMoved&) = default;
    };
    struct FrameResized {
        std::string id;
        Size oldSize;
        friend bool operator==(const FrameResized&, const FrameResized&) = default;
    };
    // There is no old name here, so the earlier one cannot be rebuilt from this value.
    struct FrameRenamed {
        std::string id;
        friend bool operator==(const FrameRenamed&, const FrameRenamed&) = default;
    };
    // Carries the comments and links along with the frame, so that one undo can bring all of them
    // back. The order matters on the way back: createAnnotation refuses a comment whose frame is
    // not in the store.
    struct FrameDeleted {
        FrameModel frame;
        std::vector<AnnotationModel> annotations;
        std::vector<LinkModel> links;
        // Where the frame stood in the stacking order; undo puts it back there.
        std::size_t index = 0;
        friend bool operator==(const FrameDeleted&, const FrameDeleted&) = default;
    };
    struct LinkCreated {
        LinkModel link;
        friend bool operator==(const LinkCreated&, const LinkCreated&) = default;
    };
    struct LinkDeleted {
        LinkModel link;
        friend bool operator==(const LinkDeleted&, const LinkDeleted&) = default;
    };
    struct LinkBendsChanged {
        LinkModel previous;
        friend bool operator==(const LinkBendsChanged&, const LinkBendsChanged&) = default;
    };
    // Frames and annotations travel in one case, so a replacement that touches both is a single
    // change to reverse.
    struct ImagesReplaced {
        std::vector<FrameModel> previousFrames;
        std::vector<AnnotationModel> previousAnnotations;
        friend bool operator==(const ImagesReplaced&, const ImagesReplaced&) = default;
    };
    struct FrameImageUpdated {
        FrameModel previous;
        friend bool operator==(const FrameImageUpdated&, const FrameImageUpdated&) = default;
    };
    struct FrameScreenRecipeChanged {
        FrameModel previous;
        friend bool operator==(const FrameScreenRecipeChanged&, const FrameScreenRecipeChanged&) = default;
    };
    struct AnnotationCreated {
        AnnotationModel annotation;
        friend bool operator==(const AnnotationCreated&, const AnnotationCreated&) = default;
    };
    // The whole earlier annotation is kept, so a call that changed comment, colour and edits
    // together is reversed in one go.
    struct AnnotationUpdated {
        std::string id;
        AnnotationModel previous;
        friend bool operator==(const AnnotationUpdated&, const AnnotationUpdated&) = default;
    };
    // wasResolved is the value before the toggle; the state after it is the opposite.
    struct AnnotationResolvedToggled {
        std::string id;
        bool wasResolved = false;
        friend bool operator==(const AnnotationResolvedToggled&, const AnnotationResolvedToggled&) = default;
    };
    struct AnnotationDeleted {
        AnnotationModel annotation;
        friend bool operator==(const AnnotationDeleted&, const AnnotationDeleted&) = default;
    };
    struct ViewportChanged {
        ViewportModel viewport;  // the new viewport
        friend bool operator==(const ViewportChanged&, const ViewportChanged&) = default;
    };
    // Holds the complete earlier section list, so creating, removing, renaming and reshaping
    // sections can share one case and one way back. The action text, such as "Rename Section",
    // tells them apart.
    struct SectionsChanged {
        std::vector<SectionModel> previous;
        std::string action;
        friend bool operator==(const SectionsChanged&, const SectionsChanged&) = default;
    };
    struct ProjectMapChanged {
        friend bool operator==(const ProjectMapChanged&, const ProjectMapChanged&) = default;
    };
    // The old numbers are not carried, so a renumbering cannot be reversed from this value.
    struct CountersReset {
        friend bool operator==(const CountersReset&, const CountersReset&) = default;
    };
    // Does not say which section was folded or opened, and two such values compare equal; the
    // state has to be read from the store.
    struct SectionCollapseChanged {
        friend bool operator==(const SectionCollapseChanged&, const SectionCollapseChanged&) = default;
    };

    // The 22 cases in their fixed order; Kind numbers them alike.
    using Case = std::variant<CommentStatusesChanged, FramesReordered, FrameCreated, FrameMoved, FrameResized,
                              FrameRenamed, FrameDeleted, LinkCreated, LinkDeleted, LinkBendsChanged, ImagesReplaced,
                              FrameImageUpdated, FrameScreenRecipeChanged, AnnotationCreated, AnnotationUpdated,
                              AnnotationResolvedToggled, AnnotationDeleted, ViewportChanged, SectionsChanged,
                              ProjectMapChanged, CountersReset, SectionCollapseChanged>;
    enum class Kind {
        commentStatusesChanged, framesReordered, frameCreated, frameMoved, frameResized, frameRenamed,
        frameDeleted, linkCreated, linkDeleted, linkBendsChanged, imagesReplaced, frameImageUpdated,
        frameScreenRecipeChanged, annotationCreated, annotationUpdated, annotationResolvedToggled,
        annotationDeleted, viewportChanged, sectionsChanged, projectMapChanged, countersReset,
        sectionCollapseChanged,
    };

    Case value;

    // Deliberately not explicit: a case struct converts by itself where a WorkspaceMutation is
    // expected. A type that is not one of the cases fails to compile.
    template <class T>
    WorkspaceMutation(T mutationCase) : value(std::move(mutationCase)) {}

    // The cast relies on Case and Kind listing the cases in the same order: FrameDeleted has index
    // 6 and so has Kind::frameDeleted. A case inserted in one list alone would mislabel those
    // after it.
    Kind kind() const { return static_cast<Kind>(value.index()); }
    // Null when another case is held. The pointer refers into this mutation and must not outlive
    // it.
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }

    // The name of the undo step the document registers for it; nothing for the cases that are
    // saved but not undone (resize, rename, viewport, project map, counters, collapse).
    std::optional<std::string> undoActionName() const;

    // Whether only comments changed (placed, edited, resolved or reopened, deleted, an agent's
    // statuses): the frames, links, sections and the viewport are as they were.
    bool changesOnlyComments() const {
        // FrameDeleted, ImagesReplaced and CountersReset can involve comments too, but they also
        // concern frames, so they fall to the default. A newly added case answers false until it
        // is listed here.
        switch (kind()) {
        case Kind::commentStatusesChanged:
        case Kind::annotationCreated:
        case Kind::annotationUpdated:
        case Kind::annotationResolvedToggled:
        case Kind::annotationDeleted: return true;
        default: return false;
        }
    }

    friend bool operator==(const WorkspaceMutation&, const WorkspaceMutation&) = default;
};

} // namespace vantora
