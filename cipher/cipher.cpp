/*
 * Maps the public algorithm enumerations to the static class descriptions that CreateCipher,
 * SelectHashClass and the other class-based calls take. A value outside the listed enumerators
 * falls out of the switch and yields nullptr.
 */
#include "cipher/cipher.h"

namespace quillamo::cipher {

TCipherClass CipherClassOf(CipherAlgorithm algorithm) {
    switch (algorithm) {
        case CipherAlgorithm::Rijndael: return &TCipher_Rijndael::Class;
        case CipherAlgorithm::Blowfish: return &TCipher_Blowfish::Class;
        case CipherAlgorithm::DES: return &TCipher_1DES::Class;
        case CipherAlgorithm::TripleDES: return &TCipher_3DES::Class;
        case CipherAlgorithm::TripleDESLanes: return &TCipher_3TDES::Class;
        case CipherAlgorithm::Twofish: return &TCipher_Twofish::Class;
        case CipherAlgorithm::Square: return &TCipher_Square::Class;
    }
    // Reached only for a value that is none of the enumerators.
    return nullptr;
}

THashClass HashClassOf(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::MD4: return &THash_MD4::Class;
        case HashAlgorithm::RipeMD128: return &THash_RipeMD128::Class;
        case HashAlgorithm::RipeMD256: return &THash_RipeMD256::Class;
    }
    return nullptr;
}

}  // namespace quillamo::cipher
