// DES, triple DES and the three-lane triple DES construction.
#include <cstring>
#include <utility>

#include "cipher/block_ciphers.h"
#include "cipher/des_tables.h"

namespace quillamo::cipher {

namespace {

// One schedule is 16 round keys of two words each; the work words hold several back to back, two
// for single DES and six for the triple forms.
constexpr int schedule_words = 32;

// Sixteen round keys of 48 bits, each as two words of four six-bit groups in the order the
// rounds read them: boxes 1, 3, 5, 7 and boxes 2, 4, 6, 8.
void key_schedule(const std::uint8_t* key, std::uint32_t* out, bool decrypt) {
    // Key bits are taken MSB first: bit i is bit 7 - i%8 of byte i/8. PC1 never picks positions 8,
    // 16, ..., 64, so the low bit of every key byte is dropped.
    std::uint8_t bits[64];
    for (int i = 0; i < 64; ++i) bits[i] = (key[i / 8] >> (7 - i % 8)) & 1;
    std::uint8_t cd[56];
    for (int i = 0; i < 56; ++i) cd[i] = bits[des::PC1[i] - 1];
    for (int round = 0; round < 16; ++round) {
        // Rotates C (cd[0..27]) and D (cd[28..55]) left separately; the shifts add up to 28, so
        // after round 16 both halves are back where they started.
        for (int s = 0; s < des::Shifts[round]; ++s) {
            std::uint8_t c0 = cd[0], d0 = cd[28];
            std::memmove(cd, cd + 1, 27);
            cd[27] = c0;
            std::memmove(cd + 28, cd + 29, 27);
            cd[55] = d0;
        }
        std::uint32_t group[8] = {};
        // Group g collects the six PC2 bits feeding S-box g+1, first bit highest.
        for (int i = 0; i < 48; ++i) group[i / 6] = group[i / 6] << 1 | cd[des::PC2[i] - 1];
        std::uint32_t a = group[0] << 24 | group[2] << 16 | group[4] << 8 | group[6];
        std::uint32_t b = group[1] << 24 | group[3] << 16 | group[5] << 8 | group[7];
        // Decryption stores the same round keys in reverse order, so one round loop serves both
        // directions.
        int slot = decrypt ? 15 - round : round;
        out[2 * slot] = a;
        out[2 * slot + 1] = b;
        secure_wipe(group, sizeof group);
    }
    secure_wipe(bits, sizeof bits);
    secure_wipe(cd, sizeof cd);
}

// Initial permutation, leaving both halves rotated left by one bit.
inline void initial_permutation(std::uint32_t& left, std::uint32_t& right) {
    std::uint32_t work;
    // Each step exchanges the bits picked by the mask between the halves at the given shift;
    // together the steps give the initial permutation without a per-bit loop.
    work = ((left >> 4) ^ right) & 0x0F0F0F0Fu;
    right ^= work;
    left ^= work << 4;
    work = ((left >> 16) ^ right) & 0x0000FFFFu;
    right ^= work;
    left ^= work << 16;
    work = ((right >> 2) ^ left) & 0x33333333u;
    left ^= work;
    right ^= work << 2;
    work = ((right >> 8) ^ left) & 0x00FF00FFu;
    left ^= work;
    right ^= work << 8;
    right = rotl32(right, 1);
    work = (left ^ right) & 0xAAAAAAAAu;
    left ^= work;
    right ^= work;
    left = rotl32(left, 1);
}

// Final permutation of the rotated halves after the rounds; the output block is (right, left).
inline void final_permutation(std::uint32_t& left, std::uint32_t& right) {
    right = rotr32(right, 1);
    std::uint32_t work = (left ^ right) & 0xAAAAAAAAu;
    left ^= work;
    right ^= work;
    left = rotr32(left, 1);
    work = ((left >> 8) ^ right) & 0x00FF00FFu;
    right ^= work;
    left ^= work << 8;
    work = ((left >> 2) ^ right) & 0x33333333u;
    right ^= work;
    left ^= work << 2;
    work = ((right >> 16) ^ left) & 0x0000FFFFu;
    left ^= work;
    right ^= work << 16;
    work = ((right >> 4) ^ left) & 0x0F0F0F0Fu;
    left ^= work;
    right ^= work << 4;
}

inline std::uint32_t feistel(std::uint32_t r, const std::uint32_t* k) {
    const auto& SP = des::SP;
    // Rotating right by 4 lines up the groups for boxes 1, 3, 5 and 7 with the low six bits of
    // each byte to meet k[0]; the unrotated half serves boxes 2, 4, 6 and 8 with k[1]. The boxes
    // fill disjoint output bits, so OR combines them.
    std::uint32_t w = rotr32(r, 4) ^ k[0];
    std::uint32_t f = SP[6][w & 0x3F] | SP[4][(w >> 8) & 0x3F] | SP[2][(w >> 16) & 0x3F] | SP[0][(w >> 24) & 0x3F];
    w = r ^ k[1];
    f |= SP[7][w & 0x3F] | SP[5][(w >> 8) & 0x3F] | SP[3][(w >> 16) & 0x3F] | SP[1][(w >> 24) & 0x3F];
    return f;
}

// Sixteen rounds on the rotated halves, without the exchange after the last one.
inline void rounds(std::uint32_t& left, std::uint32_t& right, const std::uint32_t* keys) {
    std::uint32_t l = left, r = right;
    // Each pass does two rounds with four key words and alternates which half is updated instead
    // of swapping, so eight passes give sixteen rounds.
    for (int i = 0; i < 32; i += 4) {
        l ^= feistel(r, keys + i);
        r ^= feistel(l, keys + i + 2);
    }
    left = l;
    right = r;
}

// One DES pass on an 8-byte block with the given schedule.
inline void des_block(std::uint8_t* block, const std::uint32_t* keys) {
    std::uint32_t l = load_be32(block), r = load_be32(block + 4);
    initial_permutation(l, r);
    rounds(l, r, keys);
    final_permutation(l, r);
    // Storing right first makes up for the exchange the rounds skip.
    store_be32(block, r);
    store_be32(block + 4, l);
}

// Three passes with the schedules a, b, c; the permutations between passes cancel out.
inline void des3_block(std::uint8_t* block, const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c) {
    std::uint32_t l = load_be32(block), r = load_be32(block + 4);
    initial_permutation(l, r);
    rounds(l, r, a);
    // The swap stands in for storing (right, left) and loading it again for the next pass, which
    // the skipped final and initial permutations would otherwise do.
    std::swap(l, r);
    rounds(l, r, b);
    std::swap(l, r);
    rounds(l, r, c);
    final_permutation(l, r);
    store_be32(block, r);
    store_be32(block + 4, l);
}

Ref<TCipher> make_1des(Ref<TProtection> p) { return Make<TCipher_1DES>(std::move(p)); }
Ref<TCipher> make_3des(Ref<TProtection> p) { return Make<TCipher_3DES>(std::move(p)); }
Ref<TCipher> make_3tdes(Ref<TProtection> p) { return Make<TCipher_3TDES>(std::move(p)); }

}  // namespace

// The last number equals the bytes of schedule words Init writes: 2 × 32 × 4 = 256 for single DES,
// 6 × 32 × 4 = 768 for the triple forms.
const TCipherClassInfo TCipher_1DES::Class = {"TCipher_1DES", 8, 8, 256, &make_1des};
const TCipherClassInfo TCipher_3DES::Class = {"TCipher_3DES", 8, 24, 768, &make_3des};
// Differs from 3DES only in the first number, 24 instead of 8, matching the 24 bytes three_lanes
// codes.
const TCipherClassInfo TCipher_3TDES::Class = {"TCipher_3TDES", 24, 24, 768, &make_3tdes};

TCipher_1DES::TCipher_1DES(Ref<TProtection> protection) : TCipher(&Class, std::move(protection)) {}
TCipher_1DES::TCipher_1DES(TCipherClass cipherClass, Ref<TProtection> protection)
    : TCipher(cipherClass, std::move(protection)) {}

void TCipher_1DES::Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) {
    std::size_t length = key.size();
    BeginKeySetup(length);
    std::uint8_t padded[8] = {};
    // A key shorter than 8 bytes is zero-padded.
    std::memcpy(padded, key.data(), length);
    // Encryption schedule at word 0, decryption schedule at word 32, which DoDecipherBlock uses.
    key_schedule(padded, WorkWords(), false);
    key_schedule(padded, WorkWords() + schedule_words, true);
    secure_wipe(padded, sizeof padded);
    FinishKeySetup(initVector);
}

