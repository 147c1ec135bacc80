// Block coding: the eight cipher and hash pairs (round trips, one pair recomputed over Crypto++),
// unknown pairs and algorithms, and encrypted names.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/ripemd.h>

#include <random>
#include <string>

#include "archiver/blockcoding.h"
#include "archiver/errors.h"
#include "archiver/records.h"
#include "platform/text.h"

using namespace archiver;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Bytes are the low eight bits of a seeded mt19937, so each seed always gives the same data and a
// failing case can be rerun exactly.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Pair 0 recomputed: the key is RIPEMD-128 of the password, the cipher AES-128, and the chaining
// C := E(P xor F), F := C xor F from F = sixteen 0xFF bytes; a final part is XORed with E(F).
Bytes pair0_reference(const std::string& password, const Bytes& plain) {
    // The RIPEMD-128 digest is 16 bytes, exactly an AES-128 key, so the hash output is used
    // directly as the key.
    Bytes key(CryptoPP::RIPEMD128::DIGESTSIZE);
    CryptoPP::RIPEMD128().CalculateDigest(key.data(), reinterpret_cast<const CryptoPP::byte*>(password.data()),
                                          password.size());
    CryptoPP::AES::Encryption aes(key.data(), key.size());
    Bytes f(16, 0xFF), out;
    // Only whole 16-byte blocks are chained: for 20 bytes, whole is 16 and 4 bytes are left for
    // the tail step.
    std::size_t whole = plain.size() - plain.size() % 16;
    for (std::size_t i = 0; i < whole; i += 16) {
        Bytes c(16);
        for (std::size_t k = 0; k < 16; ++k) c[k] = plain[i + k] ^ f[k];
        aes.ProcessBlock(c.data());
        out.insert(out.end(), c.begin(), c.end());
        // F is updated after the block is emitted, so the next block is XORed with C xor F rather
        // than C alone.
        for (std::size_t k = 0; k < 16; ++k) f[k] ^= c[k];
    }
    // The tail is XORed with E(F), so the output stays as long as the input. For 7 bytes no block
    // is chained and F is still sixteen 0xFF bytes.
    if (whole < plain.size()) {
        Bytes w = f;
        aes.ProcessBlock(w.data());
        for (std::size_t i = whole; i < plain.size(); ++i) out.push_back(plain[i] ^ w[i - whole]);
    }
    return out;
}

}  // namespace

TEST(BlockCoding, EveryPairRoundTripsAndDependsOnThePassword) {
    // The lengths sit on both sides of 8 and 16, so both the whole-block and the tail paths are
    // exercised.
    for (int pair = 0; pair <= 7; ++pair)
        for (std::size_t n : {1u, 5u, 8u, 15u, 16u, 17u, 33u, 1000u}) {
            SCOPED_TRACE("pair " + std::to_string(pair) + " length " + std::to_string(n));
            const Bytes plain = random_bytes(n, static_cast<unsigned>(pair * 100 + n));
            Bytes buffer = plain;
            ASSERT_TRUE(EncryptBlock(pair, buffer, "contrase\xF1""a"));
            ASSERT_EQ(buffer.size(), n);
            // For lengths under 8 the test does not require the bytes to change.
            if (n >= 8) {
                EXPECT_NE(buffer, plain);
            }
            Bytes wrong = buffer;
            // This password differs from the right one only in a single byte, and decryption still
            // returns true. A wrong password shows up only in the content, not in the result.
            ASSERT_TRUE(DecryptBlock(pair, wrong, "contrasena"));
            if (n >= 8) {
                EXPECT_NE(wrong, plain);
            }
            ASSERT_TRUE(DecryptBlock(pair, buffer, "contrase\xF1""a"));
            ASSERT_EQ(buffer, plain);
        }
    // The pairs are distinct ciphers.
    std::vector<Bytes> seen;
    for (int pair = 0; pair <= 7; ++pair) {
        // Every pair gets the same input and password, so any difference between outputs comes
        // from the pair alone.
        Bytes b(40, 0x11);
        ASSERT_TRUE(EncryptBlock(pair, b, "x"));
        for (const Bytes& other : seen) EXPECT_NE(b, other) << pair;
        seen.push_back(b);
    }
}

TEST(BlockCoding, PairZeroAgreesWithCryptopp) {
    for (std::size_t n : {16u, 20u, 7u, 100u}) {
        const Bytes plain = random_bytes(n, static_cast<unsigned>(n));
        Bytes buffer = plain;
        ASSERT_TRUE(EncryptBlock(0, buffer, "Telesupervisi\xF3n"));
        EXPECT_EQ(buffer, pair0_reference("Telesupervisi\xF3n", plain)) << n;
    }
}

TEST(BlockCoding, UnknownPairsAndAlgorithmsFail) {
    const Bytes plain = random_bytes(32, 1);
    // Out-of-range pairs fail both ways and leave the buffer as it was.
    for (int pair : {-1, 8, 9, 255, 0xFFFF}) {
        Bytes b = plain;
        EXPECT_FALSE(EncryptBlock(pair, b, "pw")) << pair;
        EXPECT_FALSE(DecryptBlock(pair, b, "pw")) << pair;
        EXPECT_EQ(b, plain);
    }
    // Empty buffers are coded as nothing.
    Bytes none;
    EXPECT_TRUE(DecryptBlock(3, none, "pw"));

    std::size_t size = 100;
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(DecompressBlock(0, {}, size, out));
    EXPECT_FALSE(DecompressBlock(2, {}, size, out));
    for (int algorithm : {-1, 3, 7, 255}) {
        // The size is reset on each pass because a failed call sets it to 0.
        size = 100;
        EXPECT_FALSE(DecompressBlock(algorithm, plain, size, out)) << algorithm;
        EXPECT_EQ(size, 0u);
    }
}

TEST(EncryptedNames, RoundTripWithTheFixedKey) {
    for (std::string name : {std::string("a"), std::string("carpeta/Telesupervisi\xF3n 2026.txt"),
                             std::string(300, 'n'), std::string("Tarifas/ZZ\xD1.DAT")}) {
        for (bool oem : {false, true}) {
            // The comparison uses the unencrypted encoding under the same oem setting, so only the
            // encryption accounts for the difference.
            const std::string stored = EncodeStoredName(name, oem, true);
            ASSERT_EQ(stored.size(), name.size());
            EXPECT_NE(stored, oem ? EncodeStoredName(name, oem, false) : name);
            auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
            EXPECT_EQ(DecodeStoredName(bytes, oem, true), name);
        }
    }
    // The key is the same in every run and for every item: pair 1 under NameKey().
    std::string plain = "dir/f.txt";
    // For this ASCII name without oem conversion, the stored form is exactly pair 1 applied to the
    // raw bytes under NameKey().
    Bytes b(plain.begin(), plain.end());
    ASSERT_TRUE(EncryptBlock(1, b, NameKey()));
    EXPECT_EQ(EncodeStoredName(plain, false, true), std::string(b.begin(), b.end()));
}
