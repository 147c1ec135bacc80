// Traditional PKWARE zip encryption: three keys driven by the plain text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace archiver {

class TZipCrypto {
public:
    static constexpr std::size_t kHeaderSize = 12;

    void InitKeys(std::string_view password);
    void UpdateKeys(std::uint8_t c);
    std::uint8_t StreamByte() const;
    std::uint8_t EncryptByte(std::uint8_t p);
    void DecryptBuffer(std::span<std::uint8_t> buffer);
    void EncryptRange(std::span<std::uint8_t> buffer, std::size_t start, std::size_t count);
    void InitKeysAndDecryptHeader(std::string_view password, std::span<std::uint8_t, kHeaderSize> header);

    // Encryption header of an item: ten random bytes from the operating system, then bits 16-31 of
    // the item's CRC-32, all encrypted. InitKeys must have run with the item's password.
    std::array<std::uint8_t, kHeaderSize> MakeHeader(std::uint32_t crc);
    // Check byte of an item: the high byte of its CRC, or of its DOS time when the sizes and CRC
    // follow the data (flag bit 3).
    static std::uint8_t CheckByte(std::uint16_t flags, std::uint32_t crc, std::uint16_t dos_time);

    std::array<std::uint32_t, 3> keys() const { return {key0_, key1_, key2_}; }
    ~TZipCrypto() { key0_ = key1_ = key2_ = 0; }

private:
    std::uint32_t key0_ = 0x12345678, key1_ = 0x23456789, key2_ = 0x34567890;
};

}  // namespace archiver
