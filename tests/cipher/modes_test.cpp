// The chaining modes of TCipher over a test cipher (Rijndael with a 16-byte key, i.e. AES-128):
// the modes with a standard form against OpenSSL and Crypto++, the library's own modes against
// fixtures composed over OpenSSL's AES block function; InitKey, vectors and errors.
#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cryptopp/aes.h>
#include <cryptopp/cbcmac.h>
#include <cryptopp/ripemd.h>

#include "reference.h"

using namespace quillamo::cipher;
using namespace cipher_test;

namespace {

constexpr std::size_t N = 16;

struct KeyIv {
    Bytes key, iv;
};

KeyIv random_setup(Random& rnd) { return {rnd.bytes(16), rnd.bytes(16)}; }

Ref<TCipher> aes(const KeyIv& s, std::uint8_t mode) {
    Ref<TCipher> c = keyed(&TCipher_Rijndael::Class, s.key, s.iv.data());
    c->SetChainingMode(mode);
    return c;
}

Bytes evp(const EVP_CIPHER* type, const KeyIv& s, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, type, nullptr, s.key.data(), s.iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Encrypts (or decrypts) in two calls split at a block boundary, carrying the chain across.
Bytes code_in_two(TCipher& c, Bytes data, bool encrypt, std::size_t split) {
    auto first = std::span(data).first(split), rest = std::span(data).subspan(split);
    if (encrypt) {
        c.EncipherBuffer(first);
        c.EncipherBuffer(rest);
    } else {
        c.DecipherBuffer(first);
        c.DecipherBuffer(rest);
    }
    return data;
}

Bytes xor_of(const Bytes& a, const Bytes& b) {
    Bytes r(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] ^ b[i];
    return r;
}

// Mode 0 composed over an independent block function: C := E(P xor F), F := C xor F; a final
// part is XORed with E(F) and F := F xor E(F).
Bytes mode0_fixture(const BlockFn& E, Bytes F, const Bytes& in, Bytes* feedback = nullptr) {
    Bytes out;
    std::size_t whole = in.size() - in.size() % N;
    for (std::size_t i = 0; i < whole; i += N) {
        Bytes c = xor_of(Bytes(in.begin() + i, in.begin() + i + N), F);
        E(c.data());
        out.insert(out.end(), c.begin(), c.end());
        F = xor_of(c, F);
    }
    if (whole < in.size()) {
        Bytes w = F;
        E(w.data());
        for (std::size_t i = whole; i < in.size(); ++i) out.push_back(in[i] ^ w[i - whole]);
        F = xor_of(F, w);
    }
    if (feedback) *feedback = F;
    return out;
}

}  // namespace

TEST(Modes, BlockChainAgreesWithOpenSslCbc) {
    Random rnd(21);
    for (int i = 0; i < 30; ++i) {
        KeyIv s = random_setup(rnd);
        std::size_t blocks = 1 + rnd.below(20);
        Bytes plain = rnd.bytes(blocks * N);
        Bytes expected = evp(EVP_aes_128_cbc(), s, plain, true);
        auto enc = aes(s, chBlockChain);
        ASSERT_EQ(code_in_two(*enc, plain, true, N * rnd.below(blocks + 1)), expected);
        auto dec = aes(s, chBlockChain);
        ASSERT_EQ(code_in_two(*dec, expected, false, N * rnd.below(blocks + 1)), plain);
        // The feedback block holds the last cipher block, as in CBC.
        ASSERT_TRUE(std::equal(expected.end() - N, expected.end(), enc->FeedbackBlock().begin()));
    }
}

TEST(Modes, ByteFeedbackAgreesWithOpenSslCfb8) {
    Random rnd(22);
    for (int i = 0; i < 30; ++i) {
        KeyIv s = random_setup(rnd);
        Bytes plain = rnd.bytes(rnd.below(200));
        Bytes expected = evp(EVP_aes_128_cfb8(), s, plain, true);
        std::size_t split = rnd.below(plain.size() + 1);  // any split: the mode works per byte
        ASSERT_EQ(code_in_two(*aes(s, chByteFeedback), plain, true, split), expected);
        ASSERT_EQ(code_in_two(*aes(s, chByteFeedback), expected, false, split), plain);
    }
}

TEST(Modes, ByteOutputFeedbackAgreesWithOfb8OverOpenSslAes) {
    Random rnd(23);
    for (int i = 0; i < 20; ++i) {
        KeyIv s = random_setup(rnd);
        Bytes plain = rnd.bytes(rnd.below(100));
        BlockFn E = openssl_aes_encrypt(s.key);
        Bytes F = s.iv, expected;
        for (auto p : plain) {
            Bytes w = F;
            E(w.data());
            expected.push_back(p ^ w[0]);
            F.erase(F.begin());
            F.push_back(w[0]);
        }
        ASSERT_EQ(code_in_two(*aes(s, chByteOutputFeedback), plain, true, plain.size() / 2), expected);
        ASSERT_EQ(code_in_two(*aes(s, chByteOutputFeedback), expected, false, plain.size() / 3), plain);
    }
}

// Codebook: whole blocks as ECB; a final short part takes mode 0's tail rule in both directions,
// so it decrypts (it used to encipher stale bytes both ways).
TEST(Modes, CodebookAgreesWithOpenSslEcbAndDecryptsItsTail) {
    Random rnd(24);
    for (int i = 0; i < 30; ++i) {
        KeyIv s = random_setup(rnd);
        std::size_t blocks = rnd.below(10);
        std::size_t tail = i % 2 ? 1 + rnd.below(N - 1) : 0;
        Bytes plain = rnd.bytes(blocks * N + tail);
        Bytes head(plain.begin(), plain.begin() + static_cast<long>(blocks * N));
        Bytes out = plain;
        aes(s, chCodebook)->EncipherBuffer(out);
        ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(head.size())), evp(EVP_aes_128_ecb(), s, head, true));
        if (tail) {
            Bytes w = s.iv;
            openssl_aes_encrypt(s.key)(w.data());
            for (std::size_t k = 0; k < tail; ++k) ASSERT_EQ(out[blocks * N + k], plain[blocks * N + k] ^ w[k]);
        }
        aes(s, chCodebook)->DecipherBuffer(out);
        ASSERT_EQ(out, plain);
    }
}

