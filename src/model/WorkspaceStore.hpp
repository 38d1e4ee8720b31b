#pragma once
// The in-memory content of one open project and its only writer.
//
// Every edit is one call of one operation. An operation that changes the content reports
// exactly one WorkspaceMutation along the change road: the delegate (the document) hears of it
// first, then every observer is called with no arguments and re-reads what it needs. An
// operation that finds nothing to change, or refuses its input, changes nothing and reports
// nothing; create operations then return nothing. Main thread only.
//
// Observers: `observe` calls the callback once at once and returns a Subscription. Dropping the
// Subscription removes the observer in a later turn of the main context (through the current
// platform Clock's zero-delay timer), so a report made before then, even in the same turn,
// still calls it: a callback must hold its owner weakly (Lifetime::Weak, weak_ptr) and do
// nothing once the owner is gone. Callbacks are destroyed when they are removed, or with the
// store (at the latest when a pending removal runs).
//
// Reentrancy: an operation called from inside a report runs in full, with its own complete
// report, before the outer report goes on; observers added during a report are not called by
// it; observers released during a report are.
//
// Batches: an edit of several operations (a move of many frames, an arrangement, an undo or
// redo of a group) still reports each operation to the delegate and to the observers that want
// every report, while the views, which re-read the whole store anyway, take one look at the
// outcome: observers made with Delivery::afterBatch are called once when the last ReportBatch
// closes (the document opens one for each outermost undo group).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/AnnotationModel.hpp"
#include "model/FrameModel.hpp"
#include "model/LinkModel.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/SectionModel.hpp"
#include "model/ViewportModel.hpp"
#include "model/WorkspaceMutation.hpp"
#include "model/WorkspaceStoreRecords.hpp"
#include "platform/Geometry.hpp"

namespace vantora {

class WorkspaceStore;
struct DocumentPayload;

// The one party told of every mutation before the observers (the document).
class WorkspaceStoreDelegate {
public:
    virtual ~WorkspaceStoreDelegate() = default;
    virtual void workspaceStoreDidApplyMutation(WorkspaceStore& store, const WorkspaceMutation& mutation) = 0;
};

// Where the store takes the current time and new UUIDs from; tests inject fixed sources.
struct WorkspaceStoreEnvironment {
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::function<std::string()> newUUID = [] { return newUppercaseUUID(); };
};

class WorkspaceStore {
    struct Registry;

public:
    // The handle of one observer. Move-only; dropping it (or reset()) schedules the removal.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }

        std::int64_t id() const { return id_; }
        void reset();

    private:
        friend class WorkspaceStore;
        Subscription(std::int64_t id, std::weak_ptr<Registry> registry) : id_(id), registry_(std::move(registry)) {}
        std::int64_t id_ = 0;
        std::weak_ptr<Registry> registry_;
    };

    explicit WorkspaceStore(WorkspaceStoreEnvironment environment = {});
    ~WorkspaceStore();
    WorkspaceStore(const WorkspaceStore&) = delete;
    WorkspaceStore& operator=(const WorkspaceStore&) = delete;

    // Borrowed; must outlive the store or be cleared (setDelegate(nullptr)) before it goes.
    void setDelegate(WorkspaceStoreDelegate* delegate) { delegate_ = delegate; }
    WorkspaceStoreDelegate* delegate() const { return delegate_; }

    // How an observer hears of changes. `eachReport`: after every reported change (the change
    // road). `afterBatch`: the same outside batches; while a ReportBatch is open, once, when the
    // last batch closes and anything changed meanwhile, with that change in flight when it was
    // one and none when there were several.
    enum class Delivery { eachReport, afterBatch };
    [[nodiscard]] Subscription observe(std::function<void()> callback, Delivery delivery = Delivery::eachReport);
    // While a batch lives, the delegate and the `eachReport` observers still hear every change at
    // once; the `afterBatch` observers wait for the last batch to close. Batches nest; one is
    // scoped to synchronous code and must not outlive its store.
    class ReportBatch {
    public:
        explicit ReportBatch(WorkspaceStore& store);
        ~ReportBatch();
        ReportBatch(const ReportBatch&) = delete;
        ReportBatch& operator=(const ReportBatch&) = delete;