void TCipher_1DES::DoEncipherBlock(std::uint8_t* block) { des_block(block, WorkWords()); }
void TCipher_1DES::DoDecipherBlock(std::uint8_t* block) { des_block(block, WorkWords() + schedule_words); }

TCipher_3DES::TCipher_3DES(Ref<TProtection> protection) : TCipher_1DES(&Class, std::move(protection)) {}
TCipher_3DES::TCipher_3DES(TCipherClass cipherClass, Ref<TProtection> protection)
    : TCipher_1DES(cipherClass, std::move(protection)) {}

void TCipher_3DES::Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) {
    std::size_t length = key.size();
    BeginKeySetup(length);
    std::uint8_t padded[24] = {};
    std::memcpy(padded, key.data(), length);
    std::uint32_t* w = WorkWords();
    // K1 encryption, K2 decryption, K3 encryption, K3 decryption, K2 encryption, K1 decryption.
    key_schedule(padded, w, false);
    key_schedule(padded + 8, w + schedule_words, true);
    key_schedule(padded + 16, w + 2 * schedule_words, false);
    key_schedule(padded + 16, w + 3 * schedule_words, true);
    key_schedule(padded + 8, w + 4 * schedule_words, false);
    key_schedule(padded, w + 5 * schedule_words, true);
    secure_wipe(padded, sizeof padded);
    FinishKeySetup(initVector);
}

