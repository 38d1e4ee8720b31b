/*
 * Holds a workspace's content in memory and turns edits into reported mutations. An edit typically
 * finds its record by id, refuses input that is invalid or changes nothing, saves the old values,
 * writes, and calls finish, which tells the delegate first and the observers after it.
 * ObserverHold and ReportBatch put off observer calls, but not the delegate. serialize reuses
 * earlier JSON for frames and annotations that are not marked as changed, so writes to those two
 * lists must go through their tracked access. apply loads a whole payload and notifies observers
 * without reporting a mutation.
 */
#include "model/WorkspaceStore.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "model/DocumentPayload.hpp"
#include "model/FrameKind.hpp"
#include "model/JSONValue.hpp"
#include "model/ModelTime.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

namespace vantora {

// The observers live outside the store object so that a removal scheduled for a later turn can
// keep them alive (and find them) even when the store is gone by then.
struct WorkspaceStore::Registry {
    // Cleared by the store's destructor. A subscription that can still reach the registry then
    // knows that there is nothing left to remove.
    bool storeAlive = true;
    // Starts at 1 because an id of 0 marks an empty Subscription.
    std::int64_t nextSubscriptionID = 1;
    struct Observer {
        // Shared, so that the snapshot in notifyObservers keeps a callback alive while it runs,
        // even when its entry is erased meanwhile.
        std::shared_ptr<const std::function<void()>> callback;
        Delivery delivery = Delivery::eachReport;
    };
    // Ids only grow and the map is ordered by them, so observers run in the order in which they
    // subscribed.
    std::map<std::int64_t, Observer> callbacks;
};

namespace {

// Adding one to the largest value would be signed overflow, which is undefined. A frame that
// carries that number leaves the counter at the maximum instead.
std::int64_t saturatingIncrement(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

bool isFiniteSize(Size size) { return std::isfinite(size.width) && std::isfinite(size.height); }

// The first match wins when ids repeat. The pointer aims into the vector, so it must not be used
// after records are inserted or erased.
template <class Record>
Record* findByID(std::vector<Record>& records, const std::string& id) {
    for (Record& record : records) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

// Marks the record it finds (see WorkspaceStoreRecords.hpp).
template <class Record>
Record* findByID(TrackedRecords<Record>& records, const std::string& id) {
    // The search goes through the read-only list, so that the records it passes over stay unmarked
    // and only the one handed out will be looked at by the next save.
    const std::vector<Record>& all = records.all();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].id == id) return &records.at(i);
    }
    return nullptr;
}

// Gives a copy, so that callers outside the store cannot write to a record without marking and
// reporting it.
template <class Record>
std::optional<Record> copyByID(const std::vector<Record>& records, const std::string& id) {
    for (const Record& record : records) {
        if (record.id == id) return record;
    }
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Subscriptions

WorkspaceStore::Subscription& WorkspaceStore::Subscription::operator=(Subscription&& other) noexcept {
    // Moving a subscription onto itself would otherwise reset it and end the observation.
    if (this != &other) {
        // The old observation has to end before its id is overwritten, or its callback could no
        // longer be removed through this object.
        reset();
        // The source is left with id 0, so its own reset does nothing and the callback is removed
        // by one owner only.
        id_ = std::exchange(other.id_, 0);
        registry_ = std::move(other.registry_);
        other.registry_.reset();
    }
    return *this;
}

// Both members are emptied before anything else happens, so a second call finds id 0 and returns.
void WorkspaceStore::Subscription::reset() {
    std::shared_ptr<Registry> registry = registry_.lock();
    registry_.reset();
    const std::int64_t id = std::exchange(id_, 0);
    if (!registry || !registry->storeAlive || id == 0) return;
    // Removal waits for a later turn of the main context; the pending task holds the registry.
    Clock::current().schedule(Clock::Duration(0), [registry, id] { registry->callbacks.erase(id); });
}

// Each pair is a record as it was when its JSON was made, with that JSON. A null JSON marks a slot
// that has not been filled. After refreshJSON the slots stand in the same order as the store's
// records.
struct WorkspaceStore::SerializedRecords {
    std::vector<std::pair<FrameModel, JSONValue>> frames;
    std::vector<std::pair<AnnotationModel, JSONValue>> annotations;
};

WorkspaceStore::WorkspaceStore(WorkspaceStoreEnvironment environment)
    : environment_(std::move(environment)), serialized_(std::make_unique<SerializedRecords>()),
      registry_(std::make_shared<Registry>()) {}

WorkspaceStore::~WorkspaceStore() {
    // Callbacks die with the store; a removal still pending finds nothing to do.
    registry_->storeAlive = false;
    // Lets go of whatever the callbacks captured right away, even if a pending removal keeps the
    // registry itself alive.
    registry_->callbacks.clear();
}

// Runs the callback once before returning, so an observer starts from the current state. That
// first call happens even during a hold or a batch, and before the caller has the Subscription in
// hand.
WorkspaceStore::Subscription WorkspaceStore::observe(std::function<void()> callback, Delivery delivery) {
    assertOwnerThread();
    const std::int64_t id = registry_->nextSubscriptionID++;
    auto shared = std::make_shared<const std::function<void()>>(std::move(callback));
    // Registered before the first call, so that a change made from inside that call is heard by
    // this observer too.
    registry_->callbacks.emplace(id, Registry::Observer{shared, delivery});
    (*shared)();
    return Subscription(id, registry_);
}

// An observer whose removal is still scheduled is counted until that later turn has run.
std::size_t WorkspaceStore::observerCount() const { return registry_->callbacks.size(); }

// The two flags choose which kinds of observer are due, so one pass in order of subscription can
// serve either kind or both.
void WorkspaceStore::notifyObservers(bool eachReport, bool afterBatch) {
    if (!eachReport && !afterBatch) return;
    // A snapshot: observers added meanwhile wait for the next report, removed ones still run.
    std::vector<std::shared_ptr<const std::function<void()>>> snapshot;
    snapshot.reserve(registry_->callbacks.size());
    for (const auto& [id, observer] : registry_->callbacks) {
        // With eachReport true and afterBatch false, as inside a batch, an observer with
        // eachReport delivery runs and the others are skipped.
        if (observer.delivery == Delivery::eachReport ? eachReport : afterBatch) snapshot.push_back(observer.callback);
    }
    // Runs when the walk over the map is over, so a callback may add observers without disturbing
    // it.
    for (const auto& callback : snapshot) (*callback)();
}

// Checks in builds with assertions only; elsewhere the caller has to keep to the thread.
void WorkspaceStore::assertOwnerThread() const {
    assert(std::this_thread::get_id() == ownerThread_ && "the workspace store belongs to the main thread");
}

// Call this after the write is complete, since the delegate and the observers may read the store
// at once. For three moves in one ReportBatch with no hold, the delegate is called three times,
// eachReport observers three times and afterBatch observers once, when the batch ends.
void WorkspaceStore::finish(WorkspaceMutation mutation) {
    assertOwnerThread();
    // Held here too, so that a nested report (an observer or the delegate changing the store)
    // cannot pull the mutation away from under the delegate still reading it.
    const auto current = std::make_shared<const WorkspaceMutation>(std::move(mutation));
    mutationInFlight_ = current;
    if (delegate_) delegate_->workspaceStoreDidApplyMutation(*this, *current);
    const bool held = observerHolds_ > 0;
    // A flag and not a count: however many changes come during a hold, the eachReport observers
    // get one call when it ends.
    if (held) observersOwed_ = true;
    // A hold counts as a batch for the afterBatch observers, so they too get a single call for
    // everything changed under it.
    const bool batched = held || batches_ > 0;
    if (batched) {
        ++batchedChanges_;
        // Overwritten by each change and used only when the count ends at one, where it is the
        // whole story.
        lastBatchedChange_ = current;
    }
    // Under a hold nobody is called; in a batch without a hold only eachReport observers are;
    // otherwise both kinds are.
    notifyObservers(!held, !batched);
    mutationInFlight_.reset();
}

// Holds are counted, so they can be nested; only the end of the outermost one delivers.
WorkspaceStore::ObserverHold::ObserverHold(WorkspaceStore& store) : store_(store) { ++store_.observerHolds_; }

WorkspaceStore::ObserverHold::~ObserverHold() {
    if (--store_.observerHolds_ > 0) return;
    // Cleared before the observers run, so that a hold opened by one of them starts without an old
    // debt.
    const bool eachReport = std::exchange(store_.observersOwed_, false);
    // The afterBatch observers wait on while a batch is still open.
    const bool afterBatch = store_.batches_ == 0 && store_.batchedChanges_ > 0;
    // The count is taken back to zero here, so a batch that ends later does not deliver the same
    // changes again.
    if (afterBatch) {
        store_.batchedChanges_ = 0;
        store_.lastBatchedChange_.reset();
    }
    store_.notifyObservers(eachReport, afterBatch);
}

WorkspaceStore::ReportBatch::ReportBatch(WorkspaceStore& store) : store_(store) { ++store_.batches_; }

// Delivers only at the end of the outermost batch, and not at all when nothing was reported in it.
WorkspaceStore::ReportBatch::~ReportBatch() {
    // A hold still open delivers when it goes.
    if (--store_.batches_ > 0 || store_.observerHolds_ > 0 || store_.batchedChanges_ == 0) return;
    // One change is heard as it was reported (a part may skip what it did not touch); several
    // as a change of anything.
    std::shared_ptr<const WorkspaceMutation> single =
        store_.batchedChanges_ == 1 ? std::move(store_.lastBatchedChange_) : nullptr;
    // Reset before the observers run, so that a batch opened by one of them counts from zero.
    store_.batchedChanges_ = 0;
    store_.lastBatchedChange_.reset();
    // A batch may open and end inside another report, for example in an observer. The mutation of
    // that outer report is set aside here and put back below, so that its remaining readers do not
    // see it changed.
    std::shared_ptr<const WorkspaceMutation> outer = std::exchange(store_.mutationInFlight_, std::move(single));
    store_.notifyObservers(false, true);
    store_.mutationInFlight_ = std::move(outer);
}

std::string WorkspaceStore::nowText() const { return iso8601UTC(environment_.now()); }

// Frames and annotations are marked by this lookup, even if the caller then writes nothing. Links
// and sections are plain vectors and need no mark, because serialize writes them anew each time.
FrameModel* WorkspaceStore::findFrame(const std::string& id) { return findByID(frames_, id); }
AnnotationModel* WorkspaceStore::findAnnotation(const std::string& id) { return findByID(annotations_, id); }
LinkModel* WorkspaceStore::findLink(const std::string& id) { return findByID(links_, id); }
SectionModel* WorkspaceStore::findSection(const std::string& id) { return findByID(sections_, id); }

std::optional<FrameModel> WorkspaceStore::frame(const std::string& id) const { return copyByID(frames_.all(), id); }
std::optional<AnnotationModel> WorkspaceStore::annotation(const std::string& id) const {
    return copyByID(annotations_.all(), id);
}
std::optional<LinkModel> WorkspaceStore::link(const std::string& id) const { return copyByID(links_, id); }
std::optional<SectionModel> WorkspaceStore::section(const std::string& id) const { return copyByID(sections_, id); }

// ---------------------------------------------------------------------------------------------
// Payload

namespace {

// Whether two values are written as the same text: equal, and numbers equal to the bit (0 and
// -0 are equal values but different texts).
bool sameText(const JSONValue& a, const JSONValue& b) {
    // Values of different kinds never match, which also makes the dereferences below valid for
    // both sides.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JSONValue::Kind::number: {
        const double x = *a.asNumber(), y = *b.asNumber();
        // NaN is unequal to itself, so a record that holds one is written anew instead of being
        // taken as unchanged.
        return x == y && std::signbit(x) == std::signbit(y);
    }
    // Comparing the pointers first saves a walk through a long text, such as a picture, when both
    // records share one string.
    case JSONValue::Kind::string: return a.asString() == b.asString() || *a.asString() == *b.asString();
    case JSONValue::Kind::array: {
        const JSONArray &x = *a.asArray(), &y = *b.asArray();
        // A shared array is equal without looking inside.
        if (&x == &y) return true;
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!sameText(x[i], y[i])) return false;
        }
        return true;
    }
    case JSONValue::Kind::object: {
        const JSONObject &x = *a.asObject(), &y = *b.asObject();
        // The form with both end iterators also returns false when one object has more members
        // than the other.
        return &x == &y || std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
                   return p.first == q.first && sameText(p.second, q.second);
               });
    }
    default: return a == b;
    }
}

