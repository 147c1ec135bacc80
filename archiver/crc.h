// CRC-32 of zip (reflected, polynomial 0xEDB88320), computed by zlib.
#pragma once

#include <cstdint>
#include <span>

namespace archiver {

// Running CRC after the bytes, without inversion inside: a whole checksum is
// ~CrcUpdate(0xFFFFFFFF, data).
std::uint32_t CrcUpdate(std::uint32_t crc, std::span<const std::uint8_t> data);
// One byte step of the table: table[(value ^ c) & 0xFF] ^ (value >> 8).
std::uint32_t CrcByteStep(std::uint32_t value, std::uint8_t c);
inline void UpdateCrc(std::uint32_t& crc, std::span<const std::uint8_t> data) { crc = CrcUpdate(crc, data); }
inline std::uint32_t Crc32(std::span<const std::uint8_t> data) { return ~CrcUpdate(0xFFFFFFFFu, data); }

}  // namespace archiver