    private:
        WorkspaceStore& store_;
    };
    bool isBatching() const { return batches_ > 0; }
    // While a hold lives, the delegate still hears every mutation at once, but every observer
    // (of either delivery) is called only once, when the last hold goes and anything changed
    // meanwhile (with no mutation in flight). A hold is scoped to synchronous code and must not
    // outlive its store.
    class ObserverHold {
    public:
        explicit ObserverHold(WorkspaceStore& store);
        ~ObserverHold();
        ObserverHold(const ObserverHold&) = delete;
        ObserverHold& operator=(const ObserverHold&) = delete;

    private:
        WorkspaceStore& store_;
    };
    // The mutation being reported while the delegate and observers run; null otherwise.
    const WorkspaceMutation* mutationInFlight() const { return mutationInFlight_.get(); }

    // --- Content (read) ------------------------------------------------------------------
    // References stay valid until the next operation; copy what must outlive it.
    const std::vector<FrameModel>& frames() const { return frames_.all(); }
    const std::vector<LinkModel>& links() const { return links_; }
    const std::vector<AnnotationModel>& annotations() const { return annotations_.all(); }
    const std::vector<SectionModel>& sections() const { return sections_; }
    const ViewportModel& viewport() const { return viewport_; }
    // The project's name: the one place it is kept. Read with the payload; only the document's
    // rename (setName) changes it afterwards.
    const std::string& name() const { return name_; }
    const std::optional<ProjectMapSnapshot>& projectMap() const { return projectMap_; }
    std::int64_t schemaVersion() const { return schemaVersion_; }
    std::int64_t nextFrameNum() const { return nextFrameNum_; }
    std::int64_t nextAnnNum() const { return nextAnnNum_; }

    std::optional<FrameModel> frame(const std::string& id) const;
    std::optional<AnnotationModel> annotation(const std::string& id) const;
    std::optional<LinkModel> link(const std::string& id) const;
    std::optional<SectionModel> section(const std::string& id) const;

    // The content as a payload (no fix source: the document carries its own).
    DocumentPayload serialize() const;
    // For tests: whether every record the change marks count as unchanged since the last
    // serialize() is indeed the record its JSON was made from (an operation that writes a
    // record without marking it breaks this). True when nothing was serialised yet.
    bool changeMarksHold() const;
    // Replaces the whole content; calls the observers but reports no mutation.
    void apply(const DocumentPayload& payload);
    // The document's rename: neither reported nor undone, and no observer is called (the
    // document refreshes its windows' titles itself).
    void setName(const std::string& name);

    // --- Frames, links, viewport ---------------------------------------------------------
    // Adds the frame at `position` of the list, which is the stacking order (the first frame is
    // frontmost): by default on top of every frame there. A batch keeps its own order on top of
    // the others by giving each frame its index in the batch.
    std::optional<FrameModel> createFrame(const FrameModel& frame, std::size_t position = 0);
    void deleteFrame(const std::string& id);
    void moveFrame(const std::string& id, Point to);
    void resizeFrame(const std::string& id, Size size);
    void renameFrame(const std::string& id, const std::string& label);
    void reorderFrames(const std::vector<std::string>& ids);
    void setFrameSource(const std::string& id, const std::string& url);
    void setFrameWebSource(const std::string& id, const std::optional<std::string>& sourceID);
    void convertFrameToSnapshot(const std::string& id, const std::string& dataURL, const std::string& sourceURL,
                                Size pixelSize);
    void restoreLiveFrame(const std::string& id);
    void setSimulatorCapture(const std::string& id, const std::optional<SimulatorCaptureRecipe>& recipe);
    void setFrameScreenRecipe(const std::string& id, const std::optional<std::string>& flow,
                              const std::optional<std::string>& deeplink);
    // The data URL is taken by value: a picture's address runs to megabytes, so callers that
    // made it for this call hand it over without a copy.
    void updateFrameImage(const std::string& id, std::string dataURL, Size pixelSize,
                          std::chrono::system_clock::time_point date, const std::string& actor);
    void updateAgentFrameImage(const std::string& id, const std::string& dataURL, Size pixelSize,
                               std::chrono::system_clock::time_point date);
    std::optional<LinkModel> createLink(const LinkModel& link);
    void deleteLink(const std::string& id);
    void setLinkBends(const std::string& id, const std::optional<std::vector<double>>& bends);
    void setViewport(const ViewportModel& viewport);

    // --- Comments, sections, counters ----------------------------------------------------
    std::optional<AnnotationModel> createAnnotation(const AnnotationModel& annotation);
    void updateAnnotation(const std::string& id, const std::optional<std::string>& comment,
                          const std::optional<std::string>& color,
                          const std::optional<std::map<std::string, std::string>>& edits);
    void toggleAnnotationResolved(const std::string& id);
    void setAnnotationResolved(const std::string& id, bool resolved);
    void deleteAnnotation(const std::string& id);
    std::int64_t allocateAnnotationNum();