bool sameText(const JSONObject& a, const JSONObject& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& p, const auto& q) { return p.first == q.first && sameText(p.second, q.second); });
}

bool sameSign(double a, double b) { return std::signbit(a) == std::signbit(b); }

// Whether a record's JSON made earlier is still its JSON: equal records (every field, so a
// field added later counts too) whose numbers are the same texts.
bool sameRecord(const FrameModel& a, const FrameModel& b) {
    // Plain equality covers a new field by itself, but not the sign of a zero: a numeric field
    // added to the model needs its own sameSign test here.
    return a == b && sameSign(a.x, b.x) && sameSign(a.y, b.y) && sameSign(a.w, b.w) && sameSign(a.h, b.h) &&
           sameText(a.extras, b.extras);
}
bool sameRecord(const AnnotationModel& a, const AnnotationModel& b) {
    return a == b && sameSign(a.xPct, b.xPct) && sameSign(a.yPct, b.yPct) && sameText(a.extras, b.extras);
}

// Brings the cache up to date: every record when the list as a whole may have changed, else
// only the marked ones (a record's entry is rebuilt when its text would differ).
template <class Record>
void refreshJSON(const TrackedRecords<Record>& tracked, std::vector<std::pair<Record, JSONValue>>& cache) {
    const std::vector<Record>& records = tracked.all();
    // The slot keeps a copy of the record beside the JSON, because the next save compares against
    // that copy. A marked record that ended up as it was before keeps its earlier JSON.
    auto refresh = [&](std::size_t i) {
        auto& slot = cache[i];
        if (slot.second.isNull() || !sameRecord(slot.first, records[i])) slot = {records[i], records[i].jsonValue()};
    };
    // A cache longer than the list means that records were removed, so positions can no longer be
    // trusted to match.
    if (tracked.everyChanged() || cache.size() > records.size()) {
        // The list may have been reordered or had records inserted or removed anywhere (a new
        // frame goes to the front): reuse each record's earlier text by id, not by position.
        std::unordered_map<std::string, std::pair<Record, JSONValue>> earlier;
        earlier.reserve(cache.size());
        for (auto& slot : cache) {
            // If an id occurs twice, the first slot is kept, and the other record with that id is
            // written anew.
            if (!slot.second.isNull()) earlier.try_emplace(slot.first.id, std::move(slot));
        }
        // With A and B cached and N put in front, N gets an empty slot and is written, while the
        // slots of A and B move from positions 0 and 1 to 1 and 2 with their JSON.
        cache.assign(records.size(), {});
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto found = earlier.find(records[i].id);
            if (found != earlier.end()) {
                cache[i] = std::move(found->second);
                // The entry has been moved from, so it must go before a second record with the
                // same id could pick it up.
                earlier.erase(found);
            }
            // Found by id does not mean unchanged, so the reused slot is still compared with the
            // record.
            refresh(i);
        }
    } else {
        cache.resize(records.size());  // records added at the end are marked
        // Only marked positions are compared, which is why an unmarked write would leave old text
        // in the save.
        for (std::size_t i : tracked.changed()) refresh(i);
    }
    // Comes last, when every slot is up to date. It works through a const reference, which lets
    // the const serialize call it.
    tracked.markSerialized();
}

