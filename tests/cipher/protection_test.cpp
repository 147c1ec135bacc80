// Protection objects: counted references and chains, the coding of buffers, streams, files and
// texts, and the small shared tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "reference.h"

using namespace quillamo::cipher;
using namespace cipher_test;
namespace fs = std::filesystem;

namespace {

// A protection that counts the live instances.
class Probe final : public TProtection {
public:
    explicit Probe(Ref<TProtection> chain = nullptr) : TProtection(std::move(chain)) { ++alive; }
    static inline int alive = 0;

protected:
    ~Probe() override { --alive; }
};

Ref<TCipher> cipher_with_key(TCipherClass cls, std::uint8_t fill) {
    return keyed(cls, Bytes(static_cast<std::size_t>(cls->KeyLength), fill));
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "cipher_test_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name, const Bytes& content) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), static_cast<long>(content.size()));
        return p;
    }
    static Bytes read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

// Every holder, the owner included, holds one counted reference; an object is freed once, when
// the last one goes, whatever the order.
TEST(Protection, ObjectsLiveAsLongAsTheirLastHolder) {
    {
        Ref<TProtection> tail = Make<Probe>();
        Ref<TProtection> head = Make<Probe>(tail);
        EXPECT_EQ(Probe::alive, 2);
        EXPECT_EQ(tail->ReferenceCount(), 2);
        tail.reset();  // the owner lets go first: the chain keeps it
        EXPECT_EQ(Probe::alive, 2);
        EXPECT_EQ(head->ChainedProtection()->ReferenceCount(), 1);
        head->SetChainedProtection(nullptr);
        EXPECT_EQ(Probe::alive, 1);
    }
    EXPECT_EQ(Probe::alive, 0);

    // A cipher's hash instance outlives the cipher while someone else holds it.
    Ref<THash> hash;
    {
        Ref<TCipher> c = TCipher::Create(&TCipher_Square::Class, "pw");
        hash = c->HashInstance();
        EXPECT_EQ(hash->ReferenceCount(), 2);
        c->SelectHashClass(&THash_RipeMD128::Class);  // drops the cipher's reference
        EXPECT_EQ(hash->ReferenceCount(), 1);
    }
    hash->Reset();
    EXPECT_EQ(hash->ReferenceCount(), 1);
}

TEST(Protection, CircularChainIsRefusedAndChangesNothing) {
    Ref<TProtection> a = Make<Probe>();
    Ref<TProtection> b = Make<Probe>(a);
    EXPECT_THROW(a->SetChainedProtection(b), EProtection);
    EXPECT_FALSE(a->ChainedProtection());
    EXPECT_THROW(a->SetChainedProtection(a), EProtection);
    EXPECT_EQ(b->ChainedProtection(), a);
    b->SetChainedProtection(a);  // the same value again: nothing happens
    EXPECT_EQ(a->ReferenceCount(), 2);
}

// In a chain, encoding runs the chained object first and decoding last, so that a chain decodes
// what it encoded.
TEST(Protection, ChainOrderAndEnabledActions) {
    Ref<TCipher> inner = cipher_with_key(&TCipher_Blowfish::Class, 1);
    Ref<TCipher> outer = TCipher::Create(&TCipher_Twofish::Class, "", inner);
    outer->Init(Bytes(32, 2), nullptr);
    Bytes data = bytes_of("chained protection objects, 41 bytes long");
    Bytes coded = data;
    outer->ProcessBuffer(coded, caEncode);

    Bytes expected = data;
    cipher_with_key(&TCipher_Blowfish::Class, 1)->EncipherBuffer(expected);
    auto tf = keyed(&TCipher_Twofish::Class, Bytes(32, 2));
    tf->EncipherBuffer(expected);
    EXPECT_EQ(coded, expected);

    outer->ProcessBuffer(coded, caDecode);
    EXPECT_EQ(coded, data);

    outer->EnabledActions = 0x1F & ~(1u << caEncode);
    inner->EnabledActions = 0x1F & ~(1u << caEncode);
    Bytes untouched = data;
    outer->ProcessBuffer(untouched, caEncode);
    EXPECT_EQ(untouched, data);
    Bytes beyond = data;
    outer->ProcessBuffer(beyond, 9);  // action numbers above 7 are never enabled
    EXPECT_EQ(beyond, data);
}

TEST(Protection, DigestActionOnAHashLeavesTheBufferAlone) {
    Bytes data = bytes_of("read only");
    Ref<THash> h = THash_RipeMD128::Class.Create(nullptr);
    EXPECT_EQ(h->ProcessBuffer(data, caDigest), data.size());
    EXPECT_EQ(data, bytes_of("read only"));
    EXPECT_EQ(Bytes(h->DigestBytes().begin(), h->DigestBytes().end()), cryptopp_digest(HashAlgorithm::RipeMD128, data));
}

TEST(Protection, StreamsCodeInPlaceWithProgress) {
    Random rnd(41);
    Bytes data = rnd.bytes(10000);
    TMemoryStream stream(data);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    ProgressHandler() = [&](TProtection&, std::int64_t cur, std::int64_t max) { calls.emplace_back(cur, max); };
    Ref<TCipher> c = cipher_with_key(&TCipher_Rijndael::Class, 9);
    c->ProcessStream(&stream, nullptr, caEncode);
    ProgressHandler() = nullptr;
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls.front(), std::make_pair(std::int64_t{0}, std::int64_t{10000}));
    EXPECT_EQ(calls[3], std::make_pair(std::int64_t{10000}, std::int64_t{10000}));
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    // The same as one buffer: the chain carries over between the 4096-byte chunks.
    Bytes expected = data;
    cipher_with_key(&TCipher_Rijndael::Class, 9)->EncipherBuffer(expected);
    EXPECT_EQ(stream.Bytes(), expected);
    c->ProcessStream(&stream, nullptr, caDecode);
    EXPECT_EQ(stream.Bytes(), data);
}

