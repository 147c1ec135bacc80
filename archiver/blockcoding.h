// Block coding of the family's block layout and of encrypted names: strong encryption by a cipher
// and hash pair, and decompression of one block by its algorithm number. All three report failure
// by false and never raise.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace archiver {

bool EncryptBlock(int pair, std::span<std::uint8_t> buffer, std::string_view password);
bool DecryptBlock(int pair, std::span<std::uint8_t> buffer, std::string_view password);
// algorithm 0 zlib stream, 1 bzip2 stream, 2 PPMd; out_size is the expected size on entry.
bool DecompressBlock(int algorithm, std::span<const std::uint8_t> input, std::size_t& out_size,
                     std::vector<std::uint8_t>& out);

}  // namespace archiver
