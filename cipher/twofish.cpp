// Twofish with key-dependent g tables (the S-boxes combined with the MDS matrix).
#include <array>
#include <cstring>

#include "cipher/block_ciphers.h"

namespace quillamo::cipher {

namespace {

// The 4-bit permutations t0..t3 that define q0 and q1 (Twofish paper, section 4.3.5).
constexpr std::uint8_t qt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

// Builds the q0 and q1 byte permutations at compile time. Each byte is split into nibbles a0
// (high) and b0 (low), mixed, and passed through qt tables twice, and the result is reassembled as
// 16*b4 + a4. ror4 rotates a 4-bit value right by one, and & 15 drops the bit that 8*a shifts out.
constexpr std::array<std::array<std::uint8_t, 256>, 2> make_q() {
    std::array<std::array<std::uint8_t, 256>, 2> q{};
    auto ror4 = [](int v) { return ((v >> 1) | (v << 3)) & 15; };
    for (int n = 0; n < 2; ++n)
        for (int x = 0; x < 256; ++x) {
            int a0 = x >> 4, b0 = x & 15;
            int a1 = a0 ^ b0, b1 = (a0 ^ ror4(b0) ^ (8 * a0)) & 15;
            int a2 = qt[n][0][a1], b2 = qt[n][1][b1];
            int a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 15;
            int a4 = qt[n][2][a3], b4 = qt[n][3][b3];
            q[n][x] = static_cast<std::uint8_t>(16 * b4 + a4);
        }
    return q;
}

constexpr auto Q = make_q();

// Multiplies in GF(2^8) modulo poly by shifting and adding over b's bits, reducing whenever x
// reaches bit 8. E.g. gf_mul(0x80, 2, 0x169): x becomes 0x100, which reduces to 0x69, so the
// result is 0x69.
constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b, unsigned poly) {
    unsigned r = 0, x = a;
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
    }
    return static_cast<std::uint8_t>(r);
}

constexpr std::uint8_t MDS[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr std::uint8_t RS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                   {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                   {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                   {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};
constexpr unsigned mds_poly = 0x169;
constexpr unsigned rs_poly = 0x14D;

// MDS column j times y, as a little-endian word.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_mds() {
    std::array<std::array<std::uint32_t, 256>, 4> m{};
    for (int j = 0; j < 4; ++j)
        for (int y = 0; y < 256; ++y)
            for (int i = 0; i < 4; ++i)
                m[j][y] |= std::uint32_t{gf_mul(static_cast<std::uint8_t>(y), MDS[i][j], mds_poly)} << (8 * i);
    return m;
}

constexpr auto MDSCol = make_mds();

// The q permutations byte j passes through: one per key word (L[3] first, L[0] last), then the
// final one.
constexpr int q_order[4][5] = {{1, 1, 0, 0, 1}, {0, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {1, 0, 1, 1, 0}};

// Byte j of h(x, L) before the MDS matrix; L holds k words.
inline std::uint8_t h_byte(int j, std::uint8_t y, const std::uint32_t* L, int k) {
    // Applies one q lookup and key-byte XOR per key word, from L[k-1] down to L[0], starting at
    // step 4-k so shorter keys skip the leading steps. For k=2, steps 2 and 3 use L[1] and then
    // L[0], followed by the final q of column 4.
    for (int step = 4 - k, word = k - 1; step < 4; ++step, --word)
        y = static_cast<std::uint8_t>(Q[q_order[j][step]][y] ^ byte_of(L[word], j));
    return Q[q_order[j][4]][y];
}

inline std::uint32_t h(std::uint32_t x, const std::uint32_t* L, int k) {
    std::uint32_t z = 0;
    // Each byte of x goes through h_byte, and the MDS multiplication becomes four table lookups
    // XORed together.
    for (int j = 0; j < 4; ++j) z ^= MDSCol[j][h_byte(j, byte_of(x, j), L, k)];
    return z;
}

// The factory stored in Class, so the cipher can be created from its class info.
Ref<TCipher> make(Ref<TProtection> p) { return Make<TCipher_Twofish>(std::move(p)); }

constexpr int table_offset = 40;  // the four g tables follow the 40 subkeys

}  // namespace

const TCipherClassInfo TCipher_Twofish::Class = {"TCipher_Twofish", 16, 32, 4256, &make};

TCipher_Twofish::TCipher_Twofish(Ref<TProtection> protection) : TCipher(&Class, std::move(protection)) {}

void TCipher_Twofish::Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) {
    std::size_t length = key.size();
    BeginKeySetup(length);
    // The key length picks k 64-bit words: up to 16 bytes gives 2, up to 24 gives 3, and longer
    // gives 4. Because m is zeroed first, a shorter key is padded with zero bytes to 8k bytes.
    const int k = length <= 16 ? 2 : length <= 24 ? 3 : 4;
    std::uint8_t m[32] = {};
    std::memcpy(m, key.data(), length);
    std::uint32_t me[4], mo[4], s[4];
    // me takes the even 32-bit key words and mo the odd ones; these two drive the subkeys, while s
    // drives the g tables.
    for (int i = 0; i < k; ++i) {
        me[i] = load_le32(m + 8 * i);
        mo[i] = load_le32(m + 8 * i + 4);
        // S_i = RS times key bytes 8i .. 8i+7; g uses them in reverse order.
        std::uint32_t si = 0;
        for (int r = 0; r < 4; ++r) {
            std::uint8_t v = 0;
            for (int c = 0; c < 8; ++c) v ^= gf_mul(m[8 * i + c], RS[r][c], rs_poly);
            si |= std::uint32_t{v} << (8 * r);
        }
        s[k - 1 - i] = si;
    }
    std::uint32_t* K = WorkWords();
    for (std::uint32_t i = 0; i < 20; ++i) {
        // Multiplying by 0x01010101 repeats a byte in all four positions; for i=3, a uses
        // 0x06060606 and b uses 0x07070707.
        std::uint32_t a = h(2 * i * 0x01010101u, me, k);
        std::uint32_t b = rotl32(h((2 * i + 1) * 0x01010101u, mo, k), 8);
        // The odd subkeys, and therefore all ciphertext, depend on published_, so the encrypting
        // and decrypting sides must agree on it.
        K[2 * i] = a + b;
        // The library halves B here where the designers double it.
        K[2 * i + 1] = rotl32(a + (published_ ? b << 1 : b >> 1), 9);
    }
    // T holds 4 × 256 words after the 40 subkeys, so WorkWords() must provide at least 1064 words.
    // Each entry is an h_byte result already passed through its MDS column, so g becomes four
    // lookups.
    std::uint32_t* T = K + table_offset;
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x) T[256 * j + x] = MDSCol[j][h_byte(j, static_cast<std::uint8_t>(x), s, k)];
    secure_wipe(m, sizeof m);
    secure_wipe(me, sizeof me);
    secure_wipe(mo, sizeof mo);
    secure_wipe(s, sizeof s);
    FinishKeySetup(initVector);
}

