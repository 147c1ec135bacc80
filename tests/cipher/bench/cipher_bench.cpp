// Throughput of the library's ciphers and hashes beside Crypto++ on the same buffers.
// Not a test: build in Release and run by hand. Crypto++ runs without AES-NI, like our Rijndael.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cpu.h>
#include <cryptopp/des.h>
#include <cryptopp/md4.h>
#include <cryptopp/modes.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "cipher/cipher.h"

using namespace quillamo::cipher;
using Clock = std::chrono::steady_clock;

namespace {

// Every measured call processes this whole buffer of 2^20 = 1,048,576 bytes, so the rate counts
// bytes as rounds times this size.
constexpr std::size_t buffer_size = 1 << 20;

// MB/s of fn over the buffer, best of several runs of at least 0.2 s.
double throughput(const std::function<void()>& fn) {
    double best = 0;
    // Three timed runs are made and the fastest rate is kept, so the row reports the least
    // disturbed run.
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        std::size_t rounds = 0;
        double seconds = 0;
        // A do-while, so fn runs at least once even when one call takes longer than 0.2 s; the
        // clock is read after every call, so a run overshoots by at most one call.
        do {
            fn();
            ++rounds;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.2);
        // Decimal megabytes over a binary-sized buffer: 250 rounds in 0.25 s give 250 * 1,048,576
        // / 0.25 / 1e6 ≈ 1048.6 MB/s.
        best = std::max(best, rounds * buffer_size / seconds / 1e6);
    }
    return best;
}

void row(const char* name, double ours, double theirs) {
    // The last column is ours over theirs, so 2.00 means the library moved twice as many bytes per
    // second as Crypto++.
    std::printf("%-28s %10.1f %10.1f %8.2f\n", name, ours, theirs, ours / theirs);
}

template <class CryptoppCipher>
void cipher_rows(const char* name, TCipherClass cls, std::size_t keyLength, std::vector<std::uint8_t>& buffer) {
    // Key and IV are filled with fixed bytes; the IV takes the class's block length, so CBC starts
    // from one full block of chaining input.
    std::vector<std::uint8_t> key(keyLength, 0x5C), iv(static_cast<std::size_t>(cls->BlockLength), 0x3A);
    Ref<TCipher> ours = TCipher::Create(cls);
    ours->Init(key, iv.data());
    for (auto [mode, label] : {std::pair{chCodebook, "ECB"}, std::pair{chBlockChain, "CBC"}}) {
        ours->SetChainingMode(mode);
        // Both sides encrypt the shared buffer in place, so each round works on the previous
        // round's output and no second buffer is needed.
        double a = throughput([&] { ours->EncipherBuffer(buffer); });
        double b = 0;
        if (mode == chCodebook) {
            // The Crypto++ object is built anew for each mode with the same key bytes, and in CBC
            // with the same IV, so both sides start from equal settings.
            typename CryptoPP::ECB_Mode<CryptoppCipher>::Encryption ref(key.data(), key.size());
            b = throughput([&] { ref.ProcessData(buffer.data(), buffer.data(), buffer.size()); });
        } else {
            typename CryptoPP::CBC_Mode<CryptoppCipher>::Encryption ref(key.data(), key.size(), iv.data());
            b = throughput([&] { ref.ProcessData(buffer.data(), buffer.data(), buffer.size()); });
        }
        char label_text[64];
        std::snprintf(label_text, sizeof label_text, "%s %s", name, label);
        row(label_text, a, b);
    }
}

template <class CryptoppHash>
void hash_row(const char* name, THashClass cls, std::vector<std::uint8_t>& buffer) {
    Ref<THash> ours = cls->Create(nullptr);
    CryptoppHash ref;
    // Only Update is timed on either side and no digest is finished, so the cost of finishing
    // stays out of the row.
    double a = throughput([&] { ours->Update(buffer); });
    double b = throughput([&] { ref.Update(buffer.data(), buffer.size()); });
    row(name, a, b);
}

}  // namespace

int main() {
    CryptoPP::HasAESNI();  // runs the feature detection, then hardware AES is switched off
    CryptoPP::g_hasAESNI = false;
    std::vector<std::uint8_t> buffer(buffer_size);
    // Byte i holds the low 8 bits of i * 31 + 7 (7, 38, 69, ...), so the input varies but is the
    // same on every run.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 31 + 7);

    std::printf("%-28s %10s %10s %8s\n", "MB/s", "quillamo", "Crypto++", "ratio");
    cipher_rows<CryptoPP::AES>("Rijndael-128", &TCipher_Rijndael::Class, 16, buffer);
    cipher_rows<CryptoPP::AES>("Rijndael-256", &TCipher_Rijndael::Class, 32, buffer);
    cipher_rows<CryptoPP::Blowfish>("Blowfish", &TCipher_Blowfish::Class, 16, buffer);
    cipher_rows<CryptoPP::DES>("DES", &TCipher_1DES::Class, 8, buffer);
    cipher_rows<CryptoPP::DES_EDE3>("3DES", &TCipher_3DES::Class, 24, buffer);
    // The three-lane variant has no Crypto++ counterpart, so its row is set against plain 3DES on
    // the same buffer and key length.
    cipher_rows<CryptoPP::DES_EDE3>("3TDES (vs 3DES)", &TCipher_3TDES::Class, 24, buffer);
    cipher_rows<CryptoPP::Twofish>("Twofish", &TCipher_Twofish::Class, 32, buffer);
    cipher_rows<CryptoPP::Square>("Square", &TCipher_Square::Class, 16, buffer);
    hash_row<CryptoPP::Weak::MD4>("MD4", &THash_MD4::Class, buffer);
    hash_row<CryptoPP::RIPEMD128>("RIPEMD-128", &THash_RipeMD128::Class, buffer);
    hash_row<CryptoPP::RIPEMD256>("RIPEMD-256", &THash_RipeMD256::Class, buffer);
    return 0;
}
