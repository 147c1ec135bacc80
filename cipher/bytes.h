// Small helpers shared by the cipher and hash code: word loads and stores in either byte order,
// rotations, and wiping that the optimiser cannot drop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/secure_memory.h"

namespace quillamo::cipher {

inline std::uint32_t load_le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}
inline std::uint32_t load_be32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}
inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
constexpr std::uint32_t rotl32(std::uint32_t v, int n) { return std::rotl(v, n); }
constexpr std::uint32_t rotr32(std::uint32_t v, int n) { return std::rotr(v, n); }
constexpr std::uint8_t byte_of(std::uint32_t v, int i) { return static_cast<std::uint8_t>(v >> (8 * i)); }

using platform::secure_wipe;

// A fixed-size byte area that zeroes itself before it is released. Word aligned, so that the
// ciphers may keep their key schedules in it as 32-bit words.
class SecureBlock {
public:
    SecureBlock() = default;
    explicit SecureBlock(std::size_t bytes) : words_((bytes + 3) / 4), size_(bytes) {}
    SecureBlock(const SecureBlock&) = delete;
    SecureBlock& operator=(const SecureBlock&) = delete;
    ~SecureBlock() { secure_wipe(words_.data(), words_.size() * 4); }

    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(words_.data()); }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(words_.data()); }
    std::uint32_t* words() { return words_.data(); }
    const std::uint32_t* words() const { return words_.data(); }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> span() { return {data(), size_}; }
    std::span<const std::uint8_t> span() const { return {data(), size_}; }

private:
    std::vector<std::uint32_t> words_;
    std::size_t size_ = 0;
};

}  // namespace quillamo::cipher
