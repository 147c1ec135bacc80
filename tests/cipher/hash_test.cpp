// MD4, RIPEMD-128 and RIPEMD-256: published digests, buffering, the 64-bit length, and the hash
// as a protection object.
#include <gtest/gtest.h>
#include <openssl/md4.h>

#include "reference.h"

using namespace quillamo::cipher;
using namespace cipher_test;

namespace {

struct Published {
    HashAlgorithm algorithm;
    std::string message;
    const char* digest;
};

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string eight = repeat("1234567890", 8);
const std::string overlap = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

}  // namespace

TEST(Hash, PublishedDigests) {
    const std::vector<Published> cases = {
        // RFC 1320
        {HashAlgorithm::MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {HashAlgorithm::MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {HashAlgorithm::MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {HashAlgorithm::MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
        {HashAlgorithm::MD4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {HashAlgorithm::MD4, alnum, "043f8582f241db351ce627e153e7f0e4"},
        {HashAlgorithm::MD4, eight, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        // RIPEMD-128, the designers' set
        {HashAlgorithm::RipeMD128, "", "cdf26213a150dc3ecb610f18f6b38b46"},
        {HashAlgorithm::RipeMD128, "a", "86be7afa339d0fc7cfc785e72f578d33"},
        {HashAlgorithm::RipeMD128, "abc", "c14a12199c66e4ba84636b0f69144c77"},
        {HashAlgorithm::RipeMD128, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
        {HashAlgorithm::RipeMD128, "abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e"},
        {HashAlgorithm::RipeMD128, overlap, "a1aa0689d0fafa2ddc22e88b49133a06"},
        {HashAlgorithm::RipeMD128, alnum, "d1e959eb179c911faea4624c60c5c702"},
        {HashAlgorithm::RipeMD128, eight, "3f45ef194732c2dbb2c4a2c769795fa3"},
        {HashAlgorithm::RipeMD128, std::string(1000000, 'a'), "4a7f5723f954eba1216c9d8f6320431f"},
        // RIPEMD-256, the designers' set
        {HashAlgorithm::RipeMD256, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        {HashAlgorithm::RipeMD256, "a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
        {HashAlgorithm::RipeMD256, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        {HashAlgorithm::RipeMD256, "message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        {HashAlgorithm::RipeMD256, "abcdefghijklmnopqrstuvwxyz",
         "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
        {HashAlgorithm::RipeMD256, overlap, "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
        {HashAlgorithm::RipeMD256, alnum, "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
        {HashAlgorithm::RipeMD256, eight, "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
        {HashAlgorithm::RipeMD256, std::string(1000000, 'a'),
         "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_hex(our_digest(c.algorithm, bytes_of(c.message))), c.digest)
            << HashClassOf(c.algorithm)->ClassName << " of " << c.message.size() << " bytes";
}

TEST(Hash, DigestLengthsAndDefault) {
    EXPECT_EQ(THash_MD4::Class.DigestLength, 16);
    EXPECT_EQ(THash_RipeMD128::Class.DigestLength, 16);
    EXPECT_EQ(THash_RipeMD256::Class.DigestLength, 32);
    EXPECT_EQ(DefaultHashClass(), &THash_RipeMD256::Class);
}

// Differential against Crypto++ (all three) and OpenSSL (MD4) over lengths around the padding
// boundaries (55 bytes finish in one block, 56 need two) and random lengths, fed in pieces of 1,
// 63, 64 and 65 bytes as well as at once.
TEST(Hash, AgreesWithReferenceLibrariesInAnyPieces) {
    Random rnd(11);
    std::vector<std::size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
    for (int i = 0; i < 20; ++i) lengths.push_back(rnd.below(5000));
    for (auto algorithm : {HashAlgorithm::MD4, HashAlgorithm::RipeMD128, HashAlgorithm::RipeMD256}) {
        for (auto n : lengths) {
            Bytes data = rnd.bytes(n);
            Bytes expected = cryptopp_digest(algorithm, data);
            ASSERT_EQ(our_digest(algorithm, data), expected) << n;
            for (std::size_t piece : {1, 63, 64, 65}) {
                Ref<THash> h = HashClassOf(algorithm)->Create(nullptr);
                for (std::size_t at = 0; at < n; at += piece)
                    h->Update(std::span(data).subspan(at, std::min(piece, n - at)));
                h->Finish();
                ASSERT_EQ(Bytes(h->DigestBytes().begin(), h->DigestBytes().end()), expected) << n << "/" << piece;
            }
            if (algorithm == HashAlgorithm::MD4) {
                Bytes ossl(MD4_DIGEST_LENGTH);
                MD4(data.data(), data.size(), ossl.data());
                ASSERT_EQ(our_digest(algorithm, data), ossl);
            }
        }
    }
}

// The message length enters the padding as a 64-bit bit count: from 2^29 bytes on a 32-bit count
// would lose its high part.
TEST(Hash, LengthAboveHalfAGigabyteKeepsTheHighBitCount) {
    const std::size_t total = (std::size_t{1} << 29) + 3;
    Bytes chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7);
    Ref<THash> h = THash_MD4::Class.Create(nullptr);
    MD4_CTX ref;
    MD4_Init(&ref);
    for (std::size_t done = 0; done < total;) {
        std::size_t n = std::min(chunk.size(), total - done);
        h->Update(std::span(chunk).first(n));
        MD4_Update(&ref, chunk.data(), n);
        done += n;
    }
    h->Finish();
    Bytes expected(16);
    MD4_Final(expected.data(), &ref);
    EXPECT_EQ(Bytes(h->DigestBytes().begin(), h->DigestBytes().end()), expected);
}

TEST(Hash, ResetStartsOverAndFinishCanBeContinued) {
    Ref<THash> h = THash_RipeMD128::Class.Create(nullptr);
    h->Update(bytes_of("garbage"));
    h->Reset();
    h->Update(bytes_of("abc"));
    h->Finish();
    EXPECT_EQ(to_hex(Bytes(h->DigestBytes().begin(), h->DigestBytes().end())), "c14a12199c66e4ba84636b0f69144c77");
    // Feeding after Finish continues from the finished state instead of failing.
    h->Update(bytes_of("d"));
    h->Finish();
    EXPECT_NE(to_hex(Bytes(h->DigestBytes().begin(), h->DigestBytes().end())), "c14a12199c66e4ba84636b0f69144c77");
}

// The coding actions of a hash: digest leaves the buffer alone; encode/decode is a key stream
// from the fed-back digest (the same operation both ways); scramble overwrites with digests.
TEST(Hash, CodingActions) {
    Bytes data = bytes_of("The quick brown fox jumps over the lazy dog, twice over.");
    Ref<THash> h = THash_RipeMD256::Class.Create(nullptr);

    Bytes copy = data;
    h->ProcessBuffer(copy, caDigest);
    EXPECT_EQ(copy, data);
    EXPECT_EQ(Bytes(h->DigestBytes().begin(), h->DigestBytes().end()), cryptopp_digest(HashAlgorithm::RipeMD256, data));

    // Key stream fixture: before each piece of 32 bytes the current digest (of the fresh state,
    // which is the start words) is fed back and the message finished.
    Ref<THash> ref = THash_RipeMD256::Class.Create(nullptr);
    ref->Reset();
    Bytes expected = data;
    for (std::size_t at = 0; at < expected.size(); at += 32) {
        Bytes d(ref->DigestBytes().begin(), ref->DigestBytes().end());
        ref->Update(d);
        ref->Finish();
        for (std::size_t i = at; i < std::min(at + 32, expected.size()); ++i) expected[i] ^= ref->Digest()[i - at];
    }
    Bytes coded = data;
    h->ProcessBuffer(coded, caEncode);
    EXPECT_EQ(coded, expected);
    h->ProcessBuffer(coded, caDecode);
    EXPECT_EQ(coded, data);

    Bytes scrambled = data;
    h->ProcessBuffer(scrambled, caScramble);
    Ref<THash> one = THash_RipeMD256::Class.Create(nullptr);
    one->Update(std::span(data).first(32));
    one->Finish();
    EXPECT_TRUE(std::equal(scrambled.begin(), scrambled.begin() + 32, one->Digest()));
}
