// The traffic upload whose confirmation the office has not got: the remote name it was sent under
// and what was sent (size and CRC-32 of "trafico\trafico.bak"), kept in "trafico\trafico.pen" from
// just before the upload until the server has confirmed it, or until a later session has asked the
// server what arrived under that name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TEnvioPendiente {
    std::string Nombre;       // remote name: office code + stamp + ".trf"
    std::int64_t Tamano = 0;  // bytes sent
    std::uint32_t Crc = 0;    // CRC-32 of the bytes sent
};

// The record for sending the local file `archivo` under `nombre`; none when the file cannot be read.
std::optional<TEnvioPendiente> EnvioDeArchivo(std::string nombre, std::string_view archivo);
// The record kept, when there is one and it is sound: a name that this office's code begins, of
// the characters of a remote name only, a size above 0 and a CRC. A damaged or foreign record is
// none.
std::optional<TEnvioPendiente> LeerEnvioPendiente(std::string_view codigo);
// Keeps the record, private to the office's user and whole even after a crash mid-write; false
// (errno set) when it could not be written.
bool GrabarEnvioPendiente(const TEnvioPendiente& envio);
void BorrarEnvioPendiente();