// The block-chaining checksum is CBC-MAC; a final short part is zero-padded into one more block
// (it used to be ignored). Crypto++'s CBC_MAC pads the same way, with a zero vector.
TEST(Modes, BlockChainMacAgreesWithCryptoppCbcMac) {
    Random rnd(25);
    for (int i = 0; i < 30; ++i) {
        KeyIv s{rnd.bytes(16), Bytes(16, 0)};
        Bytes data = rnd.bytes(1 + rnd.below(100));
        CryptoPP::CBC_MAC<CryptoPP::AES> mac(s.key.data(), s.key.size());
        mac.Update(data.data(), data.size());
        Bytes expected(N);
        mac.Final(expected.data());
        Bytes dst(data.size(), 0x5A);
        auto c = aes(s, chBlockChainMac);
        c->EncipherBuffer(data, dst);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), c->FeedbackBlock().begin())) << data.size();
        ASSERT_EQ(dst, Bytes(data.size(), 0x5A));  // checksum modes never write
        auto d = aes(s, chBlockChainMac);
        d->DecipherBuffer(data, dst);  // the same in both directions
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), d->FeedbackBlock().begin()));
    }
    // Two messages that differ only in the final short part have different checksums.
    KeyIv s{rnd.bytes(16), Bytes(16, 0)};
    Bytes a = rnd.bytes(20), b = a;
    b[19] ^= 1;
    auto ca = aes(s, chBlockChainMac), cb = aes(s, chBlockChainMac);
    ca->EncipherBuffer(a, a);
    cb->EncipherBuffer(b, b);
    EXPECT_FALSE(std::equal(ca->FeedbackBlock().begin(), ca->FeedbackBlock().end(), cb->FeedbackBlock().begin()));
}