TEST(Protection, FilesToAnotherFileOrInPlace) {
    TempDir dir;
    Random rnd(42);
    Bytes data = rnd.bytes(5000);
    Bytes expected = data;
    cipher_with_key(&TCipher_3DES::Class, 4)->EncipherBuffer(expected);
    Ref<TCipher> c = cipher_with_key(&TCipher_3DES::Class, 4);

    std::string src = dir.file("source.bin", data);
    std::string dst = dir.file("target.bin", Bytes(9000, 1));  // longer: cut to the coded size
    c->ProcessFile(src, dst, caEncode);
    EXPECT_EQ(TempDir::read(dst), expected);
    EXPECT_EQ(TempDir::read(src), data);

    c->ProcessFile(dst, " ", caDecode);  // blank destination: in place
    EXPECT_EQ(TempDir::read(dst), data);

    // The same file under another name is coded in place, not truncated first.
    c->ProcessFile(src, dir.path() + "/./source.bin", caEncode);
    EXPECT_EQ(TempDir::read(src), expected);

    // Names that differ only in case are two files here.
    std::string upper = dir.file("Data.bin", data);
    std::string lower = dir.file("data.bin", Bytes(3, 0));
    c->ProcessFile(upper, lower, caEncode);
    EXPECT_EQ(TempDir::read(upper), data);
    EXPECT_EQ(TempDir::read(lower), expected);

    Ref<THash> h = THash_RipeMD256::Class.Create(nullptr);
    h->ProcessFile(upper, lower, caDigest);  // digest: nothing is written
    EXPECT_EQ(Bytes(h->DigestBytes().begin(), h->DigestBytes().end()), cryptopp_digest(HashAlgorithm::RipeMD256, data));
    EXPECT_EQ(TempDir::read(lower), expected);

    EXPECT_THROW(c->ProcessFile(dir.path() + "/missing", dst, caEncode), EStreamError);
}

TEST(Protection, TextsThroughFormats) {
    Ref<TCipher> c = cipher_with_key(&TCipher_Twofish::Class, 5);
    std::string text = "Comunicaci\xF3n exitosa";
    std::string coded = c->ProcessText(text, caEncode);  // default format: MIME64
    Bytes raw = bytes_of(text);
    cipher_with_key(&TCipher_Twofish::Class, 5)->EncipherBuffer(raw);
    EXPECT_EQ(coded, RawToFormat(std::string(raw.begin(), raw.end()), 4196));
    EXPECT_EQ(c->ProcessText(coded, caDecode), text);
    std::string hexText = c->ProcessText(text, caEncode, 16);
    EXPECT_EQ(c->ProcessText(hexText, caDecode, 16), text);
    EXPECT_EQ(c->ProcessText("", caEncode), "");
    EXPECT_THROW(c->ProcessText("not hex!", caDecode, 16), EStringFormat);
}

TEST(Protection, ScramblerAndByteOrder) {
    Bytes b = {0xFF, 0x00, 0x41};
    EXPECT_EQ(ScrambleWithSeed(0x12345678u, b), 0xF3391D45u);
    EXPECT_EQ(b, (Bytes{0x43, 0xEB, 0xF3}));
    EXPECT_EQ(SwapWord(0x11223344u), 0x44332211u);
    std::uint32_t w[3] = {0x01020304u, 0x05060708u, 0x090A0B0Cu};
    SwapWords(w, w, 3);
    EXPECT_EQ(w[0], 0x04030201u);
    EXPECT_EQ(w[2], 0x0C0B0A09u);
}

// The wipe action starts each message from a random state, so equal input codes differently.
TEST(Protection, WipeActionIsRandomized) {
    Ref<TCipher> c = cipher_with_key(&TCipher_Rijndael::Class, 6);
    Bytes a(64, 0), b(64, 0);
    c->ProcessBuffer(a, caWipe);
    c->ProcessBuffer(b, caWipe);
    EXPECT_NE(a, Bytes(64, 0));
    EXPECT_NE(a, b);
}
