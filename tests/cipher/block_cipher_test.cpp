// The seven block ciphers: published vectors (with the published schedules where the library
// keeps its own), the library's own schedules, and differential runs against OpenSSL and Crypto++.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cpu.h>
#include <cryptopp/des.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include "cipher/blowfish_tables.h"
#include "cipher/des_tables.h"
#include "cipher/rijndael_tables.h"
#include "cipher/square_tables.h"
#include "reference.h"

using namespace quillamo::cipher;
using namespace cipher_test;

namespace {

// Both helpers take the block by value and transform the copy in place, so the caller's bytes stay
// unchanged and calls nest, as in decrypt_block(*c, encrypt_block(*c, block)) for round trips.
Bytes encrypt_block(TCipher& c, Bytes block) {
    c.EncipherBlock(block.data());
    return block;
}
Bytes decrypt_block(TCipher& c, Bytes block) {
    c.DecipherBlock(block.data());
    return block;
}

// The schedule switch is set before Init keys the cipher: true selects the published FIPS 197
// expansion, false the library's own. No IV is given, as only single-block calls follow.
Ref<TCipher> make_rijndael(const Bytes& key, bool published) {
    auto c = Make<TCipher_Rijndael>();
    c->UsePublishedSchedule(published);
    c->Init(key, nullptr);
    return c;
}

// Same pattern for Twofish: true selects the designers' key schedule, false the library's variant
// that is checked further down.
Ref<TCipher> twofish(const Bytes& key, bool published) {
    auto c = Make<TCipher_Twofish>();
    c->UsePublishedSchedule(published);
    c->Init(key, nullptr);
    return c;
}

// Hex strings of key, plaintext and expected ciphertext; the key's length picks the variant, e.g.
// 32 hex digits for a 16-byte key.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

}  // namespace

TEST(Rijndael, Fips197WithThePublishedSchedule) {
    const Vector vectors[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto& v : vectors) {
        // One keyed object serves both directions, so each vector checks encryption and decryption
        // under the same schedule.
        auto c = make_rijndael(hex(v.key), true);
        EXPECT_EQ(to_hex(encrypt_block(*c, hex(v.plain))), v.cipher) << v.key;
        EXPECT_EQ(to_hex(decrypt_block(*c, hex(v.cipher))), v.plain) << v.key;
    }
}

// The library's own expansion: the same as FIPS 197 up to 24 bytes, another cipher at 32 bytes,
// where it differs by the expansion alone (the published schedule with the same rounds gives FIPS).
TEST(Rijndael, LibraryScheduleDiffersOnlyForLongKeys) {
    Random rnd(1);
    for (std::size_t n : {16, 24, 32}) {
        for (int i = 0; i < 20; ++i) {
            Bytes key = rnd.bytes(n), block = rnd.bytes(16);
            AES_KEY k;
            // OpenSSL's AES takes the key size in bits, 128, 192 or 256 here, and acts as the FIPS
            // reference.
            AES_set_encrypt_key(key.data(), static_cast<int>(n * 8), &k);
            Bytes expected(16);
            AES_encrypt(block.data(), expected.data(), &k);
            auto published = make_rijndael(key, true);
            auto own = make_rijndael(key, false);
            ASSERT_EQ(encrypt_block(*published, block), expected);
            // Below 32 bytes the library's own expansion must give the FIPS output; at 32 it must
            // give different output, yet it still has to decrypt its own ciphertext, as checked
            // next.
            if (n < 32)
                ASSERT_EQ(encrypt_block(*own, block), expected);
            else
                ASSERT_NE(encrypt_block(*own, block), expected);
            ASSERT_EQ(decrypt_block(*own, encrypt_block(*own, block)), block);
        }
    }
}