TEST(Modes, XorFeedbackMatchesFixtureAndCarriesAcrossCalls) {
    Random rnd(26);
    for (int i = 0; i < 30; ++i) {
        KeyIv s = random_setup(rnd);
        std::size_t blocks = rnd.below(8);
        Bytes plain = rnd.bytes(blocks * N + rnd.below(N));
        Bytes F;
        Bytes expected = mode0_fixture(openssl_aes_encrypt(s.key), s.iv, plain, &F);
        auto enc = aes(s, chXorFeedback);
        ASSERT_EQ(code_in_two(*enc, plain, true, N * rnd.below(blocks + 1)), expected);
        ASSERT_EQ(Bytes(enc->FeedbackBlock().begin(), enc->FeedbackBlock().end()), F);
        ASSERT_EQ(code_in_two(*aes(s, chXorFeedback), expected, false, N * rnd.below(blocks + 1)), plain);
    }
}

// A call that ends in a short part moves the chain on in both directions alike, so a message coded
// in pieces of any length deciphers in the same pieces.
TEST(Modes, ShortFinalPartCarriesTheChainInBothDirections) {
    Random rnd(31);
    for (std::uint8_t mode : {chXorFeedback, chBlockChain, chCodebook}) {
        SCOPED_TRACE(int(mode));
        KeyIv s = random_setup(rnd);
        const Bytes plain = rnd.bytes(2 * N + 5 + 3 * N + 7);
        const std::size_t split = 2 * N + 5;
        auto enc = aes(s, mode), dec = aes(s, mode);
        Bytes coded = plain;
        enc->EncipherBuffer(std::span(coded).first(split));
        Bytes after_first(enc->FeedbackBlock().begin(), enc->FeedbackBlock().end());
        enc->EncipherBuffer(std::span(coded).subspan(split));

        Bytes back = coded;
        dec->DecipherBuffer(std::span(back).first(split));
        EXPECT_EQ(Bytes(dec->FeedbackBlock().begin(), dec->FeedbackBlock().end()), after_first);
        dec->DecipherBuffer(std::span(back).subspan(split));
        EXPECT_EQ(back, plain);
    }
}

TEST(Modes, ResetFeedbackRestartsFromTheVector) {
    Random rnd(27);
    KeyIv s = random_setup(rnd);
    Bytes plain = rnd.bytes(32);
    auto c = aes(s, chXorFeedback);
    Bytes one = plain;
    c->EncipherBuffer(one);
    c->ResetFeedback();
    EXPECT_EQ(Bytes(c->FeedbackBlock().begin(), c->FeedbackBlock().end()), s.iv);
    // ResetFeedback keeps the abandoned chain in the work block.
    Bytes again = plain;
    c->EncipherBuffer(std::span(again).first(16));
    Bytes chain(c->FeedbackBlock().begin(), c->FeedbackBlock().end());
    c->ResetFeedback();
    EXPECT_EQ(Bytes(c->WorkBlock().begin(), c->WorkBlock().end()), chain);
    again = plain;
    c->EncipherBuffer(again);
    EXPECT_EQ(again, one);
}

TEST(Modes, XorFeedbackMacMatchesFixtureWithPaddedTail) {
    Random rnd(28);
    for (int i = 0; i < 20; ++i) {
        KeyIv s = random_setup(rnd);
        Bytes data = rnd.bytes(1 + rnd.below(70));
        BlockFn E = openssl_aes_encrypt(s.key);
        Bytes F = s.iv, padded = data;
        padded.resize((data.size() + N - 1) / N * N, 0);
        for (std::size_t at = 0; at < padded.size(); at += N) {
            Bytes w = xor_of(Bytes(padded.begin() + at, padded.begin() + at + N), F);
            E(w.data());
            F = xor_of(w, F);
        }
        Bytes dst(data.size(), 0);
        auto c = aes(s, chXorFeedbackMac);
        c->EncipherBuffer(data, dst);
        ASSERT_EQ(Bytes(c->FeedbackBlock().begin(), c->FeedbackBlock().end()), F);
        ASSERT_EQ(dst, Bytes(data.size(), 0));
    }
}

