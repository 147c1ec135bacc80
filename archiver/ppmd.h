// PPMd variant G: the decoder of compressed blocks (algorithm 2 of the block layout) and the model
// it drives. A block is a 4-byte little-endian parameter word (bits 0-3 order - 1, bits 4-11 pool
// MiB - 1, bits 12-31 the variant letter - 'A', which must be 6), then carry-less range-coded data.
//
// All state lives in one TPpmdModel per decoded block, so decoders never share anything.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace archiver {

// Decodes one block into output. Returns the number of bytes written, or 0 when the parameter word
// is not variant G, the pool cannot be allocated, the data is damaged, or the data would decode to
// more bytes than output holds.
std::int32_t PPMdDecode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
// The same into out, which grows with the bytes decoded up to limit (so that damaged data that
// claims a large block costs only what it produces); false when PPMdDecode would give 0.
bool PPMdDecodeBlock(std::span<const std::uint8_t> input, std::size_t limit, std::vector<std::uint8_t>& out);

namespace ppmd {

constexpr std::uint32_t kUnitSize = 12;
constexpr std::uint32_t kReserveUnits = 16384;
constexpr int kClassCount = 38;
constexpr std::uint32_t kMaxUnits = 128;
constexpr std::uint32_t kMaxFreq = 124;
constexpr std::uint32_t kBinaryTotal = 1u << 14;

struct Parameters {
    int order;  // 1..16
    int mib;    // 1..256
};
// The parameters of a parameter word; none when it is not variant G.
std::optional<Parameters> ParseParameters(std::uint32_t word);

// The model broke one of its own invariants (never for valid data; damaged data may cause it).
class EModelFault : public std::runtime_error {
public:
    EModelFault() : std::runtime_error("PPMd model fault") {}
};

// Sub-allocator over one pool, counted in 12-byte units. Blocks are addressed by byte offsets into
// the pool; offset 0 is never a block and means "none". Every access is bounds-checked.
class TPpmdPool {
public:
    // Allocates mib MiB (1..256); false when the allocation fails.
    bool Open(int mib);
    void Reset();
    std::uint32_t TakeContextUnit();
    std::uint32_t TakeUnits(std::uint32_t n);
    std::uint32_t GrowBlock(std::uint32_t block, std::uint32_t old_n);
    std::uint32_t ShrinkBlock(std::uint32_t block, std::uint32_t old_n, std::uint32_t new_n);
    void ReturnUnits(std::uint32_t block, std::uint32_t n);

    std::uint8_t* At(std::uint32_t offset, std::uint32_t length) {
        if (offset == 0 || offset > size_ || length > size_ - offset) throw EModelFault();
        return mem_.get() + offset;
    }
    static int ClassOf(std::uint32_t units);
    static std::uint32_t UnitsOf(int cls);

private:
    void Push(int cls, std::uint32_t block);
    std::uint32_t Pop(int cls);
    void SplitBlock(std::uint32_t block, int old_cls, int new_cls);

    std::unique_ptr<std::uint8_t[]> mem_;
    std::uint32_t size_ = 0;  // bytes, the unused leading unit included
    std::uint32_t low_ = 0, high_ = 0;
    bool reserve_cut_ = false;
    std::array<std::uint32_t, kClassCount> free_{};
};

// The model: contexts, states, SEE and the binary probabilities, with one coding step that a range
// coder drives. A coder supplies:
//   bool SetTotal(uint32 total)     divide the range by total; false for damaged data
//   bool Pick(uint32 high, uint8 s) whether the symbol s with this running high count is the one
//   void Take(uint32 low, uint32 high)
//   void Normalize()
//   bool Bad() const                the coder met an impossible interval
class TPpmdModel {
public:
    static constexpr int kEnd = -1, kFault = -2;

    // Allocates the pool and starts the model afresh; false when the pool cannot be allocated.
    bool Start(const Parameters& p);

    // Codes one symbol in the current context (escaping to shorter ones as needed) and learns it.
    // Returns the symbol, kEnd after the escape from the shortest context, or kFault.
    template <class Coder>
    int Step(Coder& coder);

private:
    struct See {
        std::uint16_t sum;
        std::uint8_t shift, count;
    };