namespace {
// Crypto++'s AES with its round keys replaced by the library's 32-byte expansion, computed here
// from the rule (FIPS word order: byte 0 highest). Crypto++ keeps the first and the last round
// key byte-reversed and the others as they are (software rounds).
struct LibraryScheduleAes : CryptoPP::AESEncryption {
    // The base constructor keys Crypto++'s AES with the 32-byte key in the normal way; afterwards
    // all 60 round-key words, 15 round keys of 4 words, are replaced.
    explicit LibraryScheduleAes(const Bytes& key) : CryptoPP::AESEncryption(key.data(), 32) {
        const auto& S = rijndael::tables.S;
        // sub applies the S-box to each byte of a word and keeps the byte positions, with byte 0
        // being the top 8 bits.
        auto sub = [&](std::uint32_t w) {
            return std::uint32_t{S[w >> 24]} << 24 | std::uint32_t{S[(w >> 16) & 0xFF]} << 16 |
                   std::uint32_t{S[(w >> 8) & 0xFF]} << 8 | S[w & 0xFF];
        };
        std::uint32_t tk[8], w[60];
        // Key bytes are packed big-endian, so key bytes 01 02 03 04 become tk[0] = 0x01020304.
        for (int i = 0; i < 8; ++i)
            tk[i] = std::uint32_t{key[4 * i]} << 24 | std::uint32_t{key[4 * i + 1]} << 16 |
                    std::uint32_t{key[4 * i + 2]} << 8 | key[4 * i + 3];
        int pos = 0;
        for (int i = 0; i < 8; ++i) w[pos++] = tk[i];
        std::uint8_t rcon = 1;
        // The key supplies the first 8 words and each pass adds up to 8 more (16, 24, ... 56); the
        // seventh and last pass stops after 4 words at 60.
        while (pos < 60) {
            // The first word takes the S-box of tk[7] rotated left by 8 bits, plus the round
            // constant in its top byte.
            tk[0] ^= sub((tk[7] << 8) | (tk[7] >> 24)) ^ std::uint32_t{rcon} << 24;
            // The chaining runs through all seven later words, so tk[4] to tk[7] already hold
            // their predecessors before the S-box term of tk[3] is added next, and words 5 to 7
            // are chained a second time; FIPS 197 chains only up to tk[3] before that step, which
            // is where the two expansions part at 32 bytes.
            for (int j = 1; j < 8; ++j) tk[j] ^= tk[j - 1];
            tk[4] ^= sub(tk[3]);
            for (int j = 5; j < 8; ++j) tk[j] ^= tk[j - 1];
            for (int i = 0; i < 8 && pos < 60; ++i) w[pos++] = tk[i];
            // The round constant advances once per pass, so it takes seven values over the seven
            // passes.
            rcon = rijndael::xtime(rcon);
        }
        // Words 0 to 3 form the first round key and 56 to 59 the last, hence the bounds of the
        // byte reversal.
        for (int i = 0; i < 60; ++i) m_key[i] = (i < 4 || i >= 56) ? __builtin_bswap32(w[i]) : w[i];
    }
};
}  // namespace

TEST(Rijndael, LongKeyScheduleMatchesAnIndependentExpansion) {
    CryptoPP::HasAESNI();
    // Detection runs before the flag is read, so hadAesni holds the detected value, which is put
    // back at the end of the test.
    const bool hadAesni = CryptoPP::g_hasAESNI;
    CryptoPP::g_hasAESNI = false;  // the software rounds read the round keys patched above
    Random rnd(10);
    for (int i = 0; i < 50; ++i) {
        Bytes key = rnd.bytes(32), block = rnd.bytes(16);
        Bytes expected(16);
        // The expected block comes from the patched Crypto++ object; the library, using its own
        // schedule, must match it for every key.
        LibraryScheduleAes(key).ProcessBlock(block.data(), expected.data());
        ASSERT_EQ(encrypt_block(*make_rijndael(key, false), block), expected);
    }
    CryptoPP::g_hasAESNI = hadAesni;
}

