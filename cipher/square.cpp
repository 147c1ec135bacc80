// Square (Daemen, Knudsen, Rijmen). Rows are little-endian words.
#include <array>
#include <cstring>

#include "cipher/block_ciphers.h"
#include "cipher/square_tables.h"

namespace quillamo::cipher {

namespace {

using square::tables;
using square::poly_mul;

inline std::uint32_t theta(std::uint32_t row) { return poly_mul(row, tables.c); }

Ref<TCipher> make(Ref<TProtection> p) { return Make<TCipher_Square>(std::move(p)); }

constexpr int decrypt_offset = 36;  // nine round keys of four words each

// Seven rounds of theta . pi . gamma (or their inverses) through the tables T, then pi . gamma
// with the plain S-box S; round keys rk[0..8].
inline void run(std::uint8_t* block, const std::uint32_t* rk, const std::array<std::array<std::uint32_t, 256>, 4>& T,
                const std::array<std::uint8_t, 256>& S) {
    std::uint32_t a[4], b[4];
    for (int i = 0; i < 4; ++i) a[i] = load_le32(block + 4 * i) ^ rk[i];
    for (int r = 1; r < 8; ++r) {
        rk += 4;
        for (int i = 0; i < 4; ++i)
            b[i] = T[0][byte_of(a[0], i)] ^ T[1][byte_of(a[1], i)] ^ T[2][byte_of(a[2], i)] ^ T[3][byte_of(a[3], i)] ^ rk[i];
        std::memcpy(a, b, sizeof a);
    }
    rk += 4;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t w = std::uint32_t{S[byte_of(a[0], i)]} | std::uint32_t{S[byte_of(a[1], i)]} << 8 |
                          std::uint32_t{S[byte_of(a[2], i)]} << 16 | std::uint32_t{S[byte_of(a[3], i)]} << 24;
        store_le32(block + 4 * i, w ^ rk[i]);
    }
}

}  // namespace

const TCipherClassInfo TCipher_Square::Class = {"TCipher_Square", 16, 16, 288, &make};

TCipher_Square::TCipher_Square(Ref<TProtection> protection) : TCipher(&Class, std::move(protection)) {}

void TCipher_Square::Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) {
    std::size_t length = key.size();
    BeginKeySetup(length);
    std::uint8_t padded[16] = {};
    std::memcpy(padded, key.data(), length);
    std::uint32_t* ek = WorkWords();
    std::uint32_t* dk = ek + decrypt_offset;
    std::uint32_t k[9][4];
    for (int i = 0; i < 4; ++i) k[0][i] = load_le32(padded + 4 * i);
    for (int t = 1; t <= 8; ++t) {
        k[t][0] = k[t - 1][0] ^ rotr32(k[t - 1][3], 8) ^ (1u << (t - 1));
        for (int i = 1; i < 4; ++i) k[t][i] = k[t - 1][i] ^ k[t][i - 1];
        std::memcpy(dk + 4 * (8 - t), k[t], 16);  // decryption key 8 - t: k_t as computed
        for (int i = 0; i < 4; ++i) k[t - 1][i] = theta(k[t - 1][i]);
    }
    std::memcpy(dk + 32, k[0], 16);  // the transformed k_0
    for (int t = 0; t <= 8; ++t) std::memcpy(ek + 4 * t, k[t], 16);
    secure_wipe(padded, sizeof padded);
    secure_wipe(k, sizeof k);
    FinishKeySetup(initVector);
}

void TCipher_Square::EncipherBlock(std::uint8_t* block) { run(block, WorkWords(), tables.Te, tables.Se); }

void TCipher_Square::DecipherBlock(std::uint8_t* block) {
    run(block, WorkWords() + decrypt_offset, tables.Td, tables.Sd);
}

}  // namespace quillamo::cipher
