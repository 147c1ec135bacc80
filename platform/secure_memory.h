// Overwriting secrets: stores the compiler must keep even when the memory is released right after.
// The one routine every library uses for keys, passwords and the blocks derived from them.
#pragma once

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

// Fills n bytes at p with value; the fill is never dropped as a dead store.
inline void secure_fill(void* p, std::size_t n, std::uint8_t value) {
    if (!p || !n) return;
    if (value == 0) {
        ::explicit_bzero(p, n);
        return;
    }
    std::memset(p, value, n);
    asm volatile("" : : "r"(p) : "memory");
}

inline void secure_wipe(void* p, std::size_t n) { secure_fill(p, n, 0); }

// Zeroes the characters of a string that held a secret (its length is kept).
inline void secure_wipe(std::string& s) { secure_wipe(s.data(), s.size()); }

}  // namespace platform