TEST(Rijndael, ShortKeysAreZeroPaddedToTheNextSize) {
    // A 20-byte key must behave like itself padded with four zero bytes to 24, with 12 rounds; a
    // 1-byte key is padded to 16 and gets 10 rounds.
    Bytes key20 = hex("000102030405060708090a0b0c0d0e0f10111213");
    Bytes key24 = key20;
    key24.resize(24, 0);
    auto a = Make<TCipher_Rijndael>();
    a->Init(key20, nullptr);
    EXPECT_EQ(a->RoundCount(), 12);
    auto b = make_rijndael(key24, true);
    Bytes block = hex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(encrypt_block(*a, block), encrypt_block(*b, block));
    auto one = Make<TCipher_Rijndael>();
    one->Init(hex("01"), nullptr);
    EXPECT_EQ(one->RoundCount(), 10);
}

TEST(Rijndael, TablesMatchThePublishedSbox) {
    const auto& t = rijndael::tables;
    EXPECT_EQ(t.S[0x00], 0x63);
    EXPECT_EQ(t.S[0x53], 0xED);
    EXPECT_EQ(t.S[0xFF], 0x16);
    // Si must invert S at every input, which also proves that S takes each of the 256 values
    // exactly once.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t.Si[t.S[i]], i);
}

TEST(Blowfish, SchneierVectors) {
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
    };
    for (const auto& v : vectors) {
        auto c = keyed(&TCipher_Blowfish::Class, hex(v.key));
        EXPECT_EQ(to_hex(encrypt_block(*c, hex(v.plain))), v.cipher) << v.key;
        EXPECT_EQ(to_hex(decrypt_block(*c, hex(v.cipher))), v.plain) << v.key;
    }
    // The set_key series: the first n bytes of one key for n = 1 .. 24.
    const char* series[] = {"f9ad597c49db005e", "e91d21c1d961a6d6", "e9c2b70a1bc65cf3", "be1e639408640f05",
                            "b39e44481bdb1e6e", "9457aa83b1928c0d", "8bb77032f960629d", "e87a244e2cc85e82",
                            "15750e7a4f4ec577", "122ba70b3ab64ae0", "3a833c9affc537f6", "9409da87a90f6bf2",
                            "884f80625060b8b4", "1f85031c19e11968", "79d9373a714ca34f", "93142887ee3be15c",
                            "03429e838ce2d14b", "a4299e27469ff67b", "afd5aed1c1bc96a8", "10851c0e3858da9f",
                            "e6f51ed79b9db21f", "64a6e14afd36b46f", "80c7d7d45a5479ad", "05044b62fa52d080"};
    // The prefixes of this 24-byte key, n = 1 .. 24, cover every key length from 1 to 24 bytes
    // under one plaintext; series[n - 1] is the expected block for the n-byte prefix.
    Bytes full = hex("f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677");
    for (std::size_t n = 1; n <= 24; ++n) {
        auto c = keyed(&TCipher_Blowfish::Class, Bytes(full.begin(), full.begin() + n));
        EXPECT_EQ(to_hex(encrypt_block(*c, hex("fedcba9876543210"))), series[n - 1]) << n;
    }
}

