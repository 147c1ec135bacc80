// A PPMd variant G encoder for the tests only. It keeps a model of its own, written apart from the
// archiver's decoder and shaped differently (contexts as objects in a table, state arrays as
// vectors, the pool reduced to a ledger of how many units of each size are free), so that a fault
// in the decoder's model makes a round trip fail instead of being mirrored by the encoder.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace ppmd_test {

// Packs the block's parameters into one word: order-1 in bits 0 to 3, mib-1 in bits 4 to 11, the
// variant from bit 12 up. For order 6, mib 16 and the default variant: 5 | 15<<4 | 6<<12 = 0x60F5,
// which Encode writes low byte first.
inline std::uint32_t ParameterWord(int order, int mib, std::uint32_t variant = 6) {
    return static_cast<std::uint32_t>(order - 1) | static_cast<std::uint32_t>(mib - 1) << 4 | variant << 12;
}

// How a block ends after the closing escape.
enum class End {
    Full,      // the four bytes of the coder's low end
    Shortest,  // as few bytes as a decoder that reads ones past the end still decodes right, the
               // closing escape taking the whole rest of the range above the last symbol
};

namespace encoder_detail {

// Carry-less range encoder.
class RangeEncoder {
public:
    // Appends to the caller's vector, which must outlive the coder; Encode has already put the
    // parameter word there, so coded bytes follow it.
    explicit RangeEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