// The byte-feedback checksum leaves the last n bytes of the CFB-8 cipher text in the feedback.
TEST(Modes, ByteFeedbackMacIsTheCfb8Register) {
    Random rnd(29);
    KeyIv s = random_setup(rnd);
    Bytes data = rnd.bytes(45);
    Bytes cfb = evp(EVP_aes_128_cfb8(), s, data, true);
    auto c = aes(s, chByteFeedbackMac);
    Bytes dst(data.size(), 0);
    c->DecipherBuffer(data, dst);
    EXPECT_TRUE(std::equal(cfb.end() - N, cfb.end(), c->FeedbackBlock().begin()));
    EXPECT_EQ(dst, Bytes(data.size(), 0));
}

TEST(Modes, ModeAboveSevenIsRejected) {
    Random rnd(30);
    auto c = aes(random_setup(rnd), chXorFeedback);
    try {
        c->SetChainingMode(8);
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.Code, errInvalidMode);
    }
    EXPECT_EQ(c->ChainingMode(), chXorFeedback);
}

TEST(Modes, NotInitializedRaisesCode3AndTouchesNothing) {
    Ref<TCipher> c = TCipher::Create(&TCipher_Twofish::Class, "");
    Bytes data(20, 7);
    try {
        c->EncipherBuffer(data);
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.Code, errNotInitialized);
        EXPECT_STREQ(e.what(), "TCipher_Twofish is not initialized call Init() or InitKey() before.");
    }
    EXPECT_THROW(c->DecipherBuffer(data), ECipherException);
    EXPECT_THROW(c->StartAction(caEncode), ECipherException);
    // A single block is refused alike: without a key it would be coded over an empty schedule.
    EXPECT_THROW(c->EncipherBlock(data.data()), ECipherException);
    EXPECT_THROW(c->DecipherBlock(data.data()), ECipherException);
    c->Init(Bytes(16, 1), nullptr);
    c->Wipe();
    EXPECT_THROW(c->EncipherBlock(data.data()), ECipherException);
    EXPECT_EQ(data, Bytes(20, 7));
    // An empty buffer after a key: nothing to do, no failure.
    c->Init(Bytes(16, 1), nullptr);
    Bytes empty;
    c->EncipherBuffer(empty);
}

TEST(Modes, VectorIsGivenOrTheEncipheredAllOnesBlock) {
    Random rnd(31);
    Bytes key = rnd.bytes(16);
    Ref<TCipher> own = TCipher::Create(&TCipher_Rijndael::Class);
    own->Init(key, own->InitVector().data());
    EXPECT_EQ(Bytes(own->InitVector().begin(), own->InitVector().end()), Bytes(16, 0xFF));
    Ref<TCipher> none = keyed(&TCipher_Rijndael::Class, key);
    Bytes expected(16, 0xFF);
    openssl_aes_encrypt(key)(expected.data());
    EXPECT_EQ(Bytes(none->InitVector().begin(), none->InitVector().end()), expected);
    EXPECT_EQ(Bytes(none->FeedbackBlock().begin(), none->FeedbackBlock().end()), expected);
}

TEST(Modes, KeysLongerThanTheLimitAreCut) {
    Random rnd(32);
    Bytes key = rnd.bytes(40), block = rnd.bytes(16);
    auto a = keyed(&TCipher_Rijndael::Class, key);
    auto b = keyed(&TCipher_Rijndael::Class, Bytes(key.begin(), key.begin() + 32));
    Bytes x = block, y = block;
    a->EncipherBlock(x.data());
    b->EncipherBlock(y.data());
    EXPECT_EQ(x, y);
}

