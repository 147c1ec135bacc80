// RIPEMD-128 and RIPEMD-256 compression functions (the designers' definitions).
#include <cstring>

#include "cipher/bytes.h"
#include "cipher/hash.h"

namespace quillamo::cipher {

namespace {

// Message word order and rotation amounts of the left and right lines, rounds 1 to 4.
constexpr int rl[64] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,  10, 6,
                        15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,  2,  7,  0,  6,
                        13, 11, 5,  12, 1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2};
// rr and sr belong to the right line. Both lines index their tables at 16 * Round + j.
constexpr int rr[64] = {5,  14, 7,  0,  9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,  0,  13,
                        5,  10, 14, 15, 8, 12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,  11, 8,  12, 2,
                        10, 0,  4,  13, 8, 6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr int sl[64] = {11, 14, 15, 12, 5,  8,  7, 9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13, 11, 9,
                        7,  15, 7,  12, 15, 9,  11, 7, 13, 12, 11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,
                        5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr int sr[64] = {8,  9, 9,  11, 13, 15, 15, 5,  7,  7, 8,  11, 14, 14, 12, 6,  9,  13, 15, 7,  12, 8,
                        9,  11, 7, 7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14,
                        13, 13, 7, 5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};

// f1 is the bitwise parity of its three inputs.
inline std::uint32_t f1(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
// A bitwise selection: each bit comes from y where x is 1 and from z where x is 0.
inline std::uint32_t f2(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// f3 is (x | ~y) ^ z bit by bit.
inline std::uint32_t f3(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x | ~y) ^ z; }
// A bitwise selection: each bit comes from x where z is 1 and from y where z is 0.
inline std::uint32_t f4(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }

// One round of 16 steps of one line: T := rol(A + f(B, C, D) + X + K, s); A := D; D := C; C := B; B := T.
template <int Round, bool Right>
inline void line_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, const std::uint32_t* x) {
    constexpr std::uint32_t kl[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
    constexpr std::uint32_t kr[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};
    // The additive constant is fixed per round and line at compile time.
    constexpr std::uint32_t k = Right ? kr[Round] : kl[Round];
    // Right-line round 0 uses f4, round 1 uses f3, and so on down to f1.
    constexpr int fn = Right ? 3 - Round : Round;  // the right line runs the functions backwards
    const int* r = Right ? rr : rl;
    const int* s = Right ? sr : sl;
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        std::uint32_t f;
        if constexpr (fn == 0) f = f1(b, c, d);
        else if constexpr (fn == 1) f = f2(b, c, d);
        else if constexpr (fn == 2) f = f3(b, c, d);
        else f = f4(b, c, d);
        // Step j of round Round adds message word r[16 * Round + j] and rotates by s[16 * Round +
        // j]. Unsigned arithmetic wraps modulo 2^32.
        std::uint32_t t = rotl32(a + f + x[r[16 * Round + j]] + k, s[16 * Round + j]);
        a = d;
        d = c;
        c = b;
        b = t;
    }
}

// The 64-byte block is read as sixteen little-endian words.
void load_block(std::uint32_t (&x)[16], const std::uint8_t* block) {
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
}

// The constructor and Reset pass the same start values, so a reset hash begins like a fresh one.
constexpr std::uint32_t ripemd256_start[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0x76543210,
                                               0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x01234567, 0x3C2D1E0F};

Ref<THash> make_128(Ref<TProtection> p) { return Make<THash_RipeMD128>(std::move(p)); }
Ref<THash> make_256(Ref<TProtection> p) { return Make<THash_RipeMD256>(std::move(p)); }

}  // namespace

// 16 and 32 match the four and eight 32-bit chaining words that each Compress updates.
const THashClassInfo THash_RipeMD128::Class = {"THash_RipeMD128", 16, &make_128};
const THashClassInfo THash_RipeMD256::Class = {"THash_RipeMD256", 32, &make_256};

void THash_RipeMD128::Compress(const std::uint8_t* block) {
    std::uint32_t x[16];
    load_block(x, block);
    std::uint32_t* h = DigestWords;
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // In RIPEMD-128 both lines start from the same four chaining words.
    std::uint32_t a2 = h[0], b2 = h[1], c2 = h[2], d2 = h[3];
    line_round<0, false>(a, b, c, d, x);
    line_round<0, true>(a2, b2, c2, d2, x);
    line_round<1, false>(a, b, c, d, x);
    line_round<1, true>(a2, b2, c2, d2, x);
    line_round<2, false>(a, b, c, d, x);
    line_round<2, true>(a2, b2, c2, d2, x);
    line_round<3, false>(a, b, c, d, x);
    line_round<3, true>(a2, b2, c2, d2, x);
    // The new h[0] is computed first from the old h[1], which is overwritten next. h[0] itself is
    // still needed for h[3], so it is written last.
    std::uint32_t t = h[1] + c + d2;
    h[1] = h[2] + d + a2;
    h[2] = h[3] + a + b2;
    h[3] = h[0] + b + c2;
    h[0] = t;
    secure_wipe(x, sizeof x);  // the message words may be a password
}

// The class reuses THash_MD4's block handling, but replaces its start values with its own.
THash_RipeMD256::THash_RipeMD256(Ref<TProtection> protection) : THash_MD4(std::move(protection)) {
    StartValues(ripemd256_start);
}

void THash_RipeMD256::Reset() { StartValues(ripemd256_start); }

void THash_RipeMD256::Compress(const std::uint8_t* block) {
    std::uint32_t x[16];
    load_block(x, block);
    std::uint32_t* h = DigestWords;
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // In RIPEMD-256 each line has its own half of the chaining state: words 0..3 and 4..7.
    std::uint32_t a2 = h[4], b2 = h[5], c2 = h[6], d2 = h[7];
    // After each round the two lines exchange one chaining variable.
    line_round<0, false>(a, b, c, d, x);
    line_round<0, true>(a2, b2, c2, d2, x);
    // The exchanged variable advances one place per round: a, then b, c and d.
    std::swap(a, a2);
    line_round<1, false>(a, b, c, d, x);
    line_round<1, true>(a2, b2, c2, d2, x);
    std::swap(b, b2);
    line_round<2, false>(a, b, c, d, x);
    line_round<2, true>(a2, b2, c2, d2, x);
    std::swap(c, c2);
    line_round<3, false>(a, b, c, d, x);
    line_round<3, true>(a2, b2, c2, d2, x);
    std::swap(d, d2);
    // Each half is added back only into its own words, with none of the cross-mixing RIPEMD-128
    // does at the end.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += a2;
    h[5] += b2;
    h[6] += c2;
    h[7] += d2;
    secure_wipe(x, sizeof x);
}

}  // namespace quillamo::cipher