    // Divides the range by total and keeps the slice [from, to), so what rounding loses lies above
    // the last slice. Before narrowing it records the output length and the old top (64-bit, since
    // low+range can reach 2^32) for Finish. Example: a fresh range 0xFFFFFFFF with total 257 gives
    // a step of 0xFF00FF; coding [65, 66) adds 65 steps to low and leaves a range of one step. A
    // total larger than the range gives a zero step and throws.
    void Code(std::uint32_t from, std::uint32_t to, std::uint32_t total) {
        if (total == 0 || to <= from || to > total) throw std::logic_error("interval out of range");
        last_.at = out_.size();
        last_.top = std::uint64_t{low_} + range_;
        range_ /= total;
        if (range_ == 0) throw std::logic_error("range exhausted");
        low_ += from * range_;
        range_ *= to - from;
        last_.low = low_;
    }
    // Emits the top byte while low and low+range share it. When they differ but the range is below
    // 2^15, the range is cut to (0 - low) mod 2^15, the distance to the next multiple of 2^15, so
    // the interval stops short of a byte boundary and the top byte can go out with no carry into
    // bytes already written. Stops once the top bytes differ and at least 2^15 remains, leaving
    // the next Code room to divide.
    void Normalize() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
                if (range_ >= (1u << 15)) return;
                range_ = (0u - low_) & ((1u << 15) - 1);
            }
            out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
            low_ <<= 8;
            range_ <<= 8;
        }
    }
    // Runs after the closing escape; Full flushes low as four big-endian bytes.
    void Finish(End end) {
        if (end == End::Full) {
            for (int i = 0; i < 4; ++i, low_ <<= 8) out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
            return;
        }
        // Back to the moment of the last interval; keep the fewest leading bytes of a value that
        // lies in [low of the escape, top of the range before it) when ones follow them.
        out_.resize(last_.at);
        for (int keep = 0; keep <= 4; ++keep) {
            // For keep 4 the mask is zero rather than a shift by 32, which C++ leaves undefined
            // for a 32-bit value; low itself is then the candidate.
            const std::uint32_t ones = keep == 4 ? 0u : 0xFFFFFFFFu >> (8 * keep);
            const std::uint32_t value = last_.low | ones;
            if (value >= last_.low && value < last_.top) {
                for (int i = 0; i < keep; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
                return;
            }
        }
        throw std::logic_error("no end fits");
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint32_t low_ = 0, range_ = 0xFFFFFFFFu;
    // Snapshot of the last Code call: the output length before it, the top of the range before
    // narrowing, and low after narrowing.
    struct {
        std::size_t at = 0;
        std::uint64_t top = 0;
        std::uint32_t low = 0;
    } last_;
};

// Which units of the pool are taken, as far as it decides when the model runs out of room: the
// two cursors, whether the reserve was cut, and how many free blocks each size class holds.
class UnitLedger {
public:
    // The pool counted in 12-byte units: mib 1 gives 1048576/12 = 87381 units. Clear must run
    // before any allocation, since both cursors start at zero.
    explicit UnitLedger(int mib) : units_(static_cast<std::uint32_t>(mib) * (1u << 20) / 12) {}

    // Arrays are carved upward from low, above a reserve of kReserve units at the bottom, and
    // single context units downward from high; every size class starts with no free blocks.
    void Clear() {
        free_.fill(0);
        low_ = kReserve;
        high_ = units_;
        reserve_cut_ = false;
    }
    // A context's unit comes from the top of the gap while one is left, then from the free lists
    // like a one-unit array.
    bool ContextUnit() {
        if (high_ > low_) {
            --high_;
            return true;
        }
        return Take(1);
    }
    // Tries in turn a free block of n's class, room in the gap at low, the reserve (cut once into
    // 16384/128 = 128 blocks of 128 units), then any larger free block, whose surplus goes back
    // through Free. False means no room, which the model answers with Reset. Example: Take(5) uses
    // class 6; if only an 8-unit block is free it is taken and 2 units become a free 2-block.
    bool Take(std::uint32_t n) {
        const int k = ClassFor(n);
        if (free_[k] > 0) {
            --free_[k];
            return true;
        }
        if (high_ - low_ >= kSizes[k]) {
            low_ += kSizes[k];
            return true;
        }
        if (!reserve_cut_) {
            reserve_cut_ = true;
            free_[kClasses - 1] += kReserve / 128;
        }
        for (int j = k; j < kClasses; ++j)
            if (free_[j] > 0) {
                --free_[j];
                Free(kSizes[j] - kSizes[k]);
                return true;
            }
        return false;
    }
    // An array of n units that must hold one unit more.
    bool Grow(std::uint32_t n) {
        // No new block while n and n+1 units share a class: 5 units growing to 6 stay in their
        // 6-unit block, while 4 growing to 5 needs a 6-unit block and frees the 4-unit one.
        if (ClassFor(n) == ClassFor(n + 1)) return true;
        if (!Take(n + 1)) return false;
        ++free_[ClassFor(n)];
        return true;
    }
    // Crossing classes, the array either moves into a free block of the smaller class, freeing the
    // old block, or keeps the old block and frees its tail: 6 units down to 2 with no free 2-block
    // frees 4 units.
    void Shrink(std::uint32_t from, std::uint32_t to) {
        const int a = ClassFor(from), b = ClassFor(to);
        if (a == b) return;
        if (free_[b] > 0) {
            --free_[b];
            ++free_[a];
        } else {
            Free(kSizes[a] - kSizes[b]);
        }
    }
    void Return(std::uint32_t n) { ++free_[ClassFor(n)]; }

private:
    static constexpr int kClasses = 38;
    static constexpr std::uint32_t kReserve = 16384;
    // Sizes step by 1 up to 4, by 2 up to 12, by 3 up to 24, then by 4 up to 128; a request must
    // be at most 128 units or ClassFor would run past the table.
    static constexpr std::array<std::uint32_t, kClasses> kSizes = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,
                                                                   32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
                                                                   84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
    // Smallest class whose size is at least n: ClassFor(5) is index 4 (size 6), ClassFor(128) is
    // 37.
    static int ClassFor(std::uint32_t n) {
        int k = 0;
        while (kSizes[k] < n) ++k;
        return k;
    }
    // A free run of units that may not be one class: the next smaller class first, then the rest.
    void Free(std::uint32_t run) {
        // A run that is not a class size is split into the class just below it plus the remainder:
        // 5 becomes 4 and 1, 14 becomes 12 and 2.
        if (run == 0) return;
        int k = ClassFor(run);
        if (kSizes[k] != run) {
            ++free_[k - 1];
            run -= kSizes[k - 1];
            k = ClassFor(run);
        }
        ++free_[k];
    }

    std::uint32_t units_;
    std::uint32_t low_ = 0, high_ = 0;
    bool reserve_cut_ = false;
    std::array<std::uint32_t, kClasses> free_{};
};

struct Sym {
    std::uint8_t symbol = 0;
    // Counts start at 1, as for every state of the root.
    std::uint8_t freq = 1;
    int next = -1;  // index of the successor context, -1 for none
};

// States sit either in one (count 1) or in list (count equal to its size); total is the list's
// counts plus an escape share. shorter is the context one order down; the root and unbuilt
// placeholders keep -1.
struct Ctx {
    int count = 0;  // 0: a successor not built yet, 1: binary (one), else list
    std::uint16_t total = 0;
    Sym one;
    std::vector<Sym> list;
    int shorter = -1;
};

// Names a state by context index and list slot, so it goes stale when the list is reordered; Code
// and Rescale move found_ along with its state.
struct Ref {
    int ctx = -1;
    int at = -1;  // -1: the context's single state
    bool none() const { return ctx < 0; }
};

// The estimate is sum >> shift; count counts uses down until shift grows.
struct SeeCell {
    std::uint16_t sum = 0;
    std::uint8_t shift = 0, count = 0;
};

// Contexts live in one vector and point at each other by index; they are only added, and Reset
// drops them all. Index 0 is the root with all 256 symbols.
class Model {
public:
    Model(int order, int mib) : order_(order), ledger_(mib) { Reset(); }

    // Codes symbol (0..255), or the end of the block for -1; then learns the symbol.
    void Code(int symbol, RangeEncoder& rc) {
        // Coding starts in current_, the context the previous symbol led to; found_ stays empty
        // until a context codes the symbol.
        int c = current_;
        found_ = Ref{};
        if (ctx_[c].count == 1) {
            Sym& s = ctx_[c].one;
            // The 2^14-scale probability is picked by the state's count (row) and by the shorter
            // context's state count plus last_hit_ (column): a shorter context of 3 states gives
            // column 4, or 5 after a hit.
            std::uint16_t& p = binary_.at(s.freq - 1u).at(last_hit_ + Column(ctx_[ctx_[c].shorter].count));
            if (s.symbol == symbol) {
                rc.Code(0, p, 1u << 14);
                // A hit codes [0, p) and raises p by 128 - (p+32)/128; a miss codes [p, 2^14) and
                // lowers it by (p+32)/128: from 8192 a hit gives 8256, a miss 8128.
                p = static_cast<std::uint16_t>(p + 128 - (p + 32) / 128);
                if (s.freq < 128) ++s.freq;
                last_hit_ = 1;
                found_ = Ref{c, -1};
            } else {
                rc.Code(p, 1u << 14, 1u << 14);
                p = static_cast<std::uint16_t>(p - (p + 32) / 128);
                // p stays below 2^14, so p/1024 picks one of the 16 entries; AddToLonger uses the
                // value as the escape share of contexts it turns from binary into lists.
                initial_escape_ = kEscapeInit[p / 1024];
                masked_ = 1;
                mask_[s.symbol] = stamp_;
                last_hit_ = 0;
            }
        } else {
            Ctx& x = ctx_[c];
            std::uint32_t below = 0;
            std::size_t i = 0;
            while (i < x.list.size() && x.list[i].symbol != symbol) below += x.list[i++].freq;
            if (i < x.list.size()) {
                Sym& s = x.list[i];
                rc.Code(below, below + s.freq, x.total);
                // last_hit_ marks a hit on the first state holding more than half the total; it
                // selects the binary column for the next symbol.
                last_hit_ = i == 0 && 2u * s.freq > x.total ? 1 : 0;
                s.freq = static_cast<std::uint8_t>(s.freq + 4);
                x.total = static_cast<std::uint16_t>(x.total + 4);
                found_ = Ref{c, static_cast<int>(i)};
                // A state that passes its predecessor swaps forward one place, and past 124 the
                // context is rescaled so counts stay within a byte.
                if (i == 0) {
                    if (s.freq > 124) Rescale(c);
                } else if (s.freq > x.list[i - 1].freq) {
                    std::swap(x.list[i], x.list[i - 1]);
                    found_.at = static_cast<int>(i - 1);
                    if (x.list[i - 1].freq > 124) Rescale(c);
                }
            } else {
                // The escape is the slice above all states; every symbol here is masked so shorter
                // contexts code only others.
                rc.Code(below, x.total, x.total);
                for (const Sym& s : x.list) mask_[s.symbol] = stamp_;
                masked_ = x.list.size();
                last_hit_ = 0;
            }
        }
        // Each escape normalizes and steps to shorter contexts, counting the steps in order_drop_;
        // a context with no more states than are masked is skipped without coding. Passing the
        // root returns with nothing learned, which is how Encode's end marker finishes.
        while (found_.none()) {
            rc.Normalize();
            do {
                ++order_drop_;
                c = ctx_[c].shorter;
                if (c < 0) return;
            } while (static_cast<std::size_t>(ctx_[c].count) <= masked_);
            current_ = c;
            CodeMasked(c, symbol, rc);
        }
        if (symbol < 0) throw std::logic_error("the end was coded as a symbol");
        const Sym& f = At(found_);
        // Found in the longest context with its successor already built, coding just moves there;
        // otherwise Learn updates the model, and a full pool restarts it through Reset.
        if (order_drop_ == 0 && f.next >= 0 && ctx_[f.next].count != 0) {
            current_ = longest_ = f.next;
        } else {
            if (!Learn()) {
                Reset();
                stamp_ = 0;
            }
            // CodeMasked raises the byte stamp_ after each hit, so when it wraps to 0 the marks
            // must be cleared or old ones would match; every wrap lands here, because CodeMasked
            // runs only after an escape, which leaves order_drop_ nonzero. Setting 0 after Reset
            // sends it through here too.
            if (stamp_ == 0) {
                stamp_ = 1;
                mask_.fill(0);
            }
        }
        rc.Normalize();
    }

private:
    static constexpr std::uint16_t kBinaryEscInit[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                                         0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                                         0x68F6, 0x549B, 0x6BCA, 0x3AB0};
    static constexpr std::uint8_t kEscapeInit[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

    // Maps the shorter context's state count: 1 to 6 states give 0, 2, up to 10, up to 50 give 12,
    // more give 14; last_hit_ adds 1.
    static std::uint32_t Column(int n) {
        if (n <= 6) return 2u * static_cast<std::uint32_t>(n - 1);
        return n <= 50 ? 12 : 14;
    }
    // SEE row for k, the unmasked states minus one; outside the root k is at most 254, row
    // (254-44)/8+16 = 42, the last of 43. Example: k 100 gives row 23.
    static std::uint32_t Row(std::uint32_t k) {
        if (k < 4) return k;
        if (k < 12) return k / 2 + 2;
        if (k < 44) return k / 4 + 5;
        return (k - 44) / 8 + 16;
    }

    Sym& At(Ref r) { return r.at < 0 ? ctx_[r.ctx].one : ctx_[r.ctx].list[r.at]; }
    // A binary context yields its single state whatever the symbol; a list yields the matching
    // slot or none.
    Ref Find(int c, std::uint8_t symbol) {
        if (ctx_[c].count == 1) return Ref{c, -1};
        for (std::size_t i = 0; i < ctx_[c].list.size(); ++i)
            if (ctx_[c].list[i].symbol == symbol) return Ref{c, static_cast<int>(i)};
        return Ref{};
    }

    // The ledger is charged a unit for the root and 128 units for its 256 states, two to a unit as
    // Rescale counts them.
    void Reset() {
        ctx_.clear();
        ledger_.Clear();
        ledger_.ContextUnit();
        ledger_.Take(128);
        Ctx root;
        root.count = 256;
        root.total = 257;
        for (int i = 0; i < 256; ++i) root.list.push_back(Sym{static_cast<std::uint8_t>(i), 1, -1});
        ctx_.push_back(std::move(root));
        // The text is taken to start after order zeros; the longest of those contexts waits to be
        // built by the first symbol.
        Ref zero{0, 0};
        // Each pass adds a binary context of symbol 0 below the previous one's state: with order
        // 2, root state 0 leads to context 1, whose state leads to context 2, the unbuilt
        // placeholder, and coding starts in context 1 with order_drop_ 1.
        for (int o = 1; o <= order_; ++o) {
            ledger_.ContextUnit();
            Ctx z;
            z.count = 1;
            z.shorter = zero.ctx;
            ctx_.push_back(z);
            At(zero).next = static_cast<int>(ctx_.size() - 1);
            zero = Ref{static_cast<int>(ctx_.size() - 1), -1};
        }
        ctx_[zero.ctx].count = 0;
        pending_ = zero.ctx;
        current_ = longest_ = ctx_[zero.ctx].shorter;
        order_drop_ = 1;
        last_hit_ = 0;
        masked_ = 0;
        initial_escape_ = 0;
        // Probabilities start at 16384 - table/(row+2), so rows of larger counts start higher.
        for (std::uint32_t i = 0; i < 128; ++i)
            for (std::uint32_t j = 0; j < 16; ++j) binary_[i][j] = static_cast<std::uint16_t>(16384 - kBinaryEscInit[j] / (i + 2));
        // Row r starts with sum 32r+80 at shift 3, an estimate of 4r+10: 10 for row 0.
        for (std::uint32_t row = 0; row < 43; ++row)
            for (SeeCell& s : see_[row]) s = SeeCell{static_cast<std::uint16_t>(32 * row + 80), 3, 3};
        // Serves the root, where the escape is fixed at 1; a shift of 7 keeps the hit branch from
        // changing it.
        full_see_ = SeeCell{0, 7, 0};
        mask_.fill(0);
        stamp_ = 1;
    }

    // Codes among the states no longer context masked. Outside the root the escape comes from a
    // SEE cell whose column has bit 1 when fewer states remain unmasked than the shorter context
    // has beyond this one, bit 2 when total averages under 11 per state, bit 4 when more are
    // masked than unmasked. Each use takes r = sum >> shift out of sum; r mod 1024, or 1 for 0, is
    // the escape: a fresh row-0 cell gives 10 and keeps 70.
    void CodeMasked(int c, int symbol, RangeEncoder& rc) {
        const int n = ctx_[c].count;
        const int d = n - static_cast<int>(masked_);
        SeeCell* see = &full_see_;
        std::uint32_t escape = 1;
        if (n != 256) {
            const int wider = ctx_[ctx_[c].shorter].count - n;
            const std::uint32_t col = (d < wider ? 1u : 0u) + (ctx_[c].total < 11 * n ? 2u : 0u) +
                                      (static_cast<int>(masked_) > d ? 4u : 0u);
            see = &see_[Row(static_cast<std::uint32_t>(d - 1))][col];
            const std::uint32_t r = see->sum >> see->shift;
            see->sum = static_cast<std::uint16_t>(see->sum - r);
            escape = (r & 1023) != 0 ? (r & 1023) : 1;
        }
        std::vector<Sym>& list = ctx_[c].list;
        std::uint32_t open = 0, below = 0;
        int hit = -1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (mask_[list[i].symbol] == stamp_) continue;
            if (list[i].symbol == symbol) {
                hit = static_cast<int>(i);
                below = open;
            }
            open += list[i].freq;
        }
        const std::uint32_t total = open + escape;
        if (hit >= 0) {
            rc.Code(below, below + list[hit].freq, total);
            // When count runs out, sum and shift double and grow together, keeping the estimate,
            // and count becomes 3 << old shift: from shift 3 the next step comes 24 hits later.
            // Shift stops at 7.
            if (see->shift < 7 && --see->count == 0) {
                see->sum = static_cast<std::uint16_t>(see->sum * 2);
                see->count = static_cast<std::uint8_t>(3u << see->shift);
                ++see->shift;
            }
            list[hit].freq = static_cast<std::uint8_t>(list[hit].freq + 4);
            ctx_[c].total = static_cast<std::uint16_t>(ctx_[c].total + 4);
            found_ = Ref{c, hit};
            if (list[hit].freq > 124) Rescale(c);
            // Raising stamp_ unmarks every masked symbol at once.
            ++stamp_;
        } else {
            // Every state here is now masked, so masked_ takes this list's size; the cell's sum
            // grows by the total.
            rc.Code(open, total, total);
            for (const Sym& s : list) mask_[s.symbol] = stamp_;
            see->sum = static_cast<std::uint16_t>(see->sum + total);
            masked_ = list.size();
        }
    }

    // Called with found_ on the state that passed 124; it moves to the front and gains 4 more.
    // escape is the part of total no state holds. Counts are halved, rounding up when the symbol
    // came from a shorter context, then sorted by count; states left at 0 are dropped, each adding
    // 1 to the escape.
    void Rescale(int c) {
        Ctx& x = ctx_[c];
        std::vector<Sym>& list = x.list;
        std::rotate(list.begin(), list.begin() + found_.at, list.begin() + found_.at + 1);
        list[0].freq = static_cast<std::uint8_t>(list[0].freq + 4);
        x.total = static_cast<std::uint16_t>(x.total + 4);
        int escape = x.total;
        for (const Sym& s : list) escape -= s.freq;
        const int add = order_drop_ != 0 ? 1 : 0;
        int sum = 0;
        for (Sym& s : list) {
            s.freq = static_cast<std::uint8_t>((s.freq + add) / 2);
            sum += s.freq;
        }
        std::stable_sort(list.begin(), list.end(), [](const Sym& a, const Sym& b) { return a.freq > b.freq; });
        const std::size_t before = list.size();
        while (list.back().freq == 0) {
            list.pop_back();
            ++escape;
        }
        const auto units = [](std::size_t n) { return static_cast<std::uint32_t>((n + 1) / 2); };
        if (list.size() < before) {
            // A single survivor makes the context binary: its count and the escape are halved
            // together until the escape is at most 1, e.g. 10 and 6 become 5 and 3, then 3 and 1;
            // the list's block goes back to the ledger.
            if (list.size() == 1) {
                Sym only = list[0];
                do {
                    only.freq = static_cast<std::uint8_t>(only.freq - only.freq / 2);
                    escape /= 2;
                } while (escape > 1);
                ledger_.Return(units(before));
                x.list.clear();
                x.one = only;
                x.count = 1;
                found_ = Ref{c, -1};
                return;
            }
            ledger_.Shrink(units(before), units(list.size()));
        }
        x.count = static_cast<int>(list.size());
        // The escape share is halved rounding up: 7 becomes 4.
        x.total = static_cast<std::uint16_t>(sum + escape - escape / 2);
        found_ = Ref{c, 0};
    }

    // An empty context (count 0) stands for a successor still to be built; it costs one unit, and
    // -1 reports a full pool.
    int NewPlaceholder() {
        if (!ledger_.ContextUnit()) return -1;
        ctx_.push_back(Ctx{});
        return static_cast<int>(ctx_.size() - 1);
    }

    // After a symbol was coded somewhere other than its longest context (or that context's
    // successor is not built yet): new states where it escaped, successors, the suffix's count.
    bool Learn() {
        // f is the found state's count after this symbol's increase, u its successor if any.
        const Sym found = At(found_);
        const std::uint32_t f = found.freq;
        const int u = found.next;
        Ref suffix_state;
        const int sc = ctx_[current_].shorter;
        // A state under 31 also strengthens the symbol one order shorter: +1 up to 32 in a binary
        // context, or in a list a swap ahead of an equal or smaller predecessor and +2 while under
        // 108.
        if (f < 31 && sc >= 0) {
            if (ctx_[sc].count == 1) {
                suffix_state = Ref{sc, -1};
                if (ctx_[sc].one.freq < 32) ++ctx_[sc].one.freq;
            } else if (Ref r = Find(sc, found.symbol); !r.none()) {
                std::vector<Sym>& list = ctx_[sc].list;
                if (r.at > 0 && list[r.at].freq >= list[r.at - 1].freq) {
                    std::swap(list[r.at], list[r.at - 1]);
                    --r.at;
                }
                if (list[r.at].freq < 108) {
                    list[r.at].freq = static_cast<std::uint8_t>(list[r.at].freq + 2);
                    ctx_[sc].total = static_cast<std::uint16_t>(ctx_[sc].total + 2);
                }
                suffix_state = r;
            }
        }
        // Found in the longest context with no built successor: a placeholder is made if needed
        // and Successors builds it as the new longest context.
        if (order_drop_ == 0) {
            int target = u;
            if (target < 0) {
                if ((target = NewPlaceholder()) < 0) return false;
                At(found_).next = target;
            }
            if (!Successors(2, Ref{}, target)) return false;
            current_ = longest_ = target;
            return true;
        }
        // v is the successor given to the contexts the symbol escaped from: u itself only when the
        // symbol was one order below the longest and u exists, else a new placeholder. The
        // previous symbol's unbuilt placeholder, pending_, records this symbol and v, which
        // Successors later reads as what came next.
        --order_drop_;
        int v = u;
        if (order_drop_ != 0 || u < 0) {
            if ((v = NewPlaceholder()) < 0) return false;
        }
        if (pending_ >= 0 && ctx_[pending_].count == 0) {
            ctx_[pending_].one.symbol = found.symbol;
            ctx_[pending_].one.next = v;
        }
        if (!AddToLonger(found.symbol, f, v)) return false;
        // With no successor yet, the found state takes v; order_drop_ is restored and the found
        // context becomes the longest, so the next symbol starts there.
        if (u < 0) {
            At(found_).next = v;
            ++order_drop_;
            longest_ = current_;
        } else {
            // An unbuilt u is built (mode 1 once order_drop_ reaches 0, else mode 0), and coding
            // moves to it.
            if (ctx_[u].count == 0 && !Successors(order_drop_ == 0 ? 1 : 0, suffix_state, u)) return false;
            current_ = longest_ = At(found_).next;
        }
        pending_ = v;
        return true;
    }

    // Each context from longest_ down to, but not including, current_ escaped without the symbol;
    // each must be built and hold under 256 states. m is the found context's state count and rest
    // its total beyond one per state and the found state's extra count.
    bool AddToLonger(std::uint8_t symbol, std::uint32_t f, int next) {
        const std::int64_t m = ctx_[current_].count;
        const std::int64_t rest = static_cast<std::int64_t>(ctx_[current_].total) - m - (static_cast<std::int64_t>(f) - 1);
        for (int c = longest_; c != current_; c = ctx_[c].shorter) {
            const std::int64_t n = ctx_[c].count;
            if (n == 0 || n >= 256) throw std::logic_error("a longer context cannot take the symbol");
            // A binary context becomes a one-state list taking one unit, its count doubled below
            // 30, else 120.
            if (n == 1) {
                if (!ledger_.Take(1)) return false;
                Ctx& x = ctx_[c];
                Sym old = x.one;
                old.freq = static_cast<std::uint8_t>(old.freq < 30 ? 2 * old.freq : 120);
                x.list.assign(1, old);
                x.total = static_cast<std::uint16_t>(old.freq + initial_escape_ + (m > 3 ? 1 : 0));
            } else {
                // A list with an even state count has filled its two-state units: 4 states in 2
                // units need 3 units for the fifth.
                if (n % 2 == 0 && !ledger_.Grow(static_cast<std::uint32_t>(n / 2))) return false;
                Ctx& x = ctx_[c];
                const std::int64_t t = x.total;
                x.total = static_cast<std::uint16_t>(t + (2 * n < m ? 1 : 0) + (4 * n <= m && t <= 8 * n ? 2 : 0));
            }
            Ctx& x = ctx_[c];
            const std::int64_t cf = 2 * static_cast<std::int64_t>(f) * (x.total + 6);
            const std::int64_t sf = rest + x.total;
            std::int64_t freq;
            // The new state's count compares cf = 2f(total+6) with sf = rest+total: below 6sf it
            // is 1 to 3 and total gains 3, else 4 to 7 and total gains the count. Example: f 5,
            // total 20, rest 10 give cf 260, sf 30; 260 reaches 180 but not 270, so count 4 and
            // total 24.
            if (cf < 6 * sf) {
                freq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
                x.total = static_cast<std::uint16_t>(x.total + 3);
            } else {
                freq = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
                x.total = static_cast<std::uint16_t>(x.total + freq);
            }
            x.list.push_back(Sym{symbol, static_cast<std::uint8_t>(freq), next});
            x.count = static_cast<int>(n + 1);
        }
        return true;
    }

    // Builds the contexts that follow the found symbol, down to where one already exists, from the
    // placeholder that recorded what came next. Mode 0 includes the found state itself; mode 2
    // starts one context lower (the placeholder becomes a context of the longest order).
    bool Successors(int mode, Ref given, int placeholder) {
        // Gathers up to 16 states of the found symbol in ever shorter contexts whose successor is
        // not built, stopping at the first built one, which becomes the base c. Mode 1 looks the
        // symbol up one context below current_, mode 2 two below; given replaces that first
        // lookup.
        const std::uint8_t symbol = At(found_).symbol;
        std::vector<Ref> chain;
        int c = current_;
        Ref s;
        bool walk = true;
        if (mode == 0) {
            chain.push_back(found_);
            walk = ctx_[c].shorter >= 0;
        }
        if (walk && mode == 2) {
            if (ctx_[c].shorter < 0)
                walk = false;
            else
                c = ctx_[c].shorter;
        }
        if (walk) {
            if (ctx_[c].shorter < 0) {
                walk = false;
            } else {
                c = ctx_[c].shorter;
                s = given.none() ? Find(c, symbol) : given;
                walk = !s.none();
            }
        }
        while (walk) {
            const int next = At(s).next;
            if (next != placeholder && next >= 0 && ctx_[next].count != 0) {
                c = next;
                break;
            }
            if (chain.size() == 16) break;
            chain.push_back(s);
            if (ctx_[c].shorter < 0) break;
            c = ctx_[c].shorter;
            s = Find(c, symbol);
            if (s.none()) break;
        }
        // The placeholder's state holds the symbol that followed; its count in the base sets the
        // inherited count. With cf its count minus 1 and s0 the base's total beyond one per state
        // and cf: cf 3, s0 10 give 2; cf 10, s0 5 give 1 + 34/10 = 4.
        const Sym up = ctx_[placeholder].one;
        std::int64_t freq;
        if (ctx_[c].count == 1) {
            freq = ctx_[c].one.freq;
        } else {
            const Ref t = Find(c, up.symbol);
            if (t.none()) throw std::logic_error("the following symbol is not in the context");
            const std::int64_t cf = At(t).freq - 1;
            const std::int64_t s0 = static_cast<std::int64_t>(ctx_[c].total) - ctx_[c].count - cf;
            if (s0 <= 0) throw std::logic_error("no room left beside the following symbol");
            freq = 1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (2 * cf + 3 * s0 - 1) / (2 * s0));
        }
        if (freq < 1 || freq > 255) throw std::logic_error("inherited frequency out of range");
        const Sym inherited{up.symbol, static_cast<std::uint8_t>(freq), up.next};
        // The chain was gathered longest first, so popping builds upward from the base: each new
        // binary context holds the inherited state, has the previous one as shorter, and becomes
        // its chain state's successor.
        while (!chain.empty()) {
            if (!ledger_.ContextUnit()) return false;
            Ctx nc;
            nc.count = 1;
            nc.one = inherited;
            nc.shorter = c;
            ctx_.push_back(nc);
            c = static_cast<int>(ctx_.size() - 1);
            At(chain.back()).next = c;
            chain.pop_back();
        }
        // When the symbol came from the longest context, the placeholder itself becomes the
        // longest context, on top of the last one built.
        if (order_drop_ == 0) {
            Ctx& p = ctx_[placeholder];
            p.one = inherited;
            p.count = 1;
            p.shorter = c;
        }
        return true;
    }

    int order_;
    UnitLedger ledger_;
    std::vector<Ctx> ctx_;
    // current_ is where the next symbol is coded, longest_ the longest context of the text so far,
    // pending_ the placeholder waiting for the next symbol.
    int current_ = 0, longest_ = 0, pending_ = -1;
    Ref found_;
    // How many states the last escape left masked.
    std::size_t masked_ = 0;
    // mask_ entries equal to stamp_ are masked.
    std::uint8_t initial_escape_ = 0, stamp_ = 1;
    std::uint32_t order_drop_ = 0, last_hit_ = 0;
    std::array<std::array<std::uint16_t, 16>, 128> binary_{};
    std::array<std::array<SeeCell, 8>, 43> see_{};
    SeeCell full_see_;
    std::array<std::uint8_t, 256> mask_{};
};

}  // namespace encoder_detail

// A whole block: the parameter word, the coded symbols, the escape that ends the block.
inline std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> data, int order, int mib, End end = End::Full) {
    // Order 1 to 16 and mib 1 to 256 fit the word's fields. The output is the word low byte first,
    // then the coded bytes; after the data, -1 escapes through every context past the root, which
    // ends the block, and Finish closes the coder.
    if (order < 1 || order > 16 || mib < 1 || mib > 256) throw std::invalid_argument("parameters out of range");
    std::vector<std::uint8_t> out;
    const std::uint32_t word = ParameterWord(order, mib);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    encoder_detail::Model model(order, mib);
    encoder_detail::RangeEncoder coder(out);
    for (std::uint8_t b : data) model.Code(b, coder);
    model.Code(-1, coder);
    coder.Finish(end);
    return out;
}

}  // namespace ppmd_test
