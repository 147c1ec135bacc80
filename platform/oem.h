// OEM code page 850 (CharToOemA / OemToCharA) for Windows-1252 texts.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Unicode code point of an OEM (code page 850) byte; bytes below 128 are ASCII.
char32_t cp850_to_unicode(unsigned char c);

// Windows-1252 byte -> OEM byte. Characters that code page 850 lacks take a close letter or '?'.
unsigned char ansi_to_oem(unsigned char c);
// OEM byte -> Windows-1252 byte. Characters that Windows-1252 lacks (box drawing, dotless i,
// double low line) take a close character or '?'.
unsigned char oem_to_ansi(unsigned char c);

std::string ansi_to_oem(std::string_view s);
std::string oem_to_ansi(std::string_view s);

}  // namespace platform
