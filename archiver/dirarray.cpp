/*
 * Keeps a directory's items in a vector whose size is the item count, with room reserved in
 * growing steps so that repeated Add calls rarely reallocate. Every indexed access goes through
 * check, which raises EZAException with each accessor's own code for an index outside 0..count-1.
 */
#include "archiver/dirarray.h"

#include <algorithm>

#include "archiver/errors.h"
#include "platform/collate.h"

namespace archiver {

void TZADirArray::SetCount(int n) {
    if (n < 0) n = 0;
    if (n == 0) {
        slots_.clear();
        slots_.shrink_to_fit();
        count_ = 0;
        return;
    }
    if (n > Capacity()) {
        // The step doubles before it is used, so the first growth reserves 1000 slots, the next
        // adds 2000, and so on up to 10000 per growth.
        step_ = std::min(step_ * 2, kLargestStep);
        // A request beyond one step is met exactly: SetCount(5000) on an empty array reserves
        // 5000.
        int capacity = std::max(Capacity() + step_, n);
        // Room only: the slots past the count are made when they are counted (a large directory
        // would otherwise build and touch thousands of empty items at every step).
        slots_.reserve(static_cast<std::size_t>(capacity));
    }
    // Slots leaving the count go; those entering it start empty.
    slots_.resize(static_cast<std::size_t>(n));
    count_ = n;
}

void TZADirArray::Reserve(int n) {
    // Leaves the step alone, so a later growth still doubles from where it was.
    if (n > Capacity()) slots_.reserve(static_cast<std::size_t>(n));
}

void TZADirArray::check(int index, int code) const {
    if (index < 0 || index >= count_) throw EZAException(code);
}

TZADirItem TZADirArray::Get(int index) const {
    check(index, err::kGetIndex);
    return slots_[static_cast<std::size_t>(index)];
}

void TZADirArray::Put(int index, const TZADirItem& item) {
    check(index, err::kPutIndex);
    slots_[static_cast<std::size_t>(index)] = item;
}

TZADirItem& TZADirArray::ItemRef(int index) {
    check(index, err::kItemRefIndex);
    return slots_[static_cast<std::size_t>(index)];
}

const TZADirItem& TZADirArray::ItemRef(int index) const {
    check(index, err::kItemRefIndex);
    return slots_[static_cast<std::size_t>(index)];
}

void TZADirArray::Delete(int index) {
    check(index, err::kDeleteIndex);
    auto first = slots_.begin() + index;
    // Later items shift down one place in order, and the freed last slot is dropped.
    std::move(first + 1, slots_.begin() + count_, first);
    slots_.pop_back();
    --count_;
}

void TZADirArray::Assign(const TZADirArray& other) {
    SetCount(other.Count());
    // Counts are equal after SetCount, so every slot of other has a place.
    for (int i = 0; i < other.Count(); ++i) slots_[static_cast<std::size_t>(i)] = other.slots_[static_cast<std::size_t>(i)];
}

void TZADirArray::ClearSelection() {
    for (int i = 0; i < count_; ++i) slots_[static_cast<std::size_t>(i)].Selected = false;
}

bool TZADirArray::FindByName(std::string_view name, int& index) const {
    // Linear scan: the first match wins when several names differ only in case.
    for (int i = 0; i < count_; ++i) {
        if (platform::compare_text_locale(slots_[static_cast<std::size_t>(i)].StoredName, name) == 0) {
            index = i;
            return true;
        }
    }
    return false;
}

void TZADirArray::Add(TZADirItem item) {
    SetCount(count_ + 1);
    slots_[static_cast<std::size_t>(count_ - 1)] = std::move(item);
}

}  // namespace archiver