template <class Record>
void appendJSON(JSONArray& out, const TrackedRecords<Record>& tracked, std::vector<std::pair<Record, JSONValue>>& cache) {
    refreshJSON(tracked, cache);
    out.reserve(cache.size());
    for (const auto& slot : cache) out.push_back(slot.second);
}

// Tests the promise that refreshJSON builds on: a record without a mark still matches its slot.
// When the whole list counts as changed, everything gets compared anyway and there is nothing to
// test.
template <class Record>
bool marksHold(const TrackedRecords<Record>& tracked, const std::vector<std::pair<Record, JSONValue>>& cache) {
    if (tracked.everyChanged()) return true;
    std::vector<bool> marked(tracked.size());
    for (std::size_t i : tracked.changed()) {
        // A mark may lie beyond the end after a removal; it is ignored, to stay within the vector.
        if (i < marked.size()) marked[i] = true;
    }
    if (cache.size() > tracked.size()) return false;  // removal without a whole-list mark
    for (std::size_t i = 0; i < cache.size(); ++i) {
        // An unmarked record with no JSON, or with JSON made from other content, is one that the
        // next save would get wrong.
        if (!marked[i] && (cache[i].second.isNull() || !sameRecord(cache[i].first, tracked[i]))) return false;
    }
    // Records past the cache's end are new; they must be marked.
    for (std::size_t i = cache.size(); i < tracked.size(); ++i) {
        if (!marked[i]) return false;
    }
    return true;
}

} // namespace

