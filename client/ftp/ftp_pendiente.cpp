#include "client/ftp/ftp_pendiente.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>

#include "archiver/crc.h"
#include "platform/paths.h"
#include "platform/replace_file.h"

namespace {

constexpr std::string_view kArchivo = "trafico\\trafico.pen";
// A record is three short lines; anything longer is not one of ours.
constexpr std::size_t kLargoMaximo = 128;
constexpr std::size_t kLargoNombre = 64;
constexpr std::size_t kDigitosTamano = 18;
constexpr std::size_t kDigitosCrc = 8;

bool NombreValido(std::string_view nombre, std::string_view codigo) {
    if (nombre.size() <= codigo.size() || nombre.size() > kLargoNombre || !nombre.starts_with(codigo)) return false;
    for (const char c : nombre) {
        const bool letra = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letra && !(c >= '0' && c <= '9') && c != '.') return false;
    }
    return true;
}

// A number of at most `digitos` digits in base 10 or 16.
std::optional<std::uint64_t> Numero(std::string_view texto, std::size_t digitos, unsigned base) {
    if (texto.empty() || texto.size() > digitos) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : texto) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else return std::nullopt;
        n = n * base + d;
    }
    return n;
}

// The next line of `texto` from `pos` on, without its "\n"; none when no "\n" ends it.
std::optional<std::string_view> Linea(std::string_view texto, std::size_t& pos) {
    const std::size_t fin = texto.find('\n', pos);
    if (fin == std::string_view::npos) return std::nullopt;
    const std::string_view linea = texto.substr(pos, fin - pos);
    pos = fin + 1;
    return linea;
}

}  // namespace

std::optional<TEnvioPendiente> EnvioDeArchivo(std::string nombre, std::string_view archivo) {
    std::ifstream in(platform::host_path(archivo), std::ios::binary);
    if (!in) return std::nullopt;
    TEnvioPendiente envio{std::move(nombre), 0, 0};
    std::uint32_t crc = 0xFFFFFFFFu;
    std::array<std::uint8_t, 64 * 1024> bloque{};
    while (in) {
        in.read(reinterpret_cast<char*>(bloque.data()), static_cast<std::streamsize>(bloque.size()));
        const auto leidos = static_cast<std::size_t>(in.gcount());
        archiver::UpdateCrc(crc, std::span<const std::uint8_t>(bloque.data(), leidos));
        envio.Tamano += static_cast<std::int64_t>(leidos);
    }
    if (in.bad()) return std::nullopt;
    envio.Crc = ~crc;
    return envio;
}

std::optional<TEnvioPendiente> LeerEnvioPendiente(std::string_view codigo) {
    std::ifstream in(platform::host_path(kArchivo), std::ios::binary);
    if (!in) return std::nullopt;
    std::string texto(kLargoMaximo + 1, '\0');
    in.read(texto.data(), static_cast<std::streamsize>(texto.size()));
    texto.resize(static_cast<std::size_t>(in.gcount()));
    if (texto.size() > kLargoMaximo) return std::nullopt;
    // "<name>\n<size>\n<crc in hex>\n"
    std::size_t pos = 0;
    const auto nombre = Linea(texto, pos);
    const auto tamano = Linea(texto, pos);
    const auto crc = Linea(texto, pos);
    if (!nombre || !tamano || !crc || pos != texto.size() || !NombreValido(*nombre, codigo)) return std::nullopt;
    const auto n = Numero(*tamano, kDigitosTamano, 10);
    const auto c = Numero(*crc, kDigitosCrc, 16);
    if (!n || *n == 0 || !c) return std::nullopt;
    return TEnvioPendiente{std::string(*nombre), static_cast<std::int64_t>(*n), static_cast<std::uint32_t>(*c)};
}

bool GrabarEnvioPendiente(const TEnvioPendiente& envio) {
    char crc[kDigitosCrc + 1];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(envio.Crc));
    return platform::replace_file_private(kArchivo, envio.Nombre + "\n" + std::to_string(envio.Tamano) + "\n" + crc + "\n");
}

void BorrarEnvioPendiente() { platform::delete_file(kArchivo); }
