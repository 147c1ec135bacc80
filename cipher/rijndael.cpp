// Rijndael: table-driven rounds, the library's key expansion and the equivalent inverse cipher.
#include <cstring>

#include "cipher/block_ciphers.h"
#include "cipher/rijndael_tables.h"

namespace quillamo::cipher {

using rijndael::tables;

namespace {
// The decryption schedule starts at this fixed word offset for every key length, so a 10-round key
// (44 words) leaves words 44..59 of the encryption area unused.
constexpr int max_round_words = 60;  // 15 round keys of four words

// Factory kept in Class; it builds a Rijndael cipher chained to p.
Ref<TCipher> make(Ref<TProtection> p) { return Make<TCipher_Rijndael>(std::move(p)); }

// Runs each byte of the word through the S-box and keeps its position; the key expansion uses it.
inline std::uint32_t sub_word(std::uint32_t w) {
    return rijndael::column(tables.S[byte_of(w, 0)], tables.S[byte_of(w, 1)], tables.S[byte_of(w, 2)],
                            tables.S[byte_of(w, 3)]);
}
}  // namespace

// 16 matches the block the block routines code, 32 the largest key Init pads to, and 480 the bytes
// of two 60-word schedules.
const TCipherClassInfo TCipher_Rijndael::Class = {"TCipher_Rijndael", 16, 32, 480, &make};

TCipher_Rijndael::TCipher_Rijndael(Ref<TProtection> protection) : TCipher(&Class, std::move(protection)) {}

void TCipher_Rijndael::Init(std::span<const std::uint8_t> key, const std::uint8_t* initVector) {
    std::size_t length = key.size();
    BeginKeySetup(length);
    // Keys of 0..16 bytes get 10 rounds, 17..24 get 12 and 25..32 get 14. A 20-byte key therefore
    // runs 12 rounds with nk 6, zero-padded to 24 bytes.
    rounds_ = length <= 16 ? 10 : length <= 24 ? 12 : 14;
    const int nk = rounds_ == 10 ? 4 : rounds_ == 12 ? 6 : 8;
    std::uint8_t padded[32] = {};
    std::memcpy(padded, key.data(), length);
    std::uint32_t tk[8];
    // Key words are little-endian, like the table columns, so key byte 0 lands in row 0.
    for (int i = 0; i < nk; ++i) tk[i] = load_le32(padded + 4 * i);

    std::uint32_t* ek = WorkWords();
    std::uint32_t* dk = ek + max_round_words;
    // 44, 52 or 60 words: one four-word key per round plus the initial one.
    const int total = 4 * (rounds_ + 1);
    int pos = 0;
    // The pos < total guard matters because each batch copies nk words. With nk 6 and 52 words,
    // the batches end at 6, 12, …, 48, and the last copies only 4 words.
    for (int i = 0; i < nk && pos < total; ++i) ek[pos++] = tk[i];
    std::uint8_t rcon = 1;
    while (pos < total) {
        // On a little-endian column, rotr32 by 8 moves row 1 into row 0 (the word rotation), and
        // rcon lands in row 0.
        tk[0] ^= sub_word(rotr32(tk[nk - 1], 8)) ^ rcon;
        if (nk != 8) {
            for (int j = 1; j < nk; ++j) tk[j] ^= tk[j - 1];
        } else {
            // The library chains all seven words before the extra substitution; the published
            // expansion chains only words 1 to 3 there.
            const int first = published_ ? 3 : 7;
            for (int j = 1; j <= first; ++j) tk[j] ^= tk[j - 1];
            // Only 8-word keys substitute again in the middle: word 4 takes the S-box image of the
            // freshly chained word 3.
            tk[4] ^= sub_word(tk[3]);
            for (int j = 5; j < 8; ++j) tk[j] ^= tk[j - 1];
        }
        for (int i = 0; i < nk && pos < total; ++i) ek[pos++] = tk[i];
        // rcon doubles in the field on each batch: 1, 2, 4, …, 0x80, then xtime reduces it to
        // 0x1B.
        rcon = rijndael::xtime(rcon);
    }

    // Decryption keys: the rounds in reverse, the inner ones through InvMixColumns.
    for (int r = 0; r <= rounds_; ++r)
        for (int c = 0; c < 4; ++c) {
            // Decryption round r uses encryption round key rounds_ - r, so the schedule reads
            // backwards.
            std::uint32_t w = ek[4 * (rounds_ - r) + c];
            // Td[k][S[b]] is the InvMixColumns image of b, since the S-box and the inverse S-box
            // cancel. Inner keys therefore get plain InvMixColumns, as the equivalent inverse
            // cipher needs. The outer two keys are added where no MixColumns step occurs.
            if (r != 0 && r != rounds_)
                w = tables.Td[0][tables.S[byte_of(w, 0)]] ^ tables.Td[1][tables.S[byte_of(w, 1)]] ^
                    tables.Td[2][tables.S[byte_of(w, 2)]] ^ tables.Td[3][tables.S[byte_of(w, 3)]];
            dk[4 * r + c] = w;
        }
    // Both temporaries held key material and are wiped before FinishKeySetup.
    secure_wipe(padded, sizeof padded);
    secure_wipe(tk, sizeof tk);
    FinishKeySetup(initVector);
}

void TCipher_Rijndael::DoEncipherBlock(std::uint8_t* block) {
    const std::uint32_t* rk = WorkWords();
    const auto& T = tables.Te;
    // Initial key addition with round key 0.
    std::uint32_t s0 = load_le32(block) ^ rk[0], s1 = load_le32(block + 4) ^ rk[1];
    std::uint32_t s2 = load_le32(block + 8) ^ rk[2], s3 = load_le32(block + 12) ^ rk[3];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        // Output column c takes row r from state column c + r, which is ShiftRows. Each Te table
        // folds in the S-box and MixColumns for its row.
        std::uint32_t t0 = T[0][byte_of(s0, 0)] ^ T[1][byte_of(s1, 1)] ^ T[2][byte_of(s2, 2)] ^ T[3][byte_of(s3, 3)] ^ rk[0];
        std::uint32_t t1 = T[0][byte_of(s1, 0)] ^ T[1][byte_of(s2, 1)] ^ T[2][byte_of(s3, 2)] ^ T[3][byte_of(s0, 3)] ^ rk[1];
        std::uint32_t t2 = T[0][byte_of(s2, 0)] ^ T[1][byte_of(s3, 1)] ^ T[2][byte_of(s0, 2)] ^ T[3][byte_of(s1, 3)] ^ rk[2];
        std::uint32_t t3 = T[0][byte_of(s3, 0)] ^ T[1][byte_of(s0, 1)] ^ T[2][byte_of(s1, 2)] ^ T[3][byte_of(s2, 3)] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    // rk now points at the last round key, word 4 * rounds_.
    rk += 4;
    const auto& S = tables.S;
    // The final round has no MixColumns, so it uses the bare S-box and places each byte in its row
    // directly.
    auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
        return rijndael::column(S[byte_of(a, 0)], S[byte_of(b, 1)], S[byte_of(c, 2)], S[byte_of(d, 3)]) ^ k;
    };
    store_le32(block, last(s0, s1, s2, s3, rk[0]));
    store_le32(block + 4, last(s1, s2, s3, s0, rk[1]));
    store_le32(block + 8, last(s2, s3, s0, s1, rk[2]));
    store_le32(block + 12, last(s3, s0, s1, s2, rk[3]));
}