bool WorkspaceStore::changeMarksHold() const {
    return marksHold(frames_, serialized_->frames) && marksHold(annotations_, serialized_->annotations);
}

// Const for the content, but it updates the JSON cache and clears the change marks. The check of
// the marks therefore has to come before the two appendJSON calls.
DocumentPayload WorkspaceStore::serialize() const {
    // Builds with assertions check the marks on every save (SaveReuseTests checks them in any
    // build).
    assert(changeMarksHold() && "a store operation wrote a frame or comment without marking it");
    DocumentPayload payload;
    payload.version = schemaVersion_;
    payload.name = name_;
    appendJSON(payload.frames, frames_, serialized_->frames);
    appendJSON(payload.annotations, annotations_, serialized_->annotations);
    payload.links.reserve(links_.size());
    for (const LinkModel& link : links_) payload.links.push_back(link.jsonValue());
    payload.canvas = viewport_.jsonValue();
    payload.nextNum = nextFrameNum_;
    payload.annNext = nextAnnNum_;
    payload.projectMap = projectMap_;
    // With no sections the member stays unset instead of holding an empty array; apply reads an
    // unset member as an empty list.
    if (!sections_.empty()) {
        JSONArray sections;
        sections.reserve(sections_.size());
        for (const SectionModel& section : sections_) sections.push_back(section.jsonValue());
        payload.sections = std::move(sections);
    }
    return payload;
}