namespace {
// g(x) is one lookup per byte of x, XORed; g1 feeds the same tables with the bytes shifted one
// position.
inline std::uint32_t g0(const std::uint32_t* T, std::uint32_t x) {
    return T[byte_of(x, 0)] ^ T[256 + byte_of(x, 1)] ^ T[512 + byte_of(x, 2)] ^ T[768 + byte_of(x, 3)];
}
inline std::uint32_t g1(const std::uint32_t* T, std::uint32_t x) {  // g of x rotated left by 8
    return T[byte_of(x, 3)] ^ T[256 + byte_of(x, 0)] ^ T[512 + byte_of(x, 1)] ^ T[768 + byte_of(x, 2)];
}
}  // namespace

// Input whitening uses K[0..3], and each loop pass runs two rounds with subkeys K[2r+8..2r+11],
// from K[8..11] at r=0 up to K[36..39] at r=14. t0 + t1 and t0 + 2*t1 form the two round-function
// outputs.
void TCipher_Twofish::DoEncipherBlock(std::uint8_t* block) {
    const std::uint32_t* K = WorkWords();
    const std::uint32_t* T = K + table_offset;
    std::uint32_t r0 = load_le32(block) ^ K[0], r1 = load_le32(block + 4) ^ K[1];
    std::uint32_t r2 = load_le32(block + 8) ^ K[2], r3 = load_le32(block + 12) ^ K[3];
    for (int r = 0; r < 16; r += 2) {
        std::uint32_t t0 = g0(T, r0), t1 = g1(T, r1);
        r2 = rotr32(r2 ^ (t0 + t1 + K[2 * r + 8]), 1);
        r3 = rotl32(r3, 1) ^ (t0 + 2 * t1 + K[2 * r + 9]);
        t0 = g0(T, r2);
        t1 = g1(T, r3);
        r0 = rotr32(r0 ^ (t0 + t1 + K[2 * r + 10]), 1);
        r1 = rotl32(r1, 1) ^ (t0 + 2 * t1 + K[2 * r + 11]);
    }
    // The halves leave swapped and whitened with K[4..7], which is why DoDecipherBlock reads r2
    // and r3 from the first eight bytes.
    store_le32(block, r2 ^ K[4]);
    store_le32(block + 4, r3 ^ K[5]);
    store_le32(block + 8, r0 ^ K[6]);
    store_le32(block + 12, r1 ^ K[7]);
}

void TCipher_Twofish::DoDecipherBlock(std::uint8_t* block) {
    const std::uint32_t* K = WorkWords();
    const std::uint32_t* T = K + table_offset;
    std::uint32_t r2 = load_le32(block) ^ K[4], r3 = load_le32(block + 4) ^ K[5];
    std::uint32_t r0 = load_le32(block + 8) ^ K[6], r1 = load_le32(block + 12) ^ K[7];
    // Runs the round pairs backward with the same subkeys. A rotl before the XOR undoes
    // encryption's rotr after the XOR, and a rotr after the XOR undoes its rotl.
    for (int r = 14; r >= 0; r -= 2) {
        std::uint32_t t0 = g0(T, r2), t1 = g1(T, r3);
        r0 = rotl32(r0, 1) ^ (t0 + t1 + K[2 * r + 10]);
        r1 = rotr32(r1 ^ (t0 + 2 * t1 + K[2 * r + 11]), 1);
        t0 = g0(T, r0);
        t1 = g1(T, r1);
        r2 = rotl32(r2, 1) ^ (t0 + t1 + K[2 * r + 8]);
        r3 = rotr32(r3 ^ (t0 + 2 * t1 + K[2 * r + 9]), 1);
    }
    // The final whitening with K[0..3] restores the original word order of the plaintext.
    store_le32(block, r0 ^ K[0]);
    store_le32(block + 4, r1 ^ K[1]);
    store_le32(block + 8, r2 ^ K[2]);
    store_le32(block + 12, r3 ^ K[3]);
}

}  // namespace quillamo::cipher
