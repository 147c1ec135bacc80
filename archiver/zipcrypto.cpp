/*
 * Implements the traditional zip cipher. Three 32-bit keys are stirred first by each password byte
 * and then by each plain byte that passes through, and StreamByte derives from key2 the byte that
 * is XORed with the data. Encryption and decryption therefore stay in step only if they see the
 * same plain bytes in the same order, starting with the 12-byte header that MakeHeader encrypts
 * after InitKeys. The destructor zeroes the keys.
 */
#include "archiver/zipcrypto.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "archiver/crc.h"

namespace archiver {

void TZipCrypto::InitKeys(std::string_view password) {
    key0_ = 0x12345678;
    key1_ = 0x23456789;
    key2_ = 0x34567890;
    // Each password character is fed as an unsigned byte.
    for (char c : password) UpdateKeys(static_cast<std::uint8_t>(c));
}

void TZipCrypto::UpdateKeys(std::uint8_t c) {
    key0_ = CrcByteStep(key0_, c);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = CrcByteStep(key2_, static_cast<std::uint8_t>(key1_ >> 24));
}

std::uint8_t TZipCrypto::StreamByte() const {
    std::uint32_t t = (key2_ | 2) & 0xFFFF;
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

std::uint8_t TZipCrypto::EncryptByte(std::uint8_t p) {
    std::uint8_t c = p ^ StreamByte();
    UpdateKeys(p);
    return c;
}

void TZipCrypto::DecryptBuffer(std::span<std::uint8_t> buffer) {
    for (auto& b : buffer) {
        std::uint8_t p = b ^ StreamByte();
        // The keys advance on the recovered plain byte, as EncryptByte advances them on its input.
        UpdateKeys(p);
        b = p;
    }
}

void TZipCrypto::EncryptRange(std::span<std::uint8_t> buffer, std::size_t start, std::size_t count) {
    if (start >= buffer.size()) return;
    // The range is cut to the buffer: start 10 with count 8 on a 12-byte buffer encrypts only
    // bytes 10 and 11.
    count = std::min(count, buffer.size() - start);
    for (std::size_t i = start; i < start + count; ++i) buffer[i] = EncryptByte(buffer[i]);
}

void TZipCrypto::InitKeysAndDecryptHeader(std::string_view password, std::span<std::uint8_t, kHeaderSize> header) {
    InitKeys(password);
    DecryptBuffer(header);
}

std::array<std::uint8_t, TZipCrypto::kHeaderSize> TZipCrypto::MakeHeader(std::uint32_t crc) {
    std::array<std::uint8_t, kHeaderSize> h{};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop runs until all ten are filled and
    // retries interrupted calls.
    while (got < 10) {
        ssize_t n = ::getrandom(h.data() + got, 10 - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            std::random_device rd;  // no getrandom: the library's own source of the system
            for (; got < 10; ++got) h[got] = static_cast<std::uint8_t>(rd());
        }
    }
    h[10] = static_cast<std::uint8_t>(crc >> 16);
    h[11] = static_cast<std::uint8_t>(crc >> 24);
    // The header goes through EncryptByte like any data, so the keys are already advanced past it
    // when the item's data follows.
    for (auto& b : h) b = EncryptByte(b);
    return h;
}

std::uint8_t TZipCrypto::CheckByte(std::uint16_t flags, std::uint32_t crc, std::uint16_t dos_time) {
    return (flags & 0x08) ? static_cast<std::uint8_t>(dos_time >> 8) : static_cast<std::uint8_t>(crc >> 24);
}

}  // namespace archiver