// Reports nothing, neither to the delegate nor to the observers.
void WorkspaceStore::setName(const std::string& name) {
    assertOwnerThread();
    name_ = name;
}

// Replaces all content. Since no mutation is reported, the delegate is not called and there is
// nothing for reverse to undo. An entry that its fromJSON cannot read is left out, and the rest
// still loads.
void WorkspaceStore::apply(const DocumentPayload& payload) {
    assertOwnerThread();
    projectMap_ = payload.projectMap;
    name_ = payload.name;
    schemaVersion_ = payload.version;
    frames_.edit().clear();
    for (const JSONValue& value : payload.frames) {
        if (auto frame = FrameModel::fromJSON(value)) frames_.push_back(std::move(*frame));
    }
    links_.clear();
    for (const JSONValue& value : payload.links) {
        if (auto link = LinkModel::fromJSON(value)) links_.push_back(std::move(*link));
    }
    annotations_.edit().clear();
    for (const JSONValue& value : payload.annotations) {
        if (auto annotation = AnnotationModel::fromJSON(value)) annotations_.push_back(std::move(*annotation));
    }
    // Cleared outside the test below, so that a payload without sections does not keep those of
    // the former document.
    sections_.clear();
    if (payload.sections) {
        for (const JSONValue& value : *payload.sections) {
            if (auto section = SectionModel::fromJSON(value)) sections_.push_back(std::move(*section));
        }
    }
    viewport_ = ViewportModel::fromJSON(payload.canvas);
    nextFrameNum_ = payload.nextNum;
    nextAnnNum_ = payload.annNext;
    // Goes past finish, so this call is not put off by an open hold or batch.
    notifyObservers();
}

// ---------------------------------------------------------------------------------------------
// Frames

std::optional<FrameModel> WorkspaceStore::createFrame(const FrameModel& frame, std::size_t position) {
    // Ids tell records apart everywhere in the store, so a second frame with the same id is
    // refused and the caller gets no value.
    if (findFrame(frame.id)) return std::nullopt;
    // A frame that cannot be written would fail every later save.
    if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.w) || !std::isfinite(frame.h)) {
        return std::nullopt;
    }
    auto& frames = frames_.edit();
    // A position past the end is cut to the end: 99 in a list of three appends, while 0 puts the
    // frame in front.
    frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(std::min(position, frames.size())), frame);
    // The counter only goes up. With the counter at 5, a frame numbered 7 takes it to 8; bringing
    // back frame 3 later leaves it at 8.
    nextFrameNum_ = std::max(nextFrameNum_, saturatingIncrement(frame.num));
    finish(WorkspaceMutation::FrameCreated{frame});
    return frame;
}

// Links and annotations of the frame go with it, so none is left pointing at a missing frame. All
// of it is one mutation, which holds what reverse needs to build it up again.
void WorkspaceStore::deleteFrame(const std::string& id) {
    FrameModel* found = findFrame(id);
    if (!found) return;
    FrameModel frame = *found;
    // The distance from the start of the list is the index. It has to be taken before the erase
    // below, after which the pointer no longer stands for this frame.
    const auto index = static_cast<std::size_t>(found - frames_.all().data());
    std::vector<AnnotationModel> removedAnnotations;
    std::vector<LinkModel> removedLinks;
    for (const AnnotationModel& annotation : annotations_) {
        if (annotation.frameId == id) removedAnnotations.push_back(annotation);
    }
    for (const LinkModel& link : links_) {
        if (link.fromId == id || link.toId == id) removedLinks.push_back(link);
    }
    std::erase_if(frames_.edit(), [&](const FrameModel& f) { return f.id == id; });
    std::erase_if(annotations_.edit(), [&](const AnnotationModel& a) { return a.frameId == id; });
    std::erase_if(links_, [&](const LinkModel& l) { return l.fromId == id || l.toId == id; });
    finish(WorkspaceMutation::FrameDeleted{std::move(frame), std::move(removedAnnotations), std::move(removedLinks), index});
}

