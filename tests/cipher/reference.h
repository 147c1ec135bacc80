// Helpers of the cipher tests: hex conversion, deterministic random data, and block primitives
// of the reference libraries (OpenSSL, Crypto++) to compose fixtures over.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/cipher.h"

namespace cipher_test {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text);
std::string to_hex(const std::uint8_t* data, std::size_t n);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
Bytes bytes_of(std::string_view text);

// Deterministic data for differential runs.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    Bytes bytes(std::size_t n);
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }

private:
    std::mt19937 engine_;
};

// A cipher of the class keyed with raw bytes and the given vector (null: the library's default).
quillamo::cipher::Ref<quillamo::cipher::TCipher> keyed(quillamo::cipher::TCipherClass cls, const Bytes& key,
                                                        const std::uint8_t* iv = nullptr);

// One-block encryption with OpenSSL's AES (software or hardware: the result is the same).
using BlockFn = std::function<void(std::uint8_t*)>;
BlockFn openssl_aes_encrypt(const Bytes& key);

// Digests of the reference libraries.
Bytes cryptopp_digest(quillamo::cipher::HashAlgorithm algorithm, const Bytes& data);
// The library's digest of data fed at once.
Bytes our_digest(quillamo::cipher::HashAlgorithm algorithm, const Bytes& data);

}  // namespace cipher_test
