// The PPMd variant G model: reset, rescaling, and learning a coded symbol (new states in the longer
// contexts, successor contexts built lazily from placeholders).
#include <algorithm>
#include <cstring>

#include "archiver/ppmd.h"

namespace archiver::ppmd {

namespace {

// Initial escape weights for the 16 binary columns; ResetModel divides each by row + 2 and
// subtracts the result from 16384.
constexpr std::uint16_t kBinaryEscInit[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                              0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Indexed by bs / 1024 after a binary miss; the chosen value is initial_escape_, which AddSymbol
// adds to the total when a binary context gains a second state.
constexpr std::uint8_t kEscapeInit[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Caps the states BuildSuccessors collects, and so the contexts one call creates, at 16.
constexpr std::uint32_t kMaxListed = 16;

}  // namespace

// The top 20 bits must equal 6. Order is the low nibble + 1 and mib is bits 4..11 + 1; for
// example, 0x6025 gives order 6 and 3 MiB.
std::optional<Parameters> ParseParameters(std::uint32_t word) {
    if ((word >> 12) != 6) return std::nullopt;
    return Parameters{static_cast<int>(word & 0x0F) + 1, static_cast<int>((word >> 4) & 0xFF) + 1};
}

// Maps the suffix's symbol count to an even column 0..14, and Step adds last_hit_ (0 or 1) to it.
// For example, n = 4 gives 6, and a root suffix (256) gives 14.
std::uint32_t BinaryColumn(std::uint32_t n) {
    if (n <= 1) return 0;
    if (n <= 6) return 2 * (n - 1);
    return n <= 50 ? 12 : 14;
}

// Compresses unmasked - 1 into rows 0..42, one for each of the 43 SEE rows. For example, k = 10
// gives 7, k = 44 gives 16, and k = 255 gives 42.
std::uint32_t SeeRow(std::uint32_t k) {
    if (k < 4) return k;
    if (k < 12) return k / 2 + 2;
    if (k < 44) return k / 4 + 5;
    return k > 255 ? 42 : (k - 44) / 8 + 16;
}

// The mask keeps any index inside the 16-entry table.
std::uint8_t EscapeInit(std::uint32_t i) { return kEscapeInit[i & 15]; }

// Every load and store goes through At, so offset 0 or an access past the pool throws EModelFault;
// memcpy lets records sit at any byte offset.
std::uint32_t TPpmdModel::Load16(std::uint32_t at) {
    std::uint16_t v;
    std::memcpy(&v, pool_.At(at, 2), 2);
    return v;
}
std::uint32_t TPpmdModel::Load32(std::uint32_t at) {
    std::uint32_t v;
    std::memcpy(&v, pool_.At(at, 4), 4);
    return v;
}
void TPpmdModel::Store16(std::uint32_t at, std::uint32_t v) {
    const auto x = static_cast<std::uint16_t>(v);
    std::memcpy(pool_.At(at, 2), &x, 2);
}
void TPpmdModel::Store32(std::uint32_t at, std::uint32_t v) { std::memcpy(pool_.At(at, 4), &v, 4); }

// A state is 6 bytes: symbol, frequency truncated to a byte, then the 4-byte next context.
void TPpmdModel::SetState(std::uint32_t s, std::uint8_t symbol, std::uint32_t freq, std::uint32_t next) {
    std::uint8_t* p = pool_.At(s, 6);
    p[0] = symbol;
    p[1] = static_cast<std::uint8_t>(freq);
    std::memcpy(p + 2, &next, 4);
}

// Whole records are swapped, so each next context moves with its symbol.
void TPpmdModel::SwapStates(std::uint32_t a, std::uint32_t b) {
    std::uint8_t t[6];
    std::memcpy(t, pool_.At(a, 6), 6);
    std::memcpy(pool_.At(a, 6), pool_.At(b, 6), 6);
    std::memcpy(pool_.At(b, 6), t, 6);
}

// A binary context returns its inline state without checking the symbol; a multi-state context
// returns 0 when the symbol is absent.
std::uint32_t TPpmdModel::StateOf(std::uint32_t c, std::uint8_t symbol) {
    const std::uint32_t n = SymbolCount(c);
    if (n == 1) return Inline(c);
    const std::uint32_t states = States(c);
    for (std::uint32_t i = 0; i < n; ++i)
        if (Symbol(states + 6 * i) == symbol) return states + 6 * i;
    return 0;
}

// A context without a shorter one counts as 256, which gives BinaryColumn's last column.
std::uint32_t TPpmdModel::SuffixSymbols(std::uint32_t c) {
    const std::uint32_t s = Shorter(c);
    return s == 0 ? 256 : SymbolCount(s);
}

// Only the order is checked here; Open handles the range of mib.
bool TPpmdModel::Start(const Parameters& p) {
    if (p.order < 1 || p.order > 16 || !pool_.Open(p.mib)) return false;
    order_ = p.order;
    ResetModel();
    return true;
}

// The root holds all 256 symbols at frequency 1 with a total of 257, in 128 units (1536 bytes, 6
// per state).
void TPpmdModel::ResetModel() {
    pool_.Reset();
    const std::uint32_t root = pool_.TakeContextUnit();
    const std::uint32_t states = pool_.TakeUnits(kMaxUnits);
    if (root == 0 || states == 0) throw EModelFault();
    SetSymbolCount(root, 256);
    SetTotalFreq(root, 257);
    SetStates(root, states);
    SetShorter(root, 0);
    for (std::uint32_t i = 0; i < 256; ++i) SetState(states + 6 * i, static_cast<std::uint8_t>(i), 1, 0);
    // As if the data were preceded by zeros: contexts of symbol 0 up to the model order, the last
    // one a placeholder that takes the first symbol learned.
    std::uint32_t state = states, context = root;
    // Builds one binary context of symbol 0 per order, each reached through the previous state's
    // Next. With order 2, root leads to c1 and c1 leads to c2.
    for (int o = 1; o <= order_; ++o) {
        const std::uint32_t c = pool_.TakeContextUnit();
        if (c == 0) throw EModelFault();
        SetSymbolCount(c, 1);
        SetState(Inline(c), 0, 1, 0);
        SetShorter(c, context);
        SetNext(state, c);
        state = Inline(c);
        context = c;
    }
    // Count 0 turns the top context into the placeholder, so coding starts one order below it and
    // order_drop_ starts at 1.
    SetSymbolCount(context, 0);
    pending_ = context;
    current_ = longest_ = Shorter(context);
    found_ = 0;
    order_drop_ = 1;
    last_hit_ = 0;
    masked_count_ = 0;
    initial_escape_ = 0;
    // Rows are binary counts: a higher row divides the weight by more, so it starts closer to
    // 16384.
    for (std::uint32_t i = 0; i < 128; ++i)
        for (std::uint32_t j = 0; j < 16; ++j)
            binary_prob_[i][j] = static_cast<std::uint16_t>(16384 - kBinaryEscInit[j] / (i + 2));
    // Row r starts at sum 32r + 80 with shift 3; for row 0 the first escape estimate is 80 >> 3 =
    // 10.
    for (std::uint32_t row = 0; row < see_.size(); ++row)
        for (See& s : see_[row]) s = See{static_cast<std::uint16_t>(32 * row + 80), 3, 3};
    // Shift 7 stops Step's SEE adaptation, so the escape count stays 1 for the root and for full
    // contexts.
    dummy_see_ = See{0, 7, 64};
    mask_.fill(0);
    mask_stamp_ = 1;
}

// Step only reaches contexts with more symbols than are masked, so unmasked is at least 1 and
// SeeRow gets no negative value. The estimate r is taken out of sum here, and Step adds the whole
// total back after an escape.
TPpmdModel::See& TPpmdModel::SeeFor(std::uint32_t c, std::uint32_t unmasked, std::uint32_t& escape) {
    const std::uint32_t n = SymbolCount(c);
    if (n >= 256 || Shorter(c) == 0) {
        escape = 1;
        return dummy_see_;
    }
    // Column bit 0: fewer unmasked symbols than the suffix has beyond this context. Bit 1: low
    // average frequency (total below 11 per symbol). Bit 2: more masked than unmasked.
    const int suffix_extra = static_cast<int>(SymbolCount(Shorter(c))) - static_cast<int>(n);
    const std::uint32_t column = (static_cast<int>(unmasked) < suffix_extra ? 1u : 0u) +
                                 2u * (TotalFreq(c) < 11 * n ? 1u : 0u) + 4u * (masked_count_ > unmasked ? 1u : 0u);
    See& see = see_[SeeRow(unmasked - 1)][column];
    const std::uint32_t r = see.sum >> see.shift;
    see.sum = static_cast<std::uint16_t>(see.sum - r);
    escape = r & 1023;
    if (escape == 0) escape = 1;
    return see;
}

// Moves the found state to the front, adds 4 more, then halves every frequency. The halving rounds
// up when order_drop_ is nonzero. The insertion pass keeps the states sorted by falling frequency.
void TPpmdModel::Rescale(std::uint32_t c) {
    std::uint32_t n = SymbolCount(c);
    const std::uint32_t states = States(c);
    for (std::uint32_t s = found_; s > states; s -= 6) SwapStates(s, s - 6);
    SetFreq(states, Freq(states) + 4u);
    SetTotalFreq(c, TotalFreq(c) + 4);
    // Starts as the total less the first state; subtracting the others leaves the escape part of
    // the total.
    std::uint32_t escape = TotalFreq(c) - Freq(states);
    const std::uint32_t adder = order_drop_ != 0 ? 1 : 0;
    SetFreq(states, (Freq(states) + adder) / 2);
    std::uint32_t sum = Freq(states);
    for (std::uint32_t i = 1; i < n; ++i) {
        std::uint32_t s = states + 6 * i;
        escape -= Freq(s);
        SetFreq(s, (Freq(s) + adder) / 2);
        sum += Freq(s);
        for (; s > states && Freq(s) > Freq(s - 6); s -= 6) SwapStates(s, s - 6);
    }
    // The sort puts zeros at the tail, so the last state alone shows whether any were dropped.
    // With adder 0 a frequency of 1 becomes 0, and each dropped state adds 1 to the escape.
    if (Freq(states + 6 * (n - 1)) == 0) {
        const std::uint32_t old_n = n;
        while (n > 1 && Freq(states + 6 * (n - 1)) == 0) {
            --n;
            ++escape;
        }
        SetSymbolCount(c, n);
        // Collapses to a binary context, halving the frequency (rounding up) once per halving of
        // the escape. For example, freq 40 with escape 5 becomes 20 and 2, then 10 and 1, leaving
        // 10.
        if (n == 1) {
            std::uint8_t symbol = Symbol(states);
            std::uint32_t freq = Freq(states), next = Next(states);
            do {
                freq -= freq / 2;
                escape /= 2;
            } while (escape > 1);
            // Two 6-byte states fit in each 12-byte unit, so n states occupy (n + 1) / 2 units.
            pool_.ReturnUnits(states, (old_n + 1) / 2);
            SetState(Inline(c), symbol, freq, next);
            found_ = Inline(c);
            return;
        }
        // ShrinkBlock may return another offset, so the context is pointed at its result.
        SetStates(c, pool_.ShrinkBlock(states, (old_n + 1) / 2, (n + 1) / 2));
    }
    // Keeps the escape rounded up to half; for example, escape 5 adds 3.
    SetTotalFreq(c, sum + escape - escape / 2);
    found_ = States(c);
}

// When the symbol was coded in the longest context and its successor is already a real context,
// coding moves there without learning anything.
void TPpmdModel::LearnAfterSymbol() {
    const std::uint32_t next = Next(found_);
    if (order_drop_ == 0 && next != 0 && SymbolCount(next) != 0) {
        current_ = longest_ = next;
        return;
    }
    if (!LearnSymbol()) {
        // The pool is full: the model starts again.
        ResetModel();
        // Setting the stamp to 0 forces the mask clear below. The same clear happens when Step's
        // increment wraps the byte stamp to 0, so stale marks never equal the current stamp.
        mask_stamp_ = 0;
    }
    if (mask_stamp_ == 0) {
        mask_stamp_ = 1;
        mask_.fill(0);
    }
}

// Count 0 marks a context not filled in yet: LearnAfterSymbol does not enter it, and
// BuildSuccessors or LearnSymbol fill it later.
std::uint32_t TPpmdModel::NewPlaceholder() {
    const std::uint32_t c = pool_.TakeContextUnit();
    if (c == 0) return 0;
    SetSymbolCount(c, 0);
    SetState(Inline(c), 0, 1, 0);
    SetShorter(c, 0);
    return c;
}

// First lifts the symbol in the next shorter context when its frequency is below 31. A binary
// context gains +1 up to 32; otherwise the state moves ahead of an equal or smaller neighbour and
// gains +2 up to 108, together with the context total.
bool TPpmdModel::LearnSymbol() {
    const std::uint8_t symbol = Symbol(found_);
    const std::uint32_t f = Freq(found_);
    const std::uint32_t u = Next(found_);
    std::uint32_t p = 0;
    if (f < 31 && Shorter(current_) != 0) {
        const std::uint32_t sc = Shorter(current_);
        if (SymbolCount(sc) == 1) {
            p = Inline(sc);
            if (Freq(p) < 32) SetFreq(p, Freq(p) + 1u);
        } else if ((p = StateOf(sc, symbol)) != 0) {
            if (p != States(sc) && Freq(p) >= Freq(p - 6)) {
                SwapStates(p, p - 6);
                p -= 6;
            }
            if (Freq(p) < 108) {
                SetFreq(p, Freq(p) + 2u);
                SetTotalFreq(sc, TotalFreq(sc) + 2);
            }
        }
    }
    // With no order drop the symbol was coded in the longest context, so only successors are built
    // (mode 2) under the symbol's placeholder.
    if (order_drop_ == 0) {
        std::uint32_t placeholder = u;
        if (placeholder == 0) {
            if ((placeholder = NewPlaceholder()) == 0) return false;
            SetNext(found_, placeholder);
        }
        if (!BuildSuccessors(2, 0, placeholder)) return false;
        current_ = longest_ = placeholder;
        return true;
    }
    --order_drop_;
    // The new states lead to u once the drop is made up; otherwise (and when there is no u to
    // lead to) to a new placeholder that takes the next symbol learned.
    std::uint32_t v = u;
    if ((order_drop_ != 0 || u == 0) && (v = NewPlaceholder()) == 0) return false;
    // The placeholder made in the previous step takes this symbol and leads to v, keeping its
    // frequency of 1.
    if (pending_ != 0 && SymbolCount(pending_) == 0) {
        const std::uint32_t s = Inline(pending_);
        SetState(s, symbol, Freq(s), v);
    }
    if (!AddSymbol(symbol, f, v)) return false;
    // With no successor yet, found leads to the new placeholder; the decrement is undone, so the
    // drop is unchanged.
    if (u == 0) {
        SetNext(found_, v);
        ++order_drop_;
        longest_ = current_;
    } else {
        // An unfilled successor is built now: mode 1 when the drop is made up, else mode 0.
        if (SymbolCount(u) == 0 && !BuildSuccessors(order_drop_ == 0 ? 1 : 0, p, u)) return false;
        current_ = longest_ = Next(found_);
    }
    pending_ = v;
    return true;
}

// Adds the symbol to each context from longest_ down to, but not including, current_, and skips
// placeholders and full contexts. With an even count the states block is full: 4 states fill 2
// units, so a fifth needs GrowBlock to give a third.
bool TPpmdModel::AddSymbol(std::uint8_t symbol, std::uint32_t f, std::uint32_t next) {
    const std::uint32_t m = SymbolCount(current_);
    // The current context's total less one per symbol and less the found symbol's excess over 1.
    const std::uint32_t s0 = TotalFreq(current_) - m - (f - 1);
    int steps = 0;
    for (std::uint32_t c = longest_; c != current_ && c != 0; c = Shorter(c)) {
        if (++steps > 64) throw EModelFault();
        const std::uint32_t n = SymbolCount(c);
        if (n == 0 || n >= 256) continue;
        if (n != 1) {
            if ((n & 1) == 0) {
                const std::uint32_t grown = pool_.GrowBlock(States(c), n / 2);
                if (grown == 0) return false;
                SetStates(c, grown);
            }
            const std::uint32_t t = TotalFreq(c);
            // The total gains +1 when n is under half of m, and +2 when 4n ≤ m and the total is at
            // most 8n. For example, m = 20, n = 4 and t = 30 give 33.
            SetTotalFreq(c, t + (2 * n < m ? 1 : 0) + 2 * ((4 * n <= m && t <= 8 * n) ? 1 : 0));
        } else {
            const std::uint32_t states = pool_.TakeUnits(1);
            if (states == 0) return false;
            std::uint8_t old[6];
            std::memcpy(old, pool_.At(Inline(c), 6), 6);
            std::memcpy(pool_.At(states, 6), old, 6);
            SetStates(c, states);
            // The inline state moves into one unit. Its frequency doubles below 30, else it
            // becomes 120.
            const std::uint32_t freq = Freq(states) < 30 ? 2u * Freq(states) : kMaxFreq - 4;
            SetFreq(states, freq);
            SetTotalFreq(c, freq + initial_escape_ + (m > 3 ? 1 : 0));
        }
        // The new frequency comes from f against sf. For example, f = 1, total 10 and s0 = 20 give
        // cf = 32 and sf = 30, so cf becomes 2 and the total gains 3.
        std::uint32_t cf = 2 * f * (TotalFreq(c) + 6);
        const std::uint32_t sf = s0 + TotalFreq(c);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            SetTotalFreq(c, TotalFreq(c) + 3);
        } else {
            cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
            SetTotalFreq(c, TotalFreq(c) + cf);
        }
        // Appended at index n; the room was made above.
        SetState(States(c) + 6 * n, symbol, cf, next);
        SetSymbolCount(c, n + 1);
    }
    return true;
}

// Builds the successor contexts of Found.Symbol down the shorter contexts whose state of that
// symbol still leads to the placeholder. Mode 0 lists Found itself; mode 2 starts one context
// lower (at the top order the placeholder becomes a context of the same order).
bool TPpmdModel::BuildSuccessors(int mode, std::uint32_t p, std::uint32_t placeholder) {
    const std::uint8_t symbol = Symbol(found_);
    std::uint32_t listed[kMaxListed];
    std::uint32_t count = 0;
    std::uint32_t c = current_;
    std::uint32_t s = 0;
    bool walk = true;
    // Mode 0 lists found itself, so it too gets a new context.
    if (mode == 0) {
        listed[count++] = found_;
        if (Shorter(c) == 0) walk = false;
    }
    if (walk && mode == 2) {
        if (Shorter(c) == 0)
            walk = false;
        else
            c = Shorter(c);
    }
    // Steps to the next shorter context and finds the symbol's state there, using p when
    // LearnSymbol already found it.
    if (walk) {
        if (Shorter(c) == 0) {
            walk = false;
        } else {
            c = Shorter(c);
            s = p != 0 ? p : StateOf(c, symbol);
            if (s == 0) walk = false;
        }
    }
    // Collects states whose next is still the placeholder or none. The first real successor met
    // becomes the shorter context of the new chain.
    while (walk) {
        const std::uint32_t next = Next(s);
        if (next != placeholder && next != 0 && SymbolCount(next) != 0) {
            c = next;
            break;
        }
        if (count == kMaxListed) break;
        listed[count++] = s;
        if (Shorter(c) == 0) break;
        c = Shorter(c);
        if ((s = StateOf(c, symbol)) == 0) break;
    }
    // The new state: the placeholder's symbol and next context, with a frequency from c.
    const std::uint32_t up = Inline(placeholder);
    const std::uint8_t up_symbol = Symbol(up);
    const std::uint32_t up_next = Next(up);
    std::uint32_t freq;
    // For example, a state of frequency 4 (cf 3) in a context with total 20 and 4 symbols gives s0
    // 13, and 6 ≤ 13 with 15 > 13 gives freq 2.
    if (SymbolCount(c) == 1) {
        freq = Freq(Inline(c));
    } else {
        const std::uint32_t t = StateOf(c, up_symbol);
        const std::uint32_t cf = t != 0 && Freq(t) > 0 ? Freq(t) - 1u : 0u;
        std::uint32_t s0 = TotalFreq(c) - SymbolCount(c) - cf;
        if (s0 == 0) s0 = 1;
        freq = 1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (2 * cf + 3 * s0 - 1) / (2 * s0));
    }
    // A binary context's count runs up to 128 and is inherited as it is; only the byte it is kept
    // in bounds it.
    freq = std::clamp<std::uint32_t>(freq, 1, 255);
    // Popping in reverse links the shortest listed state first, so each new context's shorter link
    // is the one made just before it.
    while (count > 0) {
        const std::uint32_t nc = pool_.TakeContextUnit();
        if (nc == 0) return false;
        SetSymbolCount(nc, 1);
        SetState(Inline(nc), up_symbol, freq, up_next);
        SetShorter(nc, c);
        SetNext(listed[--count], nc);
        c = nc;
    }
    // With no drop, the placeholder itself becomes a binary context at the top of the chain.
    if (order_drop_ == 0) {
        SetState(up, up_symbol, freq, up_next);
        SetSymbolCount(placeholder, 1);
        SetShorter(placeholder, c);
    }
    return true;
}

}  // namespace archiver::ppmd
