// Small routines and errors the whole client shares.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The run-time library's conversion error ("'%s' is not a valid integer value").
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// StrToInt: a decimal text as a signed 32-bit integer; EConvertError otherwise.
std::int32_t StrToInt(std::string_view text);

// The value of the first run of decimal digits in the text; 0 when there is none. A run too large
// for a signed 32-bit integer raises EConvertError.
std::int32_t ExtraerNumero(std::string_view text);

// The local date and time as "dd/mm/yyyy hh:mm:ss ->".
std::string SelloHora();

// Delphi's Copy with 1-based positions: a range past the end reads as empty.
std::string Copy(std::string_view s, std::size_t pos, std::size_t len);