void TCipher_Rijndael::DoDecipherBlock(std::uint8_t* block) {
    // Decryption reads the reversed, InvMixColumns-adjusted schedule built by Init.
    const std::uint32_t* rk = WorkWords() + max_round_words;
    const auto& T = tables.Td;
    std::uint32_t s0 = load_le32(block) ^ rk[0], s1 = load_le32(block + 4) ^ rk[1];
    std::uint32_t s2 = load_le32(block + 8) ^ rk[2], s3 = load_le32(block + 12) ^ rk[3];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        // Inverse ShiftRows: column c takes row r from column c - r, so row 1 comes from s3 for
        // column 0.
        std::uint32_t t0 = T[0][byte_of(s0, 0)] ^ T[1][byte_of(s3, 1)] ^ T[2][byte_of(s2, 2)] ^ T[3][byte_of(s1, 3)] ^ rk[0];
        std::uint32_t t1 = T[0][byte_of(s1, 0)] ^ T[1][byte_of(s0, 1)] ^ T[2][byte_of(s3, 2)] ^ T[3][byte_of(s2, 3)] ^ rk[1];
        std::uint32_t t2 = T[0][byte_of(s2, 0)] ^ T[1][byte_of(s1, 1)] ^ T[2][byte_of(s0, 2)] ^ T[3][byte_of(s3, 3)] ^ rk[2];
        std::uint32_t t3 = T[0][byte_of(s3, 0)] ^ T[1][byte_of(s2, 1)] ^ T[2][byte_of(s1, 2)] ^ T[3][byte_of(s0, 3)] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The last round uses the inverse S-box without InvMixColumns, with the same column order as
    // the inner rounds.
    const auto& S = tables.Si;
    auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
        return rijndael::column(S[byte_of(a, 0)], S[byte_of(b, 1)], S[byte_of(c, 2)], S[byte_of(d, 3)]) ^ k;
    };
    store_le32(block, last(s0, s3, s2, s1, rk[0]));
    store_le32(block + 4, last(s1, s0, s3, s2, rk[1]));
    store_le32(block + 8, last(s2, s1, s0, s3, rk[2]));
    store_le32(block + 12, last(s3, s2, s1, s0, rk[3]));
}

}  // namespace quillamo::cipher