    // Records in the pool. State: Symbol u8, Freq u8, Next u32. Context: SymbolCount u16, then
    // TotalFreq u16 and States u32 or an inline state, then Shorter u32.
    std::uint8_t Symbol(std::uint32_t s) { return *pool_.At(s, 1); }
    std::uint8_t Freq(std::uint32_t s) { return *pool_.At(s + 1, 1); }
    void SetFreq(std::uint32_t s, std::uint32_t f) { *pool_.At(s + 1, 1) = static_cast<std::uint8_t>(f); }
    std::uint32_t Next(std::uint32_t s) { return Load32(s + 2); }
    void SetNext(std::uint32_t s, std::uint32_t c) { Store32(s + 2, c); }
    void SetState(std::uint32_t s, std::uint8_t symbol, std::uint32_t freq, std::uint32_t next);
    std::uint32_t SymbolCount(std::uint32_t c) { return Load16(c); }
    void SetSymbolCount(std::uint32_t c, std::uint32_t n) { Store16(c, n); }
    std::uint32_t TotalFreq(std::uint32_t c) { return Load16(c + 2); }
    void SetTotalFreq(std::uint32_t c, std::uint32_t f) { Store16(c + 2, f); }
    std::uint32_t States(std::uint32_t c) { return Load32(c + 4); }
    void SetStates(std::uint32_t c, std::uint32_t s) { Store32(c + 4, s); }
    static std::uint32_t Inline(std::uint32_t c) { return c + 2; }
    std::uint32_t Shorter(std::uint32_t c) { return Load32(c + 8); }
    void SetShorter(std::uint32_t c, std::uint32_t s) { Store32(c + 8, s); }
    std::uint32_t Load16(std::uint32_t at);
    std::uint32_t Load32(std::uint32_t at);
    void Store16(std::uint32_t at, std::uint32_t v);
    void Store32(std::uint32_t at, std::uint32_t v);
    void SwapStates(std::uint32_t a, std::uint32_t b);
    // The state of a symbol in a context with several states (the inline one of a binary context).
    std::uint32_t StateOf(std::uint32_t c, std::uint8_t symbol);
    std::uint32_t SuffixSymbols(std::uint32_t c);

    void ResetModel();
    void Rescale(std::uint32_t c);
    void LearnAfterSymbol();
    bool LearnSymbol();
    bool AddSymbol(std::uint8_t symbol, std::uint32_t f, std::uint32_t next);
    bool BuildSuccessors(int mode, std::uint32_t p, std::uint32_t placeholder);
    std::uint32_t NewPlaceholder();
    See& SeeFor(std::uint32_t c, std::uint32_t unmasked, std::uint32_t& escape);