// The P-array and S-boxes are the digits of pi, computed here, not copied: compare all of them
// with Crypto++'s tables.
TEST(Blowfish, InitialTablesAreTheDigitsOfPi) {
    // The reference tables are read from the installed Crypto++ shared library by symbol name; the
    // test fails if the library or either symbol is missing.
    void* lib = dlopen("libcrypto++.so.8", RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    auto* p = static_cast<const std::uint32_t*>(dlsym(lib, "_ZN8CryptoPP8Blowfish4Base6p_initE"));
    auto* s = static_cast<const std::uint32_t*>(dlsym(lib, "_ZN8CryptoPP8Blowfish4Base6s_initE"));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(s, nullptr);
    // PiDigits holds the P-array words first and the S-box words after them, so index 18 is the
    // first S-box word and the split at 18 matches the two symbols.
    auto pi = blowfish::PiDigits();
    EXPECT_EQ(pi[0], 0x243F6A88u);
    EXPECT_EQ(pi[18], 0xD1310BA6u);
    EXPECT_TRUE(std::equal(pi.begin(), pi.begin() + 18, p));
    EXPECT_TRUE(std::equal(pi.begin() + 18, pi.end(), s));
    dlclose(lib);
}

TEST(Blowfish, EmptyKeyIsRefused) {
    auto c = Make<TCipher_Blowfish>();
    // Init with an empty key must throw ECipherException carrying errInvalidKey; returning
    // normally fails the test, and afterwards the object must not report itself initialized.
    try {
        c->Init({}, nullptr);
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.Code, errInvalidKey);
    }
    EXPECT_FALSE(c->StateFlag(TCipher::Initialized));
}

TEST(Blowfish, AgreesWithOpenSslAndCryptopp) {
    Random rnd(2);
    for (int i = 0; i < 200; ++i) {
        // Key lengths run from 1 to 56 bytes, and each is checked against OpenSSL's ECB
        // encryption.
        Bytes key = rnd.bytes(1 + rnd.below(56)), block = rnd.bytes(8);
        BF_KEY k;
        BF_set_key(&k, static_cast<int>(key.size()), key.data());
        Bytes expected(8), other(8);
        BF_ecb_encrypt(block.data(), expected.data(), &k, BF_ENCRYPT);
        if (key.size() >= 4) {  // Crypto++ takes keys of 4 bytes and more
            CryptoPP::BlowfishEncryption(key.data(), key.size()).ProcessBlock(block.data(), other.data());
            ASSERT_EQ(expected, other);
        }
        auto c = keyed(&TCipher_Blowfish::Class, key);
        ASSERT_EQ(encrypt_block(*c, block), expected);
        ASSERT_EQ(decrypt_block(*c, expected), block);
    }
}

TEST(Des, Fips46Examples) {
    const Vector vectors[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
        {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
    };
    for (const auto& v : vectors) {
        auto c = keyed(&TCipher_1DES::Class, hex(v.key));
        EXPECT_EQ(to_hex(encrypt_block(*c, hex(v.plain))), v.cipher) << v.key;
        EXPECT_EQ(to_hex(decrypt_block(*c, hex(v.cipher))), v.plain) << v.key;
    }
}

TEST(Des, SboxRowsArePermutations) {
    // Each S-box row has 16 entries; setting bit value for each entry and requiring 0xFFFF means
    // all values 0 to 15 appear, so each appears exactly once.
    for (const auto& box : des::S)
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int col = 0; col < 16; ++col) seen |= 1u << box[row * 16 + col];
            ASSERT_EQ(seen, 0xFFFFu);
        }
}

TEST(Des, SingleAndTripleAgreeWithOpenSsl) {
    Random rnd(3);
    for (int i = 0; i < 200; ++i) {
        // The 24 random bytes give three 8-byte DES keys, and single DES uses only the first; the
        // unchecked setup skips OpenSSL's parity check, which random bytes need not pass.
        Bytes key = rnd.bytes(24), block = rnd.bytes(8);
        DES_key_schedule k1, k2, k3;
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data()), &k1);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data() + 8), &k2);
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data() + 16), &k3);
        Bytes single(8), triple(8);
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block.data()), reinterpret_cast<DES_cblock*>(single.data()), &k1,
                        DES_ENCRYPT);
        // OpenSSL's triple ECB encrypts with k1, decrypts with k2 and encrypts with k3; the
        // library's 3DES must reproduce this in both directions.
        DES_ecb3_encrypt(reinterpret_cast<const_DES_cblock*>(block.data()), reinterpret_cast<DES_cblock*>(triple.data()), &k1,
                         &k2, &k3, DES_ENCRYPT);
        auto d1 = keyed(&TCipher_1DES::Class, Bytes(key.begin(), key.begin() + 8));
        auto d3 = keyed(&TCipher_3DES::Class, key);
        ASSERT_EQ(encrypt_block(*d1, block), single);
        ASSERT_EQ(decrypt_block(*d1, single), block);
        ASSERT_EQ(encrypt_block(*d3, block), triple);
        ASSERT_EQ(decrypt_block(*d3, triple), block);
    }
}

