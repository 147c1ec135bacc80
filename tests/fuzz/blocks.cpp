// Fuzz target: one block of the family's block layout as the reader meets it. The first bytes
// choose the compression algorithm, the cipher and hash pair (or none) and the expected size; the
// rest is the block, decrypted with the pair and then decompressed. Every pair must also restore
// what it encrypted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archiver/blockcoding.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int algorithm = data[0] % 4;  // 3: an unknown algorithm, refused
    const int pair = data[1] % 10;      // 8: no encryption, 9: an unknown pair
    // Up to 1 MiB expected, as a damaged header may claim anything.
    std::size_t expected = (std::size_t{data[2]} | std::size_t{data[3]} << 8) << (data[0] >> 4 & 4);
    std::vector<std::uint8_t> block(data + 4, data + size);
    const std::vector<std::uint8_t> original = block;
    if (pair == 9) {
        // An unknown pair decrypts nothing: passing the block on as decrypted would be wrong.
        if (archiver::DecryptBlock(12, block, "secret") || block != original)
            fuzz::finding("an unknown cipher pair was accepted or changed the block");
    } else if (pair != 8) {
        if (!archiver::DecryptBlock(pair, block, "secret")) fuzz::finding("DecryptBlock failed");
        std::vector<std::uint8_t> round = original;
        if (!archiver::EncryptBlock(pair, round, "secret") || !archiver::DecryptBlock(pair, round, "secret"))
            fuzz::finding("EncryptBlock or DecryptBlock failed");
        if (round != original) fuzz::finding("decrypting an encrypted block does not restore it");
    }
    std::vector<std::uint8_t> out;
    const bool ok = archiver::DecompressBlock(algorithm, block, expected, out);
    if (ok && (expected == 0 || out.size() < expected)) fuzz::finding("a decoded block is smaller than its size");
    if (ok && algorithm == 3) fuzz::finding("an unknown algorithm decoded");
    if (block.empty() && ok) fuzz::finding("an empty block decoded");
    return 0;
}
