// The PPMd sub-allocator: 38 size classes of units, free lists linked through a block's first word,
// blocks cut upwards from above a 16,384-unit reserve and context units cut downwards from the top.
#include <cstring>
#include <new>

#include "archiver/ppmd.h"

namespace archiver::ppmd {

namespace {

// Unit counts of the size classes in ascending order; a block of class i is exactly
// kUnitsOfClass[i] units. The steps are 1 up to 4 units, then 2 up to 24, then 4 up to 128, which
// gives the 38 classes.
constexpr std::array<std::uint8_t, kClassCount> kUnitsOfClass = {
    1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, 36, 40, 44, 48, 52,
    56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

// Builds the inverse map, where entry n-1 is the smallest class holding at least n units, so a
// request is rounded up. For example, at n = 5 class 3 has only 4 units, so cls moves to class 4
// (6 units), and n = 6 stays there. A single step per n is enough because the class sizes rise by
// at least one unit each.
constexpr std::array<std::uint8_t, kMaxUnits> MakeClassOfUnits() {
    std::array<std::uint8_t, kMaxUnits> t{};
    int cls = 0;
    for (std::uint32_t n = 1; n <= kMaxUnits; ++n) {
        if (kUnitsOfClass[static_cast<std::size_t>(cls)] < n) ++cls;
        t[n - 1] = static_cast<std::uint8_t>(cls);
    }
    return t;
}
constexpr auto kClassOfUnits = MakeClassOfUnits();

}  // namespace

// Rejects zero and oversized counts with a model fault instead of indexing past the table.
int TPpmdPool::ClassOf(std::uint32_t units) {
    if (units == 0 || units > kMaxUnits) throw EModelFault();
    return kClassOfUnits[units - 1];
}

std::uint32_t TPpmdPool::UnitsOf(int cls) { return kUnitsOfClass[static_cast<std::size_t>(cls)]; }

bool TPpmdPool::Open(int mib) {
    if (mib < 1 || mib > 256) return false;
    // The largest pool is 256 × 2^20 bytes = 2^28, so neither this product nor size below
    // overflows 32 bits.
    const std::uint32_t units = static_cast<std::uint32_t>(mib) * (1u << 20) / kUnitSize;
    // One unused unit in front, so that offset 0 never addresses a block.
    const std::uint32_t size = (units + 1) * kUnitSize;
    // An existing buffer of the same size is reused. Otherwise the old one is released first, and
    // size_ stays 0 if the new allocation fails.
    if (!mem_ || size_ != size) {
        mem_.reset();
        size_ = 0;
        try {
            // The bytes are not zeroed, and Reset does not clear them either.
            mem_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        size_ = size;
    }
    Reset();
    return true;
}

// Offset 0 marks an empty free list, which is why unit 0 is never handed out. Plain blocks grow
// upward from just past the reserve, and context units grow downward from the end of the buffer.
void TPpmdPool::Reset() {
    free_.fill(0);
    low_ = (1 + kReserveUnits) * kUnitSize;
    high_ = size_;
    reserve_cut_ = false;
}

// A LIFO list kept inside the freed blocks: the old head is stored in the block's first 4 bytes.
void TPpmdPool::Push(int cls, std::uint32_t block) {
    std::uint32_t head = free_[static_cast<std::size_t>(cls)];
    std::memcpy(At(block, 4), &head, 4);
    free_[static_cast<std::size_t>(cls)] = block;
}

// Returns 0 when the list is empty, and callers treat 0 as "none".
std::uint32_t TPpmdPool::Pop(int cls) {
    const std::uint32_t block = free_[static_cast<std::size_t>(cls)];
    if (block != 0) std::memcpy(&free_[static_cast<std::size_t>(cls)], At(block, 4), 4);
    return block;
}

// Returns the tail of a block of old_cls beyond its first UnitsOf(new_cls) units to the free lists.
void TPpmdPool::SplitBlock(std::uint32_t block, int old_cls, int new_cls) {
    // Example: splitting 128 units down to 6 leaves 122. ClassOf(122) gives the 124-unit class, so
    // the 120-unit class is pushed first, and the remaining 2 units form an exact class. After one
    // step down, the remainder is always below 4 units and so matches a class.
    std::uint32_t rest = UnitsOf(old_cls) - UnitsOf(new_cls);
    if (rest == 0) return;
    std::uint32_t at = block + UnitsOf(new_cls) * kUnitSize;
    int cls = ClassOf(rest);
    if (UnitsOf(cls) != rest) {
        --cls;
        Push(cls, at);
        at += UnitsOf(cls) * kUnitSize;
        rest -= UnitsOf(cls);
        cls = ClassOf(rest);
    }
    Push(cls, at);
}

// Both ends stay multiples of kUnitSize, so high_ > low_ means at least one whole unit is free.
std::uint32_t TPpmdPool::TakeContextUnit() {
    if (high_ > low_) {
        high_ -= kUnitSize;
        return high_;
    }
    return TakeUnits(1);
}

// Tries, in order: the exact free list, the gap between low_ and high_, the reserve (cut once per
// Reset), and finally splitting a larger free block. Returns 0 when nothing fits.
std::uint32_t TPpmdPool::TakeUnits(std::uint32_t n) {
    const int cls = ClassOf(n);
    if (std::uint32_t b = Pop(cls)) return b;
    const std::uint32_t bytes = UnitsOf(cls) * kUnitSize;
    // Checks high_ >= low_ first so that the unsigned subtraction cannot wrap.
    if (high_ >= low_ && high_ - low_ >= bytes) {
        const std::uint32_t b = low_;
        low_ += bytes;
        return b;
    }
    if (!reserve_cut_) {
        reserve_cut_ = true;
        // Pushes the reserve's largest-class blocks from the highest address down, so that the
        // block at unit 1 ends up at the head of the list.
        for (std::uint32_t i = kReserveUnits / kMaxUnits; i-- > 0;)
            Push(kClassCount - 1, (1 + i * kMaxUnits) * kUnitSize);
    }
    for (int larger = cls; larger < kClassCount; ++larger) {
        if (std::uint32_t b = Pop(larger)) {
            SplitBlock(b, larger, cls);
            return b;
        }
    }
    return 0;
}

// Grows a block by one unit. Within the same class it stays in place; otherwise the whole old
// class is copied to a new block and the old block is freed. On failure it returns 0 and leaves
// the old block untouched.
std::uint32_t TPpmdPool::GrowBlock(std::uint32_t block, std::uint32_t old_n) {
    const int old_cls = ClassOf(old_n), new_cls = ClassOf(old_n + 1);
    if (old_cls == new_cls) return block;
    const std::uint32_t grown = TakeUnits(old_n + 1);
    if (grown == 0) return 0;
    const std::uint32_t bytes = UnitsOf(old_cls) * kUnitSize;
    std::memcpy(At(grown, bytes), At(block, bytes), bytes);
    Push(old_cls, block);
    return grown;
}

std::uint32_t TPpmdPool::ShrinkBlock(std::uint32_t block, std::uint32_t old_n, std::uint32_t new_n) {
    const int old_cls = ClassOf(old_n), new_cls = ClassOf(new_n);
    if (old_cls == new_cls) return block;
    // Example: shrinking from 7 to 3 units with no free 3-unit block splits the 8-unit block. The
    // 5 spare units go back as 4 + 1.
    if (std::uint32_t smaller = Pop(new_cls)) {
        const std::uint32_t bytes = new_n * kUnitSize;
        std::memcpy(At(smaller, bytes), At(block, bytes), bytes);
        Push(old_cls, block);
        return smaller;
    }
    SplitBlock(block, old_cls, new_cls);
    return block;
}

// n may be any count in the class that the block was taken with.
void TPpmdPool::ReturnUnits(std::uint32_t block, std::uint32_t n) { Push(ClassOf(n), block); }

}  // namespace archiver::ppmd
