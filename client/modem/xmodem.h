// XMODEM over the modem port: 128-byte (SOH) and 1024-byte (STX) blocks, CRC-16 or 8-bit checksum
// as the receiver asks. Both transfers run to their end inside one call and return a result text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xmodem {
inline constexpr char SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, BS = 0x08, XON = 0x11, XOFF = 0x13,
                      NAK = 0x15, CAN = 0x18, CRC_REQUEST = 'C';
// One frame: header, number, complement, data, CRC high and low or the checksum.
std::string Trama(std::uint8_t numero, std::string_view datos, bool crc);
}  // namespace xmodem

// CRC-16/XMODEM of the data (polynomial 0x1021, start 0), as its high and low byte.
void Crc16Bloque(std::string_view datos, std::int32_t& alto, std::int32_t& bajo);
// The sum of the data bytes modulo 256.
std::int32_t SumaBloque(std::string_view datos);

// Both transfers take `leido`, bytes the caller has already read from the line that belong to the
// transfer (the peer's first bytes, read together with the command that started it), as their
// first read from the line; a purge of the line drops what is left of them.

// Receives one file into "recibo.zip" and unpacks it into the working directory. `datos` holds the
// received bytes (less any cut padding); empty after an abort.
void RecibirXmodem(std::string& datos, std::string& resultado, std::string_view leido = {});
// Sends the bytes; 256 zero bytes are appended to `datos` to fill the last block.
void EnviarXmodem(std::string& datos, std::string& resultado, std::string_view leido = {});
