/*
 * Supplies helpers for the cipher tests: hex parsing and printing, seeded random bytes, a cipher
 * created and initialized in one call, a one-block AES encryptor built on OpenSSL, and digests
 * computed both by Crypto++ and by the library's own hash classes. Tests compare the two digest
 * paths on the same input.
 */
#include "reference.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md4.h>
#include <cryptopp/ripemd.h>
#include <openssl/aes.h>

#include <memory>
#include <stdexcept>

using namespace quillamo::cipher;

namespace cipher_test {

Bytes hex(std::string_view text) {
    Bytes out;
    // Holds the high nibble until its partner arrives; -1 means none is waiting. An odd trailing
    // digit is dropped, so "abc" gives only 0xAB.
    int pending = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        // Any non-hex character, including blanks and separators, is skipped rather than rejected.
        if (v < 0) continue;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending << 4 | v));
            pending = -1;
        }
    }
    return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t n) {
    // Lowercase output, so a 0xAB byte prints as "ab".
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Random::bytes(std::size_t n) {
    Bytes b(n);
    // Each 32-bit engine output is cut to its low byte.
    for (auto& x : b) x = static_cast<std::uint8_t>(engine_());
    return b;
}

Ref<TCipher> keyed(TCipherClass cls, const Bytes& key, const std::uint8_t* iv) {
    Ref<TCipher> c = TCipher::Create(cls);
    c->Init(key, iv);
    return c;
}

BlockFn openssl_aes_encrypt(const Bytes& key) {
    // The shared_ptr keeps the key schedule alive for every copy of the returned function. A key
    // length OpenSSL rejects throws.
    auto k = std::make_shared<AES_KEY>();
    if (AES_set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), k.get()) != 0)
        throw std::runtime_error("AES key");
    // Encrypts the 16-byte block in place.
    return [k](std::uint8_t* block) { AES_encrypt(block, block, k.get()); };
}

Bytes cryptopp_digest(HashAlgorithm algorithm, const Bytes& data) {
    // Takes the hash as a temporary, so each case builds a fresh object sized by its DigestSize.
    auto run = [&](CryptoPP::HashTransformation&& h) {
        Bytes out(h.DigestSize());
        h.CalculateDigest(out.data(), data.data(), data.size());
        return out;
    };
    switch (algorithm) {
        case HashAlgorithm::MD4: return run(CryptoPP::Weak::MD4());
        case HashAlgorithm::RipeMD128: return run(CryptoPP::RIPEMD128());
        case HashAlgorithm::RipeMD256: return run(CryptoPP::RIPEMD256());
    }
    // An enum value outside the switch gives an empty digest.
    return {};
}

Bytes our_digest(HashAlgorithm algorithm, const Bytes& data) {
    // Whole input goes in a single Update before Finish.
    Ref<THash> h = HashClassOf(algorithm)->Create(nullptr);
    h->Update(data);
    h->Finish();
    auto d = h->DigestBytes();
    return Bytes(d.begin(), d.end());
}

}  // namespace cipher_test
