// The cipher and hash library as its users see it.
//
// Typical use (encrypt or decrypt a buffer in place with a password):
//
//     using namespace quillamo::cipher;
//     Ref<TCipher> c = CreateCipher(CipherAlgorithm::Rijndael, password);
//     c->SelectHashClass(HashClassOf(HashAlgorithm::RipeMD128));
//     c->InitKey(password, c->InitVector().data());  // vector: BlockLength bytes 0xFF
//     c->DecipherBuffer(buffer);                       // std::span<std::uint8_t>
//
// Failures are exceptions: ECipherException (with Code), EProtection, EStringFormat.
#pragma once

#include "cipher/block_ciphers.h"
#include "cipher/cipher_base.h"
#include "cipher/hash.h"
#include "cipher/protection.h"
#include "cipher/stream.h"
#include "cipher/string_format.h"

namespace quillamo::cipher {

enum class CipherAlgorithm { Rijndael, Blowfish, DES, TripleDES, TripleDESLanes, Twofish, Square };
enum class HashAlgorithm { MD4, RipeMD128, RipeMD256 };

TCipherClass CipherClassOf(CipherAlgorithm algorithm);
THashClass HashClassOf(HashAlgorithm algorithm);

// A cipher of the class; with a password it is keyed at once through the default hash.
inline Ref<TCipher> CreateCipher(CipherAlgorithm algorithm, std::string_view password = {}) {
    return TCipher::Create(CipherClassOf(algorithm), password);
}

}  // namespace quillamo::cipher
