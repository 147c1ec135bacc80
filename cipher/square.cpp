// Square (Daemen, Knudsen, Rijmen). Rows are little-endian words.
#include <array>
#include <cstring>

#include "cipher/block_ciphers.h"
#include "cipher/square_tables.h"

namespace quillamo::cipher {

namespace {

using square::tables;
using square::poly_mul;

// Multiplies a row by c(x) modulo x^4 + 1; the key schedule uses it to bring round keys into the
// table-round form.
inline std::uint32_t theta(std::uint32_t row) { return poly_mul(row, tables.c); }

Ref<TCipher> make(Ref<TProtection> p) { return Make<TCipher_Square>(std::move(p)); }

// The decryption keys start right after the nine encryption keys in the work area.
constexpr int decrypt_offset = 36;  // nine round keys of four words each

// Seven rounds of theta . pi . gamma (or their inverses) through the tables T, then pi . gamma
// with the plain S-box S; round keys rk[0..8]. Row i of the result takes byte i of every row.
inline void run(std::uint8_t* block, const std::uint32_t* rk, const std::array<std::array<std::uint32_t, 256>, 4>& T,
                const std::array<std::uint8_t, 256>& S) {
    // Initial key addition with round key 0.
    std::uint32_t a0 = load_le32(block) ^ rk[0], a1 = load_le32(block + 4) ^ rk[1];
    std::uint32_t a2 = load_le32(block + 8) ^ rk[2], a3 = load_le32(block + 12) ^ rk[3];
    const auto& T0 = T[0];
    const auto& T1 = T[1];
    const auto& T2 = T[2];
    const auto& T3 = T[3];
#pragma GCC unroll 7
    for (int r = 1; r < 8; ++r) {
        rk += 4;
        // Output row i gathers byte i of every row (pi). Each table folds in the S-box and theta
        // for its source row.
        std::uint32_t b0 = T0[a0 & 0xFF] ^ T1[a1 & 0xFF] ^ T2[a2 & 0xFF] ^ T3[a3 & 0xFF] ^ rk[0];
        std::uint32_t b1 = T0[(a0 >> 8) & 0xFF] ^ T1[(a1 >> 8) & 0xFF] ^ T2[(a2 >> 8) & 0xFF] ^ T3[(a3 >> 8) & 0xFF] ^ rk[1];
        std::uint32_t b2 = T0[(a0 >> 16) & 0xFF] ^ T1[(a1 >> 16) & 0xFF] ^ T2[(a2 >> 16) & 0xFF] ^ T3[(a3 >> 16) & 0xFF] ^ rk[2];
        std::uint32_t b3 = T0[a0 >> 24] ^ T1[a1 >> 24] ^ T2[a2 >> 24] ^ T3[a3 >> 24] ^ rk[3];
        a0 = b0, a1 = b1, a2 = b2, a3 = b3;
    }
    rk += 4;
    // The last round has no theta: it transposes through the plain S-box only.
    auto last = [&](int i) {
        return std::uint32_t{S[byte_of(a0, i)]} | std::uint32_t{S[byte_of(a1, i)]} << 8 |
               std::uint32_t{S[byte_of(a2, i)]} << 16 | std::uint32_t{S[byte_of(a3, i)]} << 24;
    };
    store_le32(block, last(0) ^ rk[0]);
    store_le32(block + 4, last(1) ^ rk[1]);
    store_le32(block + 8, last(2) ^ rk[2]);
    store_le32(block + 12, last(3) ^ rk[3]);
}

}  // namespace

// 16 bytes of block and of largest key. 288 is the bytes of two 36-word schedules.
const TCipherClassInfo TCipher_Square::Class = {"TCipher_Square", 16, 16, 288, &make};

TCipher_Square::TCipher_Square(Ref<TProtection> protection) : TCipher(&Class, std::move(protection)) {}

void TCipher_Square::Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) {
    std::size_t length = key.size();
    BeginKeySetup(length);
    // Shorter keys are zero-padded to 16 bytes.
    std::uint8_t padded[16] = {};
    std::memcpy(padded, key.data(), length);
    std::uint32_t* ek = WorkWords();
    std::uint32_t* dk = ek + decrypt_offset;
    std::uint32_t k[9][4];
    for (int i = 0; i < 4; ++i) k[0][i] = load_le32(padded + 4 * i);
    for (int t = 1; t <= 8; ++t) {
        // Row 3 is rotated by one byte and mixed into row 0 with the round constant 1 << (t - 1),
        // which runs 1, 2, …, 128 over the eight steps.
        k[t][0] = k[t - 1][0] ^ rotr32(k[t - 1][3], 8) ^ (1u << (t - 1));
        for (int i = 1; i < 4; ++i) k[t][i] = k[t - 1][i] ^ k[t][i - 1];
        // k_t is stored before theta is applied to it in the next step. Theta is applied to
        // k_(t-1) only after k_t has been derived from it. So the decryption keys 0..7 are
        // k_8..k_1 untransformed, and encryption keys 0..7 end up as theta(k_0..k_7).
        std::memcpy(dk + 4 * (8 - t), k[t], 16);  // decryption key 8 - t: k_t as computed
        for (int i = 0; i < 4; ++i) k[t - 1][i] = theta(k[t - 1][i]);
    }
    std::memcpy(dk + 32, k[0], 16);  // the transformed k_0
    // Copied only after every transform: encryption keys 0..7 carry theta and key 8 does not,
    // because the last round has no theta.
    for (int t = 0; t <= 8; ++t) std::memcpy(ek + 4 * t, k[t], 16);
    secure_wipe(padded, sizeof padded);
    secure_wipe(k, sizeof k);
    FinishKeySetup(initVector);
}

// Encryption and decryption share run and differ only in tables and schedule.
void TCipher_Square::DoEncipherBlock(std::uint8_t* block) { run(block, WorkWords(), tables.Te, tables.Se); }

void TCipher_Square::DoDecipherBlock(std::uint8_t* block) {
    run(block, WorkWords() + decrypt_offset, tables.Td, tables.Sd);
}

}  // namespace quillamo::cipher