    std::optional<SectionModel> createSection(const std::string& name, const Rect& rect);
    void setSectionRect(const std::string& id, const Rect& rect, const std::string& action);
    void deleteSection(const std::string& id);
    void renameSection(const std::string& id, const std::string& name);
    void setSectionReference(const std::string& id, const std::optional<std::string>& frameID);
    void setSectionTask(const std::string& id, const std::string& task);
    void setSectionCollapsed(const std::string& id, bool collapsed);
    std::vector<FrameModel> frames(const SectionModel& section) const;  // "frames(in:)"
    std::optional<FrameModel> referenceFrame(const SectionModel& section) const;
    std::unordered_map<std::string, std::string> sectionMembership() const;

    std::int64_t allocateFrameNum();
    void resetCounters();

    // --- Agent statuses, images, project map, restores -----------------------------------
    void setAgentCommentStatuses(const std::vector<std::string>& ids, bool resolved,
                                 std::chrono::system_clock::time_point date);
    void restoreCommentStatuses(const std::vector<AnnotationModel>& annotations);
    struct ImageDataURLs {
        std::vector<std::string> frames;
        std::vector<std::string> comments;
    };
    ImageDataURLs imageDataURLsByUse() const;
    void replaceImages(const std::map<std::string, std::string>& replacements);
    void restoreImages(const std::vector<FrameModel>& frames, const std::vector<AnnotationModel>& annotations);
    void restoreSections(const std::vector<SectionModel>& sections, const std::string& action);
    void setProjectMap(const ProjectMapSnapshot& map);
    void restoreFrameImage(const FrameModel& previous);
    void restoreScreenRecipe(const FrameModel& previous);

    // Calls the operation that reverses `mutation` (what the document's undo step calls).
    // Mutations without a reversal do nothing.
    void reverse(const WorkspaceMutation& mutation);

    // The number of observers currently registered (removals happen a turn late).
    std::size_t observerCount() const;

private:
    void finish(WorkspaceMutation mutation);
    // Calls the observers of the given deliveries, in the order they were added.
    void notifyObservers(bool eachReport = true, bool afterBatch = true);
    FrameModel* findFrame(const std::string& id);
    AnnotationModel* findAnnotation(const std::string& id);
    LinkModel* findLink(const std::string& id);
    SectionModel* findSection(const std::string& id);
    std::string nowText() const;
    // Debug builds check that every report runs on the thread that made the store.
    void assertOwnerThread() const;

    WorkspaceStoreEnvironment environment_;
    // Frames and comments are written only through their lists' marking accessors (see
    // WorkspaceStoreRecords.hpp); findFrame and findAnnotation mark what they find.
    TrackedRecords<FrameModel> frames_;
    std::vector<LinkModel> links_;
    TrackedRecords<AnnotationModel> annotations_;
    // Each frame's and comment's JSON as last serialised, with the record it was made from:
    // serialize() hands out the same value again (shared, not rebuilt) while the record is
    // unchanged, so a save after a small change builds only the changed records. Only marked
    // records are compared with their entry; the rest are taken as they are.
    struct SerializedRecords;
    std::unique_ptr<SerializedRecords> serialized_;
    ViewportModel viewport_;
    std::vector<SectionModel> sections_;
    std::string name_ = "Untitled";
    std::optional<ProjectMapSnapshot> projectMap_;
    std::int64_t schemaVersion_ = 1;
    std::int64_t nextFrameNum_ = 1;
    std::int64_t nextAnnNum_ = 1;
    WorkspaceStoreDelegate* delegate_ = nullptr;  // borrowed
    std::shared_ptr<const WorkspaceMutation> mutationInFlight_;
    int observerHolds_ = 0;        // ObserverHold objects alive
    bool observersOwed_ = false;   // a change was reported while observers were held
    int batches_ = 0;              // ReportBatch objects alive
    int batchedChanges_ = 0;       // changes the afterBatch observers have not heard of yet
    std::shared_ptr<const WorkspaceMutation> lastBatchedChange_;
    std::shared_ptr<Registry> registry_;          // observers; pending removals keep it alive
    std::thread::id ownerThread_ = std::this_thread::get_id();
};

} // namespace vantora