void WorkspaceStore::moveFrame(const std::string& id, Point to) {
    FrameModel* frame = findFrame(id);
    if (!frame || !isFinite(to)) return;
    // A drag that ends where it began is no change and makes no undo step.
    if (frame->x == to.x && frame->y == to.y) return;
    const Point old{frame->x, frame->y};
    frame->x = to.x;
    frame->y = to.y;
    finish(WorkspaceMutation::FrameMoved{id, old});
}

void WorkspaceStore::resizeFrame(const std::string& id, Size size) {
    FrameModel* frame = findFrame(id);
    if (!frame) return;
    // A width or height that is not a number becomes 1; an infinite one is refused.
    auto bounded = [](double value) { return std::isnan(value) ? 1.0 : std::max(value, 1.0); };
    // A width of 0.2 or -20 becomes 1, so a frame never shrinks away.
    const double w = bounded(size.width);
    const double h = bounded(size.height);
    if (!std::isfinite(w) || !std::isfinite(h)) return;
    // Compared after the bounding, so resizing a frame of width 1 to width 0 at the same height is
    // no change.
    if (frame->w == w && frame->h == h) return;
    const Size old{frame->w, frame->h};
    frame->w = w;
    frame->h = h;
    finish(WorkspaceMutation::FrameResized{id, old});
}

void WorkspaceStore::renameFrame(const std::string& id, const std::string& label) {
    FrameModel* frame = findFrame(id);
    if (!frame || frame->label == label) return;
    frame->label = label;
    finish(WorkspaceMutation::FrameRenamed{id});
}

// Takes only a complete new order of the frames that are there; anything else is ignored as a
// whole, so no frame can be lost or doubled.
void WorkspaceStore::reorderFrames(const std::vector<std::string>& ids) {
    std::vector<std::string> current;
    current.reserve(frames_.size());
    for (const FrameModel& frame : frames_) current.push_back(frame.id);
    if (ids == current || ids.size() != current.size()) return;
    const std::set<std::string> given(ids.begin(), ids.end());
    const std::set<std::string> present(current.begin(), current.end());
    // For frames a, b, c the list a, b, b has the right length, but its set is a, b and it is
    // refused.
    if (given != present || given.size() != ids.size()) return;
    // Ids are unique here (a repeated id would have made the sets' sizes differ), unless the
    // loaded content itself repeats one; then the first frame of that id stands for all.
    std::unordered_map<std::string, const FrameModel*> byID;
    for (const FrameModel& frame : frames_) byID.emplace(frame.id, &frame);
    std::vector<FrameModel> reordered;
    reordered.reserve(frames_.size());
    // The map points into the current list, so the frames are copied out first and the list is
    // replaced only afterwards. Every id is found, because the two sets were equal.
    for (const std::string& id : ids) reordered.push_back(*byID.at(id));
    frames_ = std::move(reordered);
    finish(WorkspaceMutation::FramesReordered{std::move(current)});
}

// Reported as a change of the project map, a kind that reverse does not undo.
void WorkspaceStore::setFrameSource(const std::string& id, const std::string& url) {
    FrameModel* frame = findFrame(id);
    if (!frame || frame->url == url) return;
    frame->url = url;
    finish(WorkspaceMutation::ProjectMapChanged{});
}

void WorkspaceStore::setFrameWebSource(const std::string& id, const std::optional<std::string>& sourceID) {
    FrameModel* frame = findFrame(id);
    if (!frame) return;
    const auto before = frame->extras.find("webSourceID");
    // Copied before the write. No value stands for a missing key, so clearing a source that was
    // never set compares equal and reports nothing.
    const std::optional<JSONValue> old =
        before == frame->extras.end() ? std::nullopt : std::optional<JSONValue>(before->second);
    const std::optional<JSONValue> next = sourceID ? std::optional<JSONValue>(JSONValue(*sourceID)) : std::nullopt;
    if (old == next) return;
    if (next) {
        frame->extras.insert_or_assign("webSourceID", *next);
    } else {
        frame->extras.erase("webSourceID");
    }
    finish(WorkspaceMutation::ProjectMapChanged{});
}