TEST(Des, SingleAndTripleAgreeWithCryptopp) {
    Random rnd(4);
    for (int i = 0; i < 50; ++i) {
        Bytes key = rnd.bytes(24), block = rnd.bytes(8);
        Bytes triple(8), single(8);
        CryptoPP::DES_EDE3_Encryption(key.data(), key.size()).ProcessBlock(block.data(), triple.data());
        // Given the first 8 bytes of the 24-byte buffer, Crypto++'s single DES uses the same key
        // as the library's 1DES below.
        CryptoPP::DESEncryption(key.data(), 8).ProcessBlock(block.data(), single.data());
        ASSERT_EQ(encrypt_block(*keyed(&TCipher_3DES::Class, key), block), triple);
        ASSERT_EQ(encrypt_block(*keyed(&TCipher_1DES::Class, Bytes(key.begin(), key.begin() + 8)), block), single);
    }
}

// A 16-byte key leaves K3 zero: three-key triple DES with a zero third key, not two-key 3DES.
TEST(Des, SixteenByteTripleKeyHasZeroThirdKey) {
    // The two-key form K1 K2 K1 is built by appending the first 8 bytes; the 16-byte key must
    // equal the zero-extended 24-byte key and differ from the two-key form.
    Bytes key16 = hex("0123456789abcdeffedcba9876543210");
    Bytes key24 = key16;
    key24.resize(24, 0);
    Bytes two_key = key16;
    two_key.insert(two_key.end(), key16.begin(), key16.begin() + 8);
    Bytes block = hex("4e6f772069732074");
    auto a = keyed(&TCipher_3DES::Class, key16);
    EXPECT_EQ(encrypt_block(*a, block), encrypt_block(*keyed(&TCipher_3DES::Class, key24), block));
    EXPECT_NE(encrypt_block(*a, block), encrypt_block(*keyed(&TCipher_3DES::Class, two_key), block));
}

TEST(Des, ThreeLaneBlock) {
    Random rnd(6);
    // The three lanes are equal, so any difference between output lanes can only come from the
    // word exchange.
    Bytes key = rnd.bytes(24), lane = rnd.bytes(8);
    Bytes block;
    for (int i = 0; i < 3; ++i) block.insert(block.end(), lane.begin(), lane.end());
    auto t = keyed(&TCipher_3TDES::Class, key);
    EXPECT_EQ(t->BlockLength(), 24);
    Bytes out = encrypt_block(*t, block);
    // The last lane is plain triple DES of its 8 bytes.
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), encrypt_block(*keyed(&TCipher_3DES::Class, key), lane));
    // The word exchange mixes the first two lanes.
    EXPECT_NE(Bytes(out.begin(), out.begin() + 8), Bytes(out.begin() + 16, out.end()));
    // Fixture over OpenSSL's DES: E(K1) per lane, exchange words 1 and 2, D(K2), exchange, E(K3).
    DES_key_schedule k[3];
    for (int i = 0; i < 3; ++i) DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data() + 8 * i), &k[i]);
    Bytes x = block;
    // One DES pass enciphers or deciphers each 8-byte lane in place with the same key.
    auto pass = [&](DES_key_schedule& ks, int dir) {
        for (int l = 0; l < 3; ++l)
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(x.data() + 8 * l), reinterpret_cast<DES_cblock*>(x.data() + 8 * l),
                            &ks, dir);
    };
    // Swaps bytes 4..7 with 8..11, i.e. the second word of lane 0 with the first word of lane 1;
    // lane 2 is never touched, which is why it matches plain 3DES.
    auto exchange = [&] { std::swap_ranges(x.begin() + 4, x.begin() + 8, x.begin() + 8); };
    pass(k[0], DES_ENCRYPT);
    exchange();
    pass(k[1], DES_DECRYPT);
    exchange();
    pass(k[2], DES_ENCRYPT);
    EXPECT_EQ(out, x);
    // Deciphering must undo the whole sequence, the exchanges included.
    EXPECT_EQ(decrypt_block(*t, out), block);
}