TEST(Modes, WipeClearsKeyAndBlocks) {
    Random rnd(33);
    auto c = aes(random_setup(rnd), chBlockChain);
    ASSERT_TRUE(c->StateFlag(TCipher::Initialized));
    c->Wipe();
    EXPECT_FALSE(c->StateFlag(TCipher::Initialized));
    EXPECT_EQ(Bytes(c->FeedbackBlock().begin(), c->FeedbackBlock().end()), Bytes(16, 0xFF));
    EXPECT_EQ(Bytes(c->WorkBlock().begin(), c->WorkBlock().end()), Bytes(16, 0x00));
}

// InitKey: the key is the first min(digest, key limit) bytes of the password's digest; the vector
// is then used as given; the digest does not stay in the hash object.
TEST(InitKey, KeyIsThePasswordDigest) {
    const std::string password = "Telesupervisi\xF3n";
    Bytes pw = bytes_of(password);
    Bytes plain = bytes_of("twenty bytes of text");

    struct Case {
        HashAlgorithm hash;
        bool published;
    };
    // Rijndael over RIPEMD-128 (16-byte key) and RIPEMD-256 (32-byte key, published schedule so
    // that OpenSSL's AES-256 can serve as the fixture's block function).
    for (auto c : {Case{HashAlgorithm::RipeMD128, false}, Case{HashAlgorithm::RipeMD256, true}}) {
        auto cipher = Make<TCipher_Rijndael>();
        cipher->UsePublishedSchedule(c.published);
        cipher->SelectHashClass(HashClassOf(c.hash));
        cipher->InitKey(password, cipher->InitVector().data());
        EXPECT_TRUE(cipher->StateFlag(TCipher::KeyFromPassword));
        auto digest = cipher->HashInstance()->DigestBytes();
        EXPECT_TRUE(std::all_of(digest.begin(), digest.end(), [](std::uint8_t b) { return b == 0; }));
        Bytes out = plain;
        cipher->EncipherBuffer(out);
        Bytes key = cryptopp_digest(c.hash, pw);
        EXPECT_EQ(out, mode0_fixture(openssl_aes_encrypt(key), Bytes(16, 0xFF), plain));
    }

    // DES takes the first 8 digest bytes; the fixture over OpenSSL's DES in mode 0.
    auto des = TCipher::Create(&TCipher_1DES::Class, password);
    des->SelectHashClass(&THash_RipeMD128::Class);
    des->InitKey(password, des->InitVector().data());
    Bytes key = cryptopp_digest(HashAlgorithm::RipeMD128, pw);
    DES_key_schedule ks;
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data()), &ks);
    Bytes F(8, 0xFF), expected;
    for (std::size_t at = 0; at + 8 <= plain.size(); at += 8) {
        Bytes c(8);
        for (int i = 0; i < 8; ++i) c[i] = plain[at + i] ^ F[i];
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(c.data()), reinterpret_cast<DES_cblock*>(c.data()), &ks, DES_ENCRYPT);
        expected.insert(expected.end(), c.begin(), c.end());
        for (int i = 0; i < 8; ++i) F[i] ^= c[i];
    }
    Bytes w = F;
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(w.data()), reinterpret_cast<DES_cblock*>(w.data()), &ks, DES_ENCRYPT);
    for (std::size_t i = 16; i < 20; ++i) expected.push_back(plain[i] ^ w[i - 16]);
    Bytes out = plain;
    des->EncipherBuffer(out);
    EXPECT_EQ(out, expected);
}

