#include "archiver/blockcoding.h"

#include <exception>

#include "archiver/compression.h"
#include "archiver/ppmd.h"
#include "cipher/cipher.h"

namespace archiver {

namespace {

using quillamo::cipher::CipherAlgorithm;
using quillamo::cipher::HashAlgorithm;

struct CipherPair {
    CipherAlgorithm cipher;
    HashAlgorithm hash;
};

constexpr CipherPair kPairs[] = {
    {CipherAlgorithm::Rijndael, HashAlgorithm::RipeMD128},       // 0
    {CipherAlgorithm::Rijndael, HashAlgorithm::RipeMD256},       // 1
    {CipherAlgorithm::DES, HashAlgorithm::RipeMD128},            // 2
    {CipherAlgorithm::TripleDESLanes, HashAlgorithm::RipeMD128}, // 3
    {CipherAlgorithm::Blowfish, HashAlgorithm::RipeMD256},       // 4
    {CipherAlgorithm::Twofish, HashAlgorithm::RipeMD128},        // 5
    {CipherAlgorithm::Twofish, HashAlgorithm::RipeMD256},        // 6
    {CipherAlgorithm::Square, HashAlgorithm::RipeMD128},         // 7
};

// One cipher per call: keyed from the password through the pair's hash, with the cipher's own
// vector, in its default chaining mode. An unknown pair changes nothing and fails: leaving the
// buffer as it is would pass it on as if it had been decrypted.
bool CodeBlock(int pair, std::span<std::uint8_t> buffer, std::string_view password, bool encrypt) {
    if (pair < 0 || pair >= static_cast<int>(std::size(kPairs))) return false;
    try {
        const CipherPair& p = kPairs[pair];
        auto c = quillamo::cipher::TCipher::Create(quillamo::cipher::CipherClassOf(p.cipher), password);
        c->SelectHashClass(quillamo::cipher::HashClassOf(p.hash));
        c->InitKey(password, c->InitVector().data());
        if (encrypt)
            c->EncipherBuffer(buffer);
        else
            c->DecipherBuffer(buffer);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool EncryptBlock(int pair, std::span<std::uint8_t> buffer, std::string_view password) {
    return CodeBlock(pair, buffer, password, true);
}

bool DecryptBlock(int pair, std::span<std::uint8_t> buffer, std::string_view password) {
    return CodeBlock(pair, buffer, password, false);
}

bool DecompressBlock(int algorithm, std::span<const std::uint8_t> input, std::size_t& out_size,
                     std::vector<std::uint8_t>& out) {
    out.clear();
    if (input.empty()) {
        out_size = 0;
        return false;
    }
    try {
        switch (algorithm) {
            case 0: out = InflateBuffer(input, out_size); break;
            case 1: out = BZDecompressBuffer(input, out_size); break;
            // The output grows as the block decodes, never beyond the expected size.
            case 2: PPMdDecodeBlock(input, out_size, out); break;
            default: break;
        }
    } catch (const std::exception&) {
        out.clear();
    }
    out_size = out.size();
    return out_size > 0;
}

}  // namespace archiver