    TPpmdPool pool_;
    int order_ = 1;
    std::uint32_t current_ = 0, longest_ = 0, found_ = 0, pending_ = 0;
    std::uint32_t masked_count_ = 0;
    std::uint8_t initial_escape_ = 0, mask_stamp_ = 1;
    std::uint32_t order_drop_ = 0;
    std::uint32_t last_hit_ = 0;
    std::array<std::array<std::uint16_t, 16>, 128> binary_prob_{};
    std::array<std::array<See, 8>, 43> see_{};
    See dummy_see_{};
    std::array<std::uint8_t, 256> mask_{};
};

std::uint32_t BinaryColumn(std::uint32_t symbols);
std::uint32_t SeeRow(std::uint32_t k);
std::uint8_t EscapeInit(std::uint32_t i);

template <class Coder>
int TPpmdModel::Step(Coder& coder) {
    std::uint32_t c = current_;
    const std::uint32_t n = SymbolCount(c);
    found_ = 0;
    if (n == 0) return kFault;
    if (n == 1) {
        const std::uint32_t s = Inline(c);
        const std::uint32_t row = Freq(s) == 0 ? 0 : Freq(s) > 128 ? 127 : Freq(s) - 1u;
        std::uint16_t& bs = binary_prob_[row][last_hit_ + BinaryColumn(SuffixSymbols(c))];
        if (!coder.SetTotal(kBinaryTotal)) return kFault;
        if (coder.Pick(bs, Symbol(s))) {
            coder.Take(0, bs);
            bs = static_cast<std::uint16_t>(bs + 128 - (bs + 32) / 128);
            if (Freq(s) < 128) SetFreq(s, Freq(s) + 1u);
            last_hit_ = 1;
            found_ = s;
        } else {
            coder.Take(bs, kBinaryTotal);
            bs = static_cast<std::uint16_t>(bs - (bs + 32) / 128);
            initial_escape_ = EscapeInit(bs / 1024u);
            masked_count_ = 1;
            mask_[Symbol(s)] = mask_stamp_;
            last_hit_ = 0;
        }
    } else {
        const std::uint32_t total = TotalFreq(c), states = States(c);
        if (!coder.SetTotal(total)) return kFault;
        std::uint32_t high = 0, low = 0, i = 0;
        for (; i < n; ++i) {
            const std::uint32_t s = states + 6 * i;
            low = high;
            high += Freq(s);
            if (coder.Pick(high, Symbol(s))) break;
        }
        if (i < n) {
            coder.Take(low, high);
            std::uint32_t s = states + 6 * i;
            if (i == 0) {
                last_hit_ = 2u * Freq(s) > total ? 1 : 0;
                SetFreq(s, Freq(s) + 4u);
                SetTotalFreq(c, total + 4);
                found_ = s;
                if (Freq(s) > kMaxFreq) Rescale(c);
            } else {
                last_hit_ = 0;
                SetFreq(s, Freq(s) + 4u);
                SetTotalFreq(c, total + 4);
                found_ = s;
                if (Freq(s) > Freq(s - 6)) {
                    SwapStates(s, s - 6);
                    found_ = s - 6;
                    if (Freq(found_) > kMaxFreq) Rescale(c);
                }
            }
        } else {
            if (high >= total) return kFault;
            coder.Take(high, total);
            for (std::uint32_t k = 0; k < n; ++k) mask_[Symbol(states + 6 * k)] = mask_stamp_;
            masked_count_ = n;
            last_hit_ = 0;
        }
    }
    // Escapes: on to shorter contexts with more symbols than are masked.
    while (found_ == 0) {
        coder.Normalize();
        if (coder.Bad()) return kFault;
        int steps = 0;
        do {
            ++order_drop_;
            c = Shorter(c);
            if (c == 0) return kEnd;
            if (++steps > 4096) return kFault;
        } while (SymbolCount(c) <= masked_count_);
        current_ = c;
        const std::uint32_t count = SymbolCount(c), states = States(c);
        std::uint32_t escape = 1;
        See& see = SeeFor(c, count - masked_count_, escape);
        std::uint32_t sum = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t s = states + 6 * k;
            if (mask_[Symbol(s)] != mask_stamp_) sum += Freq(s);
        }
        const std::uint32_t total = sum + escape;
        if (!coder.SetTotal(total)) return kFault;
        std::uint32_t high = 0, low = 0, hit = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t s = states + 6 * k;
            if (mask_[Symbol(s)] == mask_stamp_) continue;
            low = high;
            high += Freq(s);
            if (coder.Pick(high, Symbol(s))) {
                hit = s;
                break;
            }
        }
        if (hit != 0) {
            coder.Take(low, high);
            if (see.shift < 7 && --see.count == 0) {
                see.sum = static_cast<std::uint16_t>(see.sum * 2);
                see.count = static_cast<std::uint8_t>(3u << see.shift);
                ++see.shift;
            }
            SetFreq(hit, Freq(hit) + 4u);
            SetTotalFreq(c, TotalFreq(c) + 4);
            found_ = hit;
            if (Freq(hit) > kMaxFreq) Rescale(c);
            ++mask_stamp_;
        } else {
            coder.Take(sum, total);
            for (std::uint32_t k = 0; k < count; ++k) mask_[Symbol(states + 6 * k)] = mask_stamp_;
            see.sum = static_cast<std::uint16_t>(see.sum + total);
            masked_count_ = count;
        }
    }
    const int symbol = Symbol(found_);
    LearnAfterSymbol();
    coder.Normalize();
    if (coder.Bad()) return kFault;
    return symbol;
}

}  // namespace ppmd
}  // namespace archiver