TEST(Twofish, DesignersVectorsWithThePublishedSchedule) {
    const Vector vectors[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
         "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
         "37527be0052334b89f0cfccae87cfa20"},
    };
    for (const auto& v : vectors) {
        auto published = twofish(hex(v.key), true);
        EXPECT_EQ(to_hex(encrypt_block(*published, hex(v.plain))), v.cipher) << v.key;
        EXPECT_EQ(to_hex(decrypt_block(*published, hex(v.cipher))), v.plain) << v.key;
        // The library's schedule halves where the designers double: another cipher.
        auto own = twofish(hex(v.key), false);
        EXPECT_NE(to_hex(encrypt_block(*own, hex(v.plain))), v.cipher) << v.key;
    }
}

namespace {
// Crypto++'s Twofish with the odd subkeys of the library: from K[2i] = A + B and
// K[2i+1] = ROL(A + 2B, 9) of the published schedule, K[2i+1] := ROL(A + (B >> 1), 9).
struct LibraryScheduleTwofish : CryptoPP::TwofishEncryption {
    explicit LibraryScheduleTwofish(const Bytes& key) : CryptoPP::TwofishEncryption(key.data(), key.size()) {
        // The 20 pairs cover subkey words 0 to 39; each odd word is rebuilt from the A and B
        // recovered from its own pair.
        for (int i = 0; i < 20; ++i) {
            std::uint32_t even = m_k[2 * i], odd = m_k[2 * i + 1];
            // Rotating the odd word right by 9 gives A + 2B; subtracting the even word A + B
            // leaves B, then A = even - B, all mod 2^32. Example: A = 10 and B = 6 give even = 16
            // and A + 2B = 22, so b = 6, a = 10, v = 10 + 3 = 13, and the new odd word is 13
            // rotated left by 9, which is 6656.
            std::uint32_t b = ((odd >> 9) | (odd << 23)) - even;
            std::uint32_t a = even - b;
            std::uint32_t v = a + (b >> 1);
            m_k[2 * i + 1] = (v << 9) | (v >> 23);
        }
    }
};
}  // namespace

TEST(Twofish, LibraryScheduleMatchesAnIndependentDerivation) {
    Random rnd(12);
    for (int i = 0; i < 60; ++i) {
        // The key size is drawn from the three Twofish sizes; below(3) indexes the three-entry
        // list.
        std::size_t n = std::vector<std::size_t>{16, 24, 32}[rnd.below(3)];
        Bytes key = rnd.bytes(n), block = rnd.bytes(16);
        Bytes expected(16);
        LibraryScheduleTwofish(key).ProcessBlock(block.data(), expected.data());
        ASSERT_EQ(encrypt_block(*twofish(key, false), block), expected) << n;
    }
}

TEST(Twofish, AgreesWithCryptoppAndRoundTrips) {
    Random rnd(7);
    for (int i = 0; i < 100; ++i) {
        std::size_t n = std::vector<std::size_t>{16, 24, 32}[rnd.below(3)];
        Bytes key = rnd.bytes(n), block = rnd.bytes(16);
        CryptoPP::TwofishEncryption ref(key.data(), key.size());
        Bytes expected(16);
        ref.ProcessBlock(block.data(), expected.data());
        ASSERT_EQ(encrypt_block(*twofish(key, true), block), expected);
        // With a key cut to between 1 and n bytes, the library's own schedule only has to decrypt
        // what it encrypted.
        auto own = twofish(Bytes(key.begin(), key.begin() + 1 + rnd.below(n)), false);
        ASSERT_EQ(decrypt_block(*own, encrypt_block(*own, block)), block);
    }
}

