// The directory items of one archive, held by value.
#pragma once

#include <string_view>
#include <vector>

#include "archiver/records.h"

namespace archiver {

class TZADirArray {
public:
    static constexpr int kFirstStep = 500;
    static constexpr int kLargestStep = 10000;

    int Count() const { return count_; }
    // Grows in steps (the step doubles up to 10000); 0 releases every slot.
    void SetCount(int n);
    // Room for n items at once (a directory whose entry count is known); the count stays.
    void Reserve(int n);
    // Index errors raise EZAException: Put 1, Get 2, ItemRef 3, Delete 4.
    TZADirItem Get(int index) const;
    void Put(int index, const TZADirItem& item);
    TZADirItem& ItemRef(int index);
    const TZADirItem& ItemRef(int index) const;
    void Delete(int index);
    void Assign(const TZADirArray& other);
    void ClearSelection();
    // First item whose stored name equals name without regard to case (locale rules).
    bool FindByName(std::string_view name, int& index) const;
    void Add(TZADirItem item);

    int Capacity() const { return static_cast<int>(slots_.capacity()); }
    int GrowthStep() const { return step_; }

private:
    void check(int index, int code) const;
    std::vector<TZADirItem> slots_;
    int count_ = 0;
    int step_ = kFirstStep;
};

}  // namespace archiver
