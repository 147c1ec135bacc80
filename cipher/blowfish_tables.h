// Blowfish's initial P-array (18 words) followed by its four initial S-boxes (4 x 256 words): the
// hexadecimal digits of the fraction of pi, computed once on first use.
#pragma once

#include <cstdint>
#include <span>

namespace quillamo::cipher::blowfish {

std::span<const std::uint32_t, 18 + 1024> PiDigits();

}  // namespace quillamo::cipher::blowfish