TEST(Square, TablesAreTheOnesOfCryptopp) {
    // Same run-time lookup as for Blowfish: both Square tables must equal Crypto++'s byte for
    // byte, over the length of the library's tables.
    void* lib = dlopen("libcrypto++.so.8", RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    auto* se = static_cast<const std::uint8_t*>(dlsym(lib, "_ZN8CryptoPP6Square3Enc2SeE"));
    auto* sd = static_cast<const std::uint8_t*>(dlsym(lib, "_ZN8CryptoPP6Square3Dec2SdE"));
    ASSERT_NE(se, nullptr);
    ASSERT_NE(sd, nullptr);
    EXPECT_TRUE(std::equal(square::tables.Se.begin(), square::tables.Se.end(), se));
    EXPECT_TRUE(std::equal(square::tables.Sd.begin(), square::tables.Sd.end(), sd));
    dlclose(lib);
}

TEST(Square, AgreesWithCryptopp) {
    Random rnd(8);
    for (int i = 0; i < 200; ++i) {
        Bytes key = rnd.bytes(16), block = rnd.bytes(16);
        CryptoPP::SquareEncryption ref(key.data(), key.size());
        Bytes expected(16);
        ref.ProcessBlock(block.data(), expected.data());
        auto c = keyed(&TCipher_Square::Class, key);
        ASSERT_EQ(encrypt_block(*c, block), expected);
        ASSERT_EQ(decrypt_block(*c, expected), block);
    }
}

TEST(BlockCiphers, EveryClassRoundTripsWithAnyKeyLength) {
    Random rnd(9);
    for (TCipherClass cls : {&TCipher_Rijndael::Class, &TCipher_Blowfish::Class, &TCipher_1DES::Class, &TCipher_3DES::Class,
                             &TCipher_3TDES::Class, &TCipher_Twofish::Class, &TCipher_Square::Class}) {
        // Lengths 1, 4, 7, ... up to KeyLength + 4 cover short and over-long keys; for DES, with
        // KeyLength 8, that is 1, 4, 7 and 10.
        for (int n = 1; n <= cls->KeyLength + 4; n += 3) {
            auto c = keyed(cls, rnd.bytes(static_cast<std::size_t>(n)));
            Bytes block = rnd.bytes(static_cast<std::size_t>(cls->BlockLength));
            ASSERT_EQ(decrypt_block(*c, encrypt_block(*c, block)), block) << cls->ClassName << " " << n;
            // Also rejects a ciphertext equal to its plaintext, which would pass the round trip
            // even if encryption did nothing.
            ASSERT_NE(encrypt_block(*c, block), block);
        }
    }
}

TEST(BlockCiphers, ClassSizes) {
    struct Size {
        TCipherClass cls;
        int block, key, work;
    };
    // Expected block length, key length and work area size in bytes for each class, plus the class
    // the object reports back.
    for (auto s : {Size{&TCipher_Rijndael::Class, 16, 32, 480}, Size{&TCipher_Blowfish::Class, 8, 56, 4168},
                   Size{&TCipher_1DES::Class, 8, 8, 256}, Size{&TCipher_3DES::Class, 8, 24, 768},
                   Size{&TCipher_3TDES::Class, 24, 24, 768}, Size{&TCipher_Twofish::Class, 16, 32, 4256},
                   Size{&TCipher_Square::Class, 16, 16, 288}}) {
        auto c = TCipher::Create(s.cls);
        EXPECT_EQ(c->BlockLength(), s.block);
        EXPECT_EQ(c->KeyLength(), s.key);
        EXPECT_EQ(c->WorkAreaLength(), s.work);
        EXPECT_EQ(c->ClassType(), s.cls);
    }
}
