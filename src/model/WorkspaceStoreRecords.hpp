#pragma once
// A list of the store's records that knows which of them may have changed since it was last
// serialised. Reading is free; every way of writing goes through a non-const accessor that
// marks what it hands out: one record (`at`, `push_back`) or, for anything that edits the list
// as a whole (`edit`, non-const iteration), every record. So a store operation, in whichever
// file it lives, cannot change a record without it being marked; at worst it marks more than
// it changed, which costs a comparison at the next save. A reference kept from one operation
// and written through in another is the one way around it: operations must not keep them.

#include <cstddef>
#include <vector>

namespace vantora {

template <class Record>
class TrackedRecords {
public:
    using const_iterator = typename std::vector<Record>::const_iterator;

    // --- Reading -------------------------------------------------------------------------
    const std::vector<Record>& all() const { return records_; }
    operator const std::vector<Record>&() const { return records_; }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const Record& operator[](std::size_t index) const { return records_[index]; }
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }

    // --- Writing (marks) -----------------------------------------------------------------
    Record& at(std::size_t index) {
        markOne(index);
        return records_[index];
    }
    void push_back(Record record) {
        records_.push_back(std::move(record));
        markOne(records_.size() - 1);
    }
    // The whole list, for removing, reordering or replacing records, or editing several.
    std::vector<Record>& edit() {
        everyChanged_ = true;
        return records_;
    }
    typename std::vector<Record>::iterator begin() { return edit().begin(); }
    typename std::vector<Record>::iterator end() { return edit().end(); }
    TrackedRecords& operator=(std::vector<Record> records) {
        edit() = std::move(records);
        return *this;
    }

    // --- For the serialiser --------------------------------------------------------------
    // Whether any record may have changed, or the list itself (order, length).
    bool everyChanged() const { return everyChanged_; }
    // The positions of records that may have changed (unsorted, possibly repeated), when not
    // every record may have.
    const std::vector<std::size_t>& changed() const { return changed_; }
    void markSerialized() const {
        everyChanged_ = false;
        changed_.clear();
    }

private:
    void markOne(std::size_t index) {
        if (everyChanged_) return;
        // Many marks between two saves are cheaper compared all at once.
        if (changed_.size() >= 64) {
            everyChanged_ = true;
            changed_.clear();
            return;
        }
        changed_.push_back(index);
    }

    std::vector<Record> records_;
    mutable bool everyChanged_ = true;
    mutable std::vector<std::size_t> changed_;
};

} // namespace vantora
