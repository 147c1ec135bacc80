#include "client/ftp/ftp_pendiente.h"

#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/replace_file.h"

namespace {

constexpr std::string_view kArchivo = "trafico\\trafico.pen";
// A record is two short lines; anything longer is not one of ours.
constexpr std::size_t kLargoMaximo = 128;
constexpr std::size_t kLargoNombre = 64;
constexpr std::size_t kDigitosTamano = 18;

bool NombreValido(std::string_view nombre, std::string_view codigo) {
    if (nombre.size() <= codigo.size() || nombre.size() > kLargoNombre || !nombre.starts_with(codigo)) return false;
    for (const char c : nombre) {
        const bool letra = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letra && !(c >= '0' && c <= '9') && c != '.') return false;
    }
    return true;
}

std::optional<std::int64_t> Numero(std::string_view texto) {
    if (texto.empty() || texto.size() > kDigitosTamano) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : texto) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

std::optional<TEnvioPendiente> LeerEnvioPendiente(std::string_view codigo) {
    std::ifstream in(platform::host_path(kArchivo), std::ios::binary);
    if (!in) return std::nullopt;
    std::string texto(kLargoMaximo + 1, '\0');
    in.read(texto.data(), static_cast<std::streamsize>(texto.size()));
    texto.resize(static_cast<std::size_t>(in.gcount()));
    if (texto.size() > kLargoMaximo) return std::nullopt;
    // "<name>\n<size>\n"
    const std::size_t fin_nombre = texto.find('\n');
    if (fin_nombre == std::string::npos || texto.empty() || texto.back() != '\n') return std::nullopt;
    const std::string_view nombre = std::string_view(texto).substr(0, fin_nombre);
    const std::string_view tamano = std::string_view(texto).substr(fin_nombre + 1, texto.size() - fin_nombre - 2);
    const std::optional<std::int64_t> n = Numero(tamano);
    if (!NombreValido(nombre, codigo) || !n || *n <= 0) return std::nullopt;
    return TEnvioPendiente{std::string(nombre), *n};
}

bool GrabarEnvioPendiente(const TEnvioPendiente& envio) {
    return platform::replace_file_private(kArchivo, envio.Nombre + "\n" + std::to_string(envio.Tamano) + "\n");
}

void BorrarEnvioPendiente() { platform::delete_file(kArchivo); }
