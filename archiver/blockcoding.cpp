#include "archiver/blockcoding.h"

#include <exception>

#include "archiver/compression.h"

namespace archiver {

// The cipher pairs have no implementation in this build: every encrypting or decrypting call fails
// (a pair number above 7 selects nothing and leaves the buffer as it is).
bool EncryptBlock(int pair, std::span<std::uint8_t>, std::string_view) { return pair > 7; }
bool DecryptBlock(int pair, std::span<std::uint8_t>, std::string_view) { return pair > 7; }

bool DecompressBlock(int algorithm, std::span<const std::uint8_t> input, std::size_t& out_size,
                     std::vector<std::uint8_t>& out) {
    out.clear();
    if (input.empty()) return false;
    try {
        switch (algorithm) {
            case 0: out = InflateBuffer(input, out_size); break;
            case 1: out = BZDecompressBuffer(input, out_size); break;
            default: return false;  // PPMd has no decoder in this build
        }
    } catch (const std::exception&) {
        out.clear();
    }
    out_size = out.size();
    return out_size > 0;
}

}  // namespace archiver