// Turns a frame that shows no picture into one that does, and keeps the source address in its
// extras so that restoreLiveFrame can go back.
void WorkspaceStore::convertFrameToSnapshot(const std::string& id, const std::string& dataURL,
                                            const std::string& sourceURL, Size pixelSize) {
    FrameModel* frame = findFrame(id);
    // A frame that already shows a picture is refused, as a second run would overwrite the stored
    // source address.
    if (!frame || showsPicture(frameKind(*frame)) || dataURL.empty()) return;
    auto atLeastOne = [](double value) { return std::isnan(value) ? 1.0 : std::max(value, 1.0); };
    const double natW = atLeastOne(pixelSize.width);
    const double natH = atLeastOne(pixelSize.height);
    // All tests come before the first write, so a refused call leaves the frame as it was.
    if (!std::isfinite(natW) || !std::isfinite(natH)) return;
    frame->extras.insert_or_assign("snapshotSourceURL", JSONValue(sourceURL));
    frame->extras.insert_or_assign("snapshotCapturedAt", JSONValue(nowText()));
    frame->extras.insert_or_assign("imgUrl", JSONValue(std::move(dataURL)));
    frame->extras.insert_or_assign("natW", JSONValue(natW));
    frame->extras.insert_or_assign("natH", JSONValue(natH));
    frame->url = "image://snapshot-" + frame->id;
    frame->isImage = true;
    frame->filePath.reset();
    finish(WorkspaceMutation::ProjectMapChanged{});
}

// Takes back convertFrameToSnapshot. Other picture frames have no snapshotSourceURL, so there is
// nothing to return to and they stay as they are.
void WorkspaceStore::restoreLiveFrame(const std::string& id) {
    FrameModel* frame = findFrame(id);
    if (!frame || !showsPicture(frameKind(*frame))) return;
    const auto source = frame->extras.find("snapshotSourceURL");
    if (source == frame->extras.end()) return;
    const std::string* url = source->second.asString();
    if (!url || url->empty()) return;
    // The pointer aims into extras, so the text has to be copied before the loop below erases that
    // key.
    frame->url = *url;
    frame->isImage = false;
    // The same keys that the conversion wrote; keep the two lists in step.
    for (const char* key : {"snapshotSourceURL", "snapshotCapturedAt", "imgUrl", "natW", "natH"}) frame->extras.erase(key);
    finish(WorkspaceMutation::ProjectMapChanged{});
}

void WorkspaceStore::setSimulatorCapture(const std::string& id, const std::optional<SimulatorCaptureRecipe>& recipe) {
    FrameModel* frame = findFrame(id);
    if (!frame || !showsPicture(frameKind(*frame))) return;
    if (frame->simulatorCapture() == recipe) return;
    FrameModel previous = *frame;
    // A recipe that gives no JSON is treated like no recipe: the key is removed.
    std::optional<JSONValue> json = recipe ? recipe->jsonValue() : std::nullopt;
    if (json) {
        frame->extras.insert_or_assign("simulatorCapture", std::move(*json));
    } else {
        frame->extras.erase("simulatorCapture");
    }
    finish(WorkspaceMutation::FrameScreenRecipeChanged{std::move(previous)});
}

namespace {
// Text made only of blanks counts as none. For two spaces, "home" and a line break, first is 2 and
// last is 5, so four characters are kept.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    constexpr const char* whitespace = " \t\n\r\v\f";
    const auto first = text->find_first_not_of(whitespace);
    if (first == std::string::npos) return std::nullopt;
    const auto last = text->find_last_not_of(whitespace);
    return text->substr(first, last - first + 1);
}
} // namespace

// Sets both values together, so passing no value for one of them clears it.
void WorkspaceStore::setFrameScreenRecipe(const std::string& id, const std::optional<std::string>& flow,
                                          const std::optional<std::string>& deeplink) {
    FrameModel* frame = findFrame(id);
    if (!frame || !showsPicture(frameKind(*frame))) return;
    const auto newFlow = trimmedOrNone(flow);
    const auto newDeeplink = trimmedOrNone(deeplink);
    // Compared after trimming, so added blanks at the ends are no change.
    if (newFlow == frame->flow() && newDeeplink == frame->deeplink()) return;
    FrameModel previous = *frame;
    frame->setFlow(newFlow);
    frame->setDeeplink(newDeeplink);
    finish(WorkspaceMutation::FrameScreenRecipeChanged{std::move(previous)});
}

