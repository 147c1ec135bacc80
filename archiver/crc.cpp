#include "archiver/crc.h"

#include <zlib.h>

#include <algorithm>

namespace archiver {

std::uint32_t CrcUpdate(std::uint32_t crc, std::span<const std::uint8_t> data) {
    // zlib inverts on entry and exit; undo both so that the running value is the raw register.
    uLong c = ~crc & 0xFFFFFFFFu;
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        auto n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        c = ::crc32(c, p, n);
        p += n;
        left -= n;
    }
    return ~static_cast<std::uint32_t>(c);
}

std::uint32_t CrcByteStep(std::uint32_t value, std::uint8_t c) {
    static const z_crc_t* table = ::get_crc_table();
    return static_cast<std::uint32_t>(table[(value ^ c) & 0xFF]) ^ (value >> 8);
}

}  // namespace archiver
