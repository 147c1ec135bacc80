// Blowfish. The initial P-array and S-boxes are the hexadecimal digits of pi's fraction, computed
// once with Machin's formula in fixed point instead of being copied from a table.
#include <array>
#include <cstring>
#include <vector>

#include "cipher/block_ciphers.h"
#include "cipher/blowfish_tables.h"

namespace quillamo::cipher {

namespace {

// Eighteen P-array words plus four S-boxes of 256 words give 18 + 1024 = 1042 fraction words of
// pi.
constexpr std::size_t pi_words = 18 + 4 * 256;

// Fixed-point number: word 0 is the integer part, then base-2^32 fraction words.
using Fixed = std::vector<std::uint32_t>;

// n := n / d; returns false when n became zero.
bool divide(Fixed& n, std::uint32_t d, std::size_t& first) {
    // Schoolbook long division from the most significant nonzero word. Each step divides the
    // 64-bit value remainder:word, and because rem < d the quotient fits in 32 bits. Afterwards
    // first skips leading zero words, so later calls start lower. For example, [16, 0, ...]
    // divided by 5 gives word 0 = 3 with remainder 1, which is carried into word 1.
    std::uint64_t rem = 0;
    for (std::size_t i = first; i < n.size(); ++i) {
        std::uint64_t cur = rem << 32 | n[i];
        n[i] = static_cast<std::uint32_t>(cur / d);
        rem = cur % d;
    }
    while (first < n.size() && n[first] == 0) ++first;
    return first < n.size();
}

// acc := acc + sign * (n / d), using tmp as scratch.
void accumulate(Fixed& acc, const Fixed& n, std::size_t first, std::uint32_t d, bool add, Fixed& tmp) {
    // The quotient n / d goes into tmp from first onward; words of tmp below first are left stale
    // and never read.
    std::uint64_t rem = 0;
    for (std::size_t i = first; i < n.size(); ++i) {
        std::uint64_t cur = rem << 32 | n[i];
        tmp[i] = static_cast<std::uint32_t>(cur / d);
        rem = cur % d;
    }
    // Adds or subtracts tmp from the least significant word up. A negative v borrows -1 from the
    // next word; otherwise v >> 32 is a carry of 0 or 1. In both cases the cast keeps the low 32
    // bits.
    std::int64_t carry = 0;
    for (std::size_t i = n.size(); i-- > first;) {
        std::int64_t v = static_cast<std::int64_t>(acc[i]) + (add ? 1 : -1) * static_cast<std::int64_t>(tmp[i]) + carry;
        carry = v < 0 ? -1 : (v >> 32);
        acc[i] = static_cast<std::uint32_t>(v);
    }
    // A carry or borrow left over at first moves into the higher words the quotient did not reach,
    // and stops once it is absorbed.
    for (std::size_t i = first; i-- > 0 && carry != 0;) {
        std::int64_t v = static_cast<std::int64_t>(acc[i]) + carry;
        carry = v < 0 ? -1 : (v >> 32);
        acc[i] = static_cast<std::uint32_t>(v);
    }
}

// acc += factor * atan(1/x) = factor * sum (-1)^k / ((2k+1) x^(2k+1))
void add_arctan(Fixed& acc, std::uint32_t factor, std::uint32_t x, bool add) {
    Fixed term(acc.size(), 0), tmp(acc.size(), 0);
    term[0] = factor;
    std::size_t first = 0;
    // The term starts as factor / x; if that is already zero, nothing is added.
    if (!divide(term, x, first)) return;
    // For x = 239 this is 57121, well inside 32 bits.
    const std::uint32_t xx = x * x;
    for (std::uint32_t k = 0;; ++k) {
        // Term k is factor / x^(2k+1), divided by 2k+1 as it is added. Its sign alternates with k
        // and is flipped as a whole when add is false. The series ends once dividing by x^2 leaves
        // no nonzero word within the precision.
        accumulate(acc, term, first, 2 * k + 1, (k % 2 == 0) == add, tmp);
        if (!divide(term, xx, first)) break;
    }
}

}  // namespace

std::span<const std::uint32_t, pi_words> blowfish::PiDigits() {
    // Built on the first call; a function-local static is initialized only once, even with
    // concurrent callers.
    static const std::array<std::uint32_t, pi_words> digits = [] {
        // Word 0 holds the integer part 3 and is dropped. The trailing guard words sit below the
        // kept words and take the truncation of the many divisions.
        Fixed pi(1 + pi_words + 4, 0);  // four guard words
        // Machin's formula: pi = 16 atan(1/5) - 4 atan(1/239).
        add_arctan(pi, 16, 5, true);
        add_arctan(pi, 4, 239, false);
        std::array<std::uint32_t, pi_words> out{};
        for (std::size_t i = 0; i < pi_words; ++i) out[i] = pi[1 + i];
        return out;
    }();
    return digits;
}

namespace {

Ref<TCipher> make(Ref<TProtection> p) { return Make<TCipher_Blowfish>(std::move(p)); }

// The four S-boxes sit back to back in S, 256 words each; the bytes of x, from high to low, index
// boxes 0 to 3.
inline std::uint32_t bf_f(const std::uint32_t* S, std::uint32_t x) {
    return ((S[x >> 24] + S[256 + ((x >> 16) & 0xFF)]) ^ S[512 + ((x >> 8) & 0xFF)]) + S[768 + (x & 0xFF)];
}

inline void bf_encrypt(const std::uint32_t* S, const std::uint32_t* P, std::uint32_t& l, std::uint32_t& r) {
    std::uint32_t L = l, R = r;
    // Two rounds per pass, alternating which half changes, so the halves never need swapping; the
    // output exchanges them and applies P[16] and P[17].
    for (int i = 0; i < 16; i += 2) {
        L ^= P[i];
        R ^= bf_f(S, L);
        R ^= P[i + 1];
        L ^= bf_f(S, R);
    }
    l = R ^ P[17];
    r = L ^ P[16];
}

}  // namespace

// Block 8 bytes, key at most 56 bytes. The work area is 4168 bytes: 1024 S-box words plus 18 P
// words, 4 bytes each.
const TCipherClassInfo TCipher_Blowfish::Class = {"TCipher_Blowfish", 8, 56, 4168, &make};

TCipher_Blowfish::TCipher_Blowfish(Ref<TProtection> protection) : TCipher(&Class, std::move(protection)) {}

void TCipher_Blowfish::Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) {
    std::size_t length = key.size();
    // Cuts length to 56 and wipes the schedule. The empty-key check must come before the loop
    // below, where k % length would divide by zero.
    BeginKeySetup(length);
    if (length == 0) throw ECipherException(errInvalidKey, "TCipher_Blowfish needs a key of at least one byte.");
    const auto pi = blowfish::PiDigits();
    std::uint32_t* S = WorkWords();
    // P follows the S-boxes in the work area.
    std::uint32_t* P = S + 1024;
    std::memcpy(P, pi.data(), 18 * 4);
    std::memcpy(S, pi.data() + 18, 1024 * 4);
    // Key bytes cycle big-endian into the P words; a 3-byte key abc gives a b c a for P[0] and b c
    // a b for P[1].
    std::size_t k = 0;
    for (int i = 0; i < 18; ++i) {
        std::uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            w = w << 8 | key[k];
            k = (k + 1) % length;
        }
        P[i] ^= w;
    }
    // An all-zero block is enciphered repeatedly with the schedule as it stands, each output
    // replacing the next pair: 9 calls for P, then 512 for S. Each call uses the entries already
    // replaced, so this order is fixed.
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        bf_encrypt(S, P, l, r);
        P[i] = l;
        P[i + 1] = r;
    }
    for (int i = 0; i < 1024; i += 2) {
        bf_encrypt(S, P, l, r);
        S[i] = l;
        S[i + 1] = r;
    }
    // With no vector, this enciphers, under the new key, the all-0xFF vector left by the wipe.
    FinishKeySetup(initVector);
}

void TCipher_Blowfish::DoEncipherBlock(std::uint8_t* block) {
    const std::uint32_t* S = WorkWords();
    // Halves are read big-endian; P starts at S + 1024.
    std::uint32_t l = load_be32(block), r = load_be32(block + 4);
    bf_encrypt(S, S + 1024, l, r);
    store_be32(block, l);
    store_be32(block + 4, r);
}

void TCipher_Blowfish::DoDecipherBlock(std::uint8_t* block) {
    const std::uint32_t* S = WorkWords();
    const std::uint32_t* P = S + 1024;
    std::uint32_t L = load_be32(block), R = load_be32(block + 4);
    // Same round pattern as bf_encrypt, with P taken from P[17] down to P[2], then P[1] and P[0]
    // last.
    for (int i = 17; i > 1; i -= 2) {
        L ^= P[i];
        R ^= bf_f(S, L);
        R ^= P[i - 1];
        L ^= bf_f(S, R);
    }
    store_be32(block, R ^ P[0]);
    store_be32(block + 4, L ^ P[1]);
}

}  // namespace quillamo::cipher