// Reports even when the same picture is given again, because the update date and actor are written
// each time.
void WorkspaceStore::updateFrameImage(const std::string& id, std::string dataURL, Size pixelSize,
                                      std::chrono::system_clock::time_point date, const std::string& actor) {
    FrameModel* frame = findFrame(id);
    if (!frame || !showsPicture(frameKind(*frame)) || !isFiniteSize(pixelSize)) return;
    FrameModel previous = *frame;
    frame->extras.insert_or_assign("imgUrl", JSONValue(std::move(dataURL)));
    frame->extras.insert_or_assign("natW", JSONValue(pixelSize.width));
    frame->extras.insert_or_assign("natH", JSONValue(pixelSize.height));
    frame->extras.insert_or_assign("imageUpdatedBy", JSONValue(actor));
    frame->extras.insert_or_assign("imageUpdatedAt", JSONValue(iso8601UTC(date)));
    // The path belonged to the picture being replaced; restoreFrameImage brings it back from the
    // saved record.
    frame->filePath.reset();
    finish(WorkspaceMutation::FrameImageUpdated{std::move(previous)});
}

void WorkspaceStore::updateAgentFrameImage(const std::string& id, const std::string& dataURL, Size pixelSize,
                                           std::chrono::system_clock::time_point date) {
    updateFrameImage(id, dataURL, pixelSize, date, "MCP agent");
}

// ---------------------------------------------------------------------------------------------
// Links and viewport

std::optional<LinkModel> WorkspaceStore::createLink(const LinkModel& link) {
    if (link.fromId == link.toId) return std::nullopt;
    // Both ends must exist, so no link can point at a missing frame. This is also why a deleted
    // frame is brought back before its links.
    if (!findFrame(link.fromId) || !findFrame(link.toId)) return std::nullopt;
    for (const LinkModel& existing : links_) {
        // Direction and sides count: a link from b to a, or one between other sides of the same
        // frames, is still allowed beside this one.
        if (existing.fromId == link.fromId && existing.toId == link.toId && existing.fromSide == link.fromSide &&
            existing.toSide == link.toSide) {
            return std::nullopt;
        }
    }
    if (findLink(link.id)) return std::nullopt;
    links_.push_back(link);
    finish(WorkspaceMutation::LinkCreated{link});
    return link;
}

void WorkspaceStore::deleteLink(const std::string& id) {
    LinkModel* found = findLink(id);
    if (!found) return;
    LinkModel link = *found;
    std::erase_if(links_, [&](const LinkModel& l) { return l.id == id; });
    finish(WorkspaceMutation::LinkDeleted{std::move(link)});
}

void WorkspaceStore::setLinkBends(const std::string& id, const std::optional<std::vector<double>>& bends) {
    LinkModel* link = findLink(id);
    if (!link) return;
    // One value that is not finite refuses the whole list, before anything is changed.
    if (bends && !std::all_of(bends->begin(), bends->end(), [](double value) { return std::isfinite(value); })) return;
    // The change is made on a copy, so that it can be compared with the stored link and dropped if
    // they are equal.
    LinkModel updated = *link;
    // An empty list is treated like no list: the key is removed, so a link without bends has one
    // stored form.
    if (bends && !bends->empty()) {
        JSONArray numbers(bends->begin(), bends->end());
        updated.extras.insert_or_assign("bends", JSONValue(std::move(numbers)));
    } else {
        updated.extras.erase("bends");
    }
    if (updated == *link) return;
    LinkModel previous = std::exchange(*link, std::move(updated));
    finish(WorkspaceMutation::LinkBendsChanged{std::move(previous)});
}

void WorkspaceStore::setViewport(const ViewportModel& viewport) {
    // Zero and negative scales are refused along with values that are not finite, so the stored
    // view can be both divided by and saved.
    if (!std::isfinite(viewport.scale) || !(viewport.scale > 0) || !std::isfinite(viewport.panX) ||
        !std::isfinite(viewport.panY)) {
        return;
    }
    if (viewport == viewport_) return;
    viewport_ = viewport;
    // Carries the new view and not the old one, so reverse has nothing to go back to.
    finish(WorkspaceMutation::ViewportChanged{viewport});
}

} // namespace vantora
