// Rijndael tables, generated at compile time from the field GF(2^8) mod x^8+x^4+x^3+x+1: the
// S-box (multiplicative inverse and affine map), its inverse, and the round tables that combine
// the S-box with MixColumns (Te) or the inverse S-box with InvMixColumns (Td). Words are
// little-endian columns: byte r is row r.
#pragma once

#include <array>
#include <cstdint>

namespace quillamo::cipher::rijndael {

constexpr std::uint8_t xtime(std::uint8_t x) { return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

struct Tables {
    std::array<std::uint8_t, 256> S{}, Si{};
    std::array<std::array<std::uint32_t, 256>, 4> Te{}, Td{};
};

constexpr std::uint32_t column(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    return std::uint32_t{b0} | std::uint32_t{b1} << 8 | std::uint32_t{b2} << 16 | std::uint32_t{b3} << 24;
}

constexpr Tables make_tables() {
    Tables t;
    std::array<std::uint8_t, 256> pow{}, log{};
    std::uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {  // 3 generates the multiplicative group
        pow[i] = x;
        log[x] = static_cast<std::uint8_t>(i);
        x = static_cast<std::uint8_t>(x ^ xtime(x));
    }
    for (int a = 0; a < 256; ++a) {
        std::uint8_t inv = a == 0 ? 0 : pow[(255 - log[a]) % 255];
        auto rot = [](std::uint8_t v, int n) { return static_cast<std::uint8_t>((v << n) | (v >> (8 - n))); };
        std::uint8_t s = static_cast<std::uint8_t>(inv ^ rot(inv, 1) ^ rot(inv, 2) ^ rot(inv, 3) ^ rot(inv, 4) ^ 0x63);
        t.S[a] = s;
        t.Si[s] = static_cast<std::uint8_t>(a);
    }
    for (int a = 0; a < 256; ++a) {
        std::uint8_t s = t.S[a], si = t.Si[a];
        std::uint32_t e = column(gmul(s, 2), s, s, gmul(s, 3));
        std::uint32_t d = column(gmul(si, 14), gmul(si, 9), gmul(si, 13), gmul(si, 11));
        for (int k = 0; k < 4; ++k) {
            t.Te[k][a] = k ? (e << (8 * k)) | (e >> (32 - 8 * k)) : e;
            t.Td[k][a] = k ? (d << (8 * k)) | (d >> (32 - 8 * k)) : d;
        }
    }
    return t;
}

inline constexpr Tables tables = make_tables();

}  // namespace quillamo::cipher::rijndael