void TCipher_3DES::DoEncipherBlock(std::uint8_t* block) {
    const std::uint32_t* w = WorkWords();
    // Encryption runs K1 encrypt, K2 decrypt, K3 encrypt; decryption runs the inverse passes in
    // reverse order, K3 decrypt, K2 encrypt, K1 decrypt.
    des3_block(block, w, w + schedule_words, w + 2 * schedule_words);
}

void TCipher_3DES::DoDecipherBlock(std::uint8_t* block) {
    const std::uint32_t* w = WorkWords();
    des3_block(block, w + 3 * schedule_words, w + 4 * schedule_words, w + 5 * schedule_words);
}

// Uses the 3DES Init and schedules; only the block coding differs.
TCipher_3TDES::TCipher_3TDES(Ref<TProtection> protection) : TCipher_3DES(&Class, std::move(protection)) {}

namespace {
// Exchanges words 1 and 2 of the 24-byte block (the second half of lane 0 and the first of lane 1).
inline void exchange_w1_w2(std::uint8_t* block) {
    std::uint8_t t[4];
    std::memcpy(t, block + 4, 4);
    std::memcpy(block + 4, block + 8, 4);
    std::memcpy(block + 8, t, 4);
}

inline void three_lanes(std::uint8_t* block, const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c) {
    // The 24-byte block is three 8-byte lanes, each coded with the same schedule in a pass.
    for (int lane = 0; lane < 3; ++lane) des_block(block + 8 * lane, a);
    // Swaps four bytes between lanes 0 and 1, so the next pass codes halves that came from
    // different lanes.
    exchange_w1_w2(block);
    for (int lane = 0; lane < 3; ++lane) des_block(block + 8 * lane, b);
    exchange_w1_w2(block);
    for (int lane = 0; lane < 3; ++lane) des_block(block + 8 * lane, c);
}
}  // namespace

void TCipher_3TDES::DoEncipherBlock(std::uint8_t* block) {
    const std::uint32_t* w = WorkWords();
    three_lanes(block, w, w + schedule_words, w + 2 * schedule_words);
}

void TCipher_3TDES::DoDecipherBlock(std::uint8_t* block) {
    const std::uint32_t* w = WorkWords();
    // Undoes encryption step by step: the exchange is its own inverse, and the schedules run K3
    // decrypt, K2 encrypt, K1 decrypt.
    three_lanes(block, w + 3 * schedule_words, w + 4 * schedule_words, w + 5 * schedule_words);
}

}  // namespace quillamo::cipher
