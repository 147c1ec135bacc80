// Square tables, generated at compile time from the field GF(2^8) mod x^8+x^7+x^6+x^5+x^4+x^2+1:
// the S-box (field inverse and the cipher's affine map) and its inverse, theta (multiplication of
// a row by c(x) = 2 + x + x^2 + 3x^3 mod x^4 + 1) and its inverse, and the round tables combining
// them. Rows are little-endian words.
#pragma once

#include <array>
#include <cstdint>

namespace quillamo::cipher::square {

constexpr unsigned field_poly = 0x1F5;

constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
    unsigned r = 0, x = a;
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= field_poly;
    }
    return static_cast<std::uint8_t>(r);
}

constexpr std::uint8_t inverse(std::uint8_t a) {
    if (a == 0) return 0;
    // a^254 = a^-1
    std::uint8_t r = 1, p = a;
    for (unsigned e = 254; e; e >>= 1) {
        if (e & 1) r = mul(r, p);
        p = mul(p, p);
    }
    return r;
}

// The S-box: the field inverse followed by the affine map of the cipher's definition (the
// matrix given by its columns, i.e. the images of the eight unit vectors, and the constant B1).
constexpr std::uint8_t affine_columns[8] = {0x7F, 0xDA, 0xBC, 0x78, 0xF0, 0x60, 0xC0, 0x80};

struct Tables {
    std::array<std::uint8_t, 256> Se{}, Sd{};
    std::array<std::array<std::uint32_t, 256>, 4> Te{}, Td{};
    std::uint8_t c[4]{}, d[4]{};  // theta and its inverse as polynomials mod x^4 + 1
};

// Row word times the polynomial p (coefficient i at byte i) mod x^4 + 1.
constexpr std::uint32_t poly_mul(std::uint32_t row, const std::uint8_t* p) {
    std::uint8_t out[4] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[(i + j) % 4] ^= mul(p[i], static_cast<std::uint8_t>(row >> (8 * j)));
    return std::uint32_t{out[0]} | std::uint32_t{out[1]} << 8 | std::uint32_t{out[2]} << 16 | std::uint32_t{out[3]} << 24;
}

constexpr Tables make_tables() {
    Tables t;
    for (int a = 0; a < 256; ++a) {
        std::uint8_t y = inverse(static_cast<std::uint8_t>(a)), s = 0xB1;
        for (int j = 0; j < 8; ++j)
            if ((y >> j) & 1) s ^= affine_columns[j];
        t.Se[a] = s;
        t.Sd[s] = static_cast<std::uint8_t>(a);
    }
    t.c[0] = 2, t.c[1] = 1, t.c[2] = 1, t.c[3] = 3;
    // d = c^-1: the circulant inverse, by Gaussian elimination over the field.
    std::uint8_t m[4][8] = {};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) m[i][j] = t.c[(i - j + 4) % 4];
        m[i][4 + i] = 1;
    }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        while (m[pivot][col] == 0) ++pivot;
        for (int j = 0; j < 8; ++j) {
            std::uint8_t tmp = m[col][j];
            m[col][j] = m[pivot][j];
            m[pivot][j] = tmp;
        }
        std::uint8_t inv = inverse(m[col][col]);
        for (int j = 0; j < 8; ++j) m[col][j] = mul(m[col][j], inv);
        for (int i = 0; i < 4; ++i)
            if (i != col && m[i][col]) {
                std::uint8_t f = m[i][col];
                for (int j = 0; j < 8; ++j) m[i][j] ^= mul(f, m[col][j]);
            }
    }
    for (int i = 0; i < 4; ++i) t.d[i] = m[i][4];
    for (int a = 0; a < 256; ++a)
        for (int j = 0; j < 4; ++j) {
            t.Te[j][a] = poly_mul(std::uint32_t{t.Se[a]} << (8 * j), t.c);
            t.Td[j][a] = poly_mul(std::uint32_t{t.Sd[a]} << (8 * j), t.d);
        }
    return t;
}

inline constexpr Tables tables = make_tables();
static_assert(poly_mul(poly_mul(0x12345678u, tables.c), tables.d) == 0x12345678u, "theta inverse");

}  // namespace quillamo::cipher::square
