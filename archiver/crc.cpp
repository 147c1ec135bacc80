#include "archiver/crc.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace archiver {

std::uint32_t CrcUpdate(std::uint32_t crc, std::span<const std::uint8_t> data) {
    // The library inverts on entry and exit; undo both so that the running value is the raw register.
    if (data.empty()) return crc;  // the library takes no data as a request for its start value
    return ~libdeflate_crc32(~crc, data.data(), data.size());
}

std::uint32_t CrcByteStep(std::uint32_t value, std::uint8_t c) {
    static const z_crc_t* table = ::get_crc_table();
    return static_cast<std::uint32_t>(table[(value ^ c) & 0xFF]) ^ (value >> 8);
}

}  // namespace archiver