// The key is the digest cut to the class's limit: an empty password keys with the digest of
// nothing; Blowfish (limit 56) through the default RIPEMD-256 gets the 32-byte digest.
TEST(InitKey, KeyLengthIsTheDigestLengthWithinTheLimit) {
    struct Case {
        TCipherClass cls;
        THashClass hash;  // null: the default
        HashAlgorithm reference;
        const char* password;
    };
    for (auto c : {Case{&TCipher_Square::Class, &THash_RipeMD128::Class, HashAlgorithm::RipeMD128, ""},
                   Case{&TCipher_Blowfish::Class, nullptr, HashAlgorithm::RipeMD256, "pw"},
                   Case{&TCipher_3DES::Class, &THash_MD4::Class, HashAlgorithm::MD4, "pw"}}) {
        auto a = TCipher::Create(c.cls);
        a->SelectHashClass(c.hash);
        a->InitKey(c.password, a->InitVector().data());
        auto b = keyed(c.cls, cryptopp_digest(c.reference, bytes_of(c.password)));
        Bytes x(static_cast<std::size_t>(c.cls->BlockLength), 3), y = x;
        a->EncipherBlock(x.data());
        b->EncipherBlock(y.data());
        EXPECT_EQ(x, y) << c.cls->ClassName;
    }
}

// The archiver's pattern for its eight cipher and hash pairs: encrypt in place, then decrypt with
// a fresh cipher set up the same way, for lengths that are not whole blocks.
TEST(InitKey, ArchiverPatternRoundTripsForEveryPair) {
    const std::pair<TCipherClass, THashClass> pairs[] = {
        {&TCipher_Rijndael::Class, &THash_RipeMD128::Class}, {&TCipher_Rijndael::Class, &THash_RipeMD256::Class},
        {&TCipher_1DES::Class, &THash_RipeMD128::Class},     {&TCipher_3TDES::Class, &THash_RipeMD128::Class},
        {&TCipher_Blowfish::Class, &THash_RipeMD256::Class}, {&TCipher_Twofish::Class, &THash_RipeMD128::Class},
        {&TCipher_Twofish::Class, &THash_RipeMD256::Class},  {&TCipher_Square::Class, &THash_RipeMD128::Class},
    };
    Random rnd(34);
    for (const auto& pair : pairs)
        for (std::size_t n : {1, 7, 16, 20, 33, 100}) {
            const TCipherClass cls = pair.first;  // named copies: clang 14 captures no structured bindings
            const THashClass hash = pair.second;
            Bytes data = rnd.bytes(n), buffer = data;
            auto run = [&](bool encrypt) {
                Ref<TCipher> c = TCipher::Create(cls, "secreto");
                c->SelectHashClass(hash);
                c->InitKey("secreto", c->InitVector().data());
                if (encrypt)
                    c->EncipherBuffer(buffer);
                else
                    c->DecipherBuffer(buffer);
            };
            run(true);
            ASSERT_NE(buffer, data) << cls->ClassName << " " << n;
            run(false);
            ASSERT_EQ(buffer, data) << cls->ClassName << " " << n;
        }
}

TEST(Registry, RijndaelIsRegisteredAndEntriesAreReplaced) {
    auto list = CipherClassList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].Text, "Rijndael=");
    EXPECT_EQ(list[0].Class, &TCipher_Rijndael::Class);
    std::size_t before = list.size();
    EXPECT_TRUE(AddCipherClass(&TCipher_Rijndael::Class, "", ""));
    EXPECT_EQ(CipherClassList().size(), before);
    EXPECT_FALSE(AddCipherClass(nullptr, "x", "y"));
    EXPECT_TRUE(AddCipherClass(&TCipher_Twofish::Class, "  ", "Twofish by Schneier"));
    list = CipherClassList();
    EXPECT_EQ(list.back().Text, "Twofish=Twofish by Schneier");
    EXPECT_TRUE(AddCipherClass(&TCipher_Twofish::Class, " TF ", ""));
    EXPECT_EQ(CipherClassList().back().Text, "TF=");
    EXPECT_EQ(CipherClassList().size(), before + 1);
}
