// MD4 (RFC 1320) and the buffering, padding and finishing that the RIPEMD classes share.
#include <bit>
#include <cstring>

#include "cipher/bytes.h"
#include "cipher/hash.h"

namespace quillamo::cipher {

// Digest returns DigestWords as stored in memory, which is the little-endian digest only on a
// little-endian host, so the build fails on other hosts.
static_assert(std::endian::native == std::endian::little, "the digest bytes are the chaining words in memory");

namespace {
// DigestWords has ten slots and StartValues fills all ten from here, though MD4's own Compress
// reads and updates only the first four.
constexpr std::uint32_t md4_start[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
                                         0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};

Ref<THash> make_md4(Ref<TProtection> p) { return Make<THash_MD4>(std::move(p)); }
}  // namespace

const THashClassInfo THash_MD4::Class = {"THash_MD4", 16, &make_md4};

THash_MD4::THash_MD4(Ref<TProtection> protection) : THash(std::move(protection)) { StartValues(md4_start); }

THash_MD4::~THash_MD4() {
    secure_wipe(&ByteCount, sizeof ByteCount);
    secure_wipe(InputBlock, sizeof InputBlock);
    secure_wipe(DigestWords, sizeof DigestWords);
}

// Used by Reset and by subclasses that start from other words.
void THash_MD4::StartValues(const std::uint32_t (&values)[10]) {
    ByteCount = 0;
    std::memset(InputBlock, 0, sizeof InputBlock);
    std::memcpy(DigestWords, values, sizeof DigestWords);
}

void THash_MD4::Reset() { StartValues(md4_start); }

void THash_MD4::WipeDigest() { secure_wipe(DigestWords, sizeof DigestWords); }

void THash_MD4::Update(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    if (n == 0) return;
    // Bytes already buffered. ByteCount grows before any early return, so it counts every byte
    // fed.
    std::size_t used = static_cast<std::size_t>(ByteCount % 64);
    ByteCount += n;
    if (used > 0) {
        // The test is strictly less, so input that exactly completes the block is compressed now.
        // For example, with 10 bytes buffered and 60 fed, 54 complete the block, it is compressed,
        // and the last 6 are buffered.
        if (n < 64 - used) {
            std::memcpy(InputBlock + used, p, n);
            return;
        }
        std::memcpy(InputBlock + used, p, 64 - used);
        Compress(InputBlock);
        p += 64 - used;
        n -= 64 - used;
    }
    // Whole blocks are compressed straight from the caller's bytes without copying.
    for (; n >= 64; p += 64, n -= 64) Compress(p);
    if (n) std::memcpy(InputBlock, p, n);
}

void THash_MD4::Finish() {
    std::size_t i = static_cast<std::size_t>(ByteCount % 64);
    InputBlock[i++] = 0x80;
    // With 60 bytes buffered, 0x80 lands at 60 and i = 61 > 56, so that block is compressed and
    // the length goes into a fresh zero block. With 55 buffered, i = 56 and one block suffices.
    if (i > 56) {
        std::memset(InputBlock + i, 0, 64 - i);
        Compress(InputBlock);
        i = 0;
    }
    std::memset(InputBlock + i, 0, 64 - i);
    // The full 64-bit count of message bits.
    const std::uint64_t bits = ByteCount * 8;
    store_le32(InputBlock + 56, static_cast<std::uint32_t>(bits));
    store_le32(InputBlock + 60, static_cast<std::uint32_t>(bits >> 32));
    Compress(InputBlock);
    secure_wipe(InputBlock, sizeof InputBlock);
}

namespace {
// md4_f picks bits of y where x is set and of z elsewhere; md4_g is the bitwise majority; md4_h is
// parity.
inline std::uint32_t md4_f(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t md4_g(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (z & (x | y)); }
inline std::uint32_t md4_h(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
}  // namespace

void THash_MD4::Compress(const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
    std::uint32_t a = DigestWords[0], b = DigestWords[1], c = DigestWords[2], d = DigestWords[3];

#define R1(a, b, c, d, k, s) a = rotl32(a + md4_f(b, c, d) + x[k], s)
#define R2(a, b, c, d, k, s) a = rotl32(a + md4_g(b, c, d) + x[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = rotl32(a + md4_h(b, c, d) + x[k] + 0x6ED9EBA1u, s)
    // Round 1 takes words 0 to 15 in order, round 2 by columns (0, 4, 8, 12, 1, ...) and round 3
    // in bit-reversed order (0, 8, 4, 12, 2, ...); the macros rotate the roles of a, b, c and d
    // each step.
    for (int k = 0; k < 16; k += 4) {
        R1(a, b, c, d, k, 3);
        R1(d, a, b, c, k + 1, 7);
        R1(c, d, a, b, k + 2, 11);
        R1(b, c, d, a, k + 3, 19);
    }
    for (int k = 0; k < 4; ++k) {
        R2(a, b, c, d, k, 3);
        R2(d, a, b, c, k + 4, 5);
        R2(c, d, a, b, k + 8, 9);
        R2(b, c, d, a, k + 12, 13);
    }
    constexpr int order3[4] = {0, 2, 1, 3};
    for (int k : order3) {
        R3(a, b, c, d, k, 3);
        R3(d, a, b, c, k + 8, 9);
        R3(c, d, a, b, k + 4, 11);
        R3(b, c, d, a, k + 12, 15);
    }
#undef R1
#undef R2
#undef R3
    // Adding to the chaining words carries the state from block to block.
    DigestWords[0] += a;
    DigestWords[1] += b;
    DigestWords[2] += c;
    DigestWords[3] += d;
    secure_wipe(x, sizeof x);  // the message words may be a password
}

}  // namespace quillamo::cipher
