/*
 * Builds the zero-padded office code, puts the remote folder names into the separator that the
 * server's base directory uses, and takes a bare file name out of a name-list line.
 */
#include "client/ftp/ftp_paths.h"

namespace {

void Reemplazar(std::string& s, char de, char a) {
    for (char& c : s)
        if (c == de) c = a;
}

}  // namespace

std::string FormarCodigoOficina(std::int32_t numero) {
    std::string texto = std::to_string(numero);
    // Pads only when shorter: 7 gives "0007", while 12345 stays "12345".
    if (texto.size() < 4) texto.insert(0, 4 - texto.size(), '0');
    return texto;
}

void AjustarRutasFtp(std::string& base, char& separador, std::string& tablas, std::string& trafico,
                     std::string& upgrade) {
    // Any backslash in the base decides; a base with none, an empty one included, gets "/".
    separador = base.find('\\') != std::string::npos ? '\\' : '/';
    for (std::string* carpeta : {&tablas, &trafico, &upgrade}) {
        if (separador == '/')
            Reemplazar(*carpeta, '\\', '/');
        else
            Reemplazar(*carpeta, '/', '\\');
    }
    for (std::string* carpeta : {&tablas, &trafico, &upgrade})
        if (!carpeta->empty() && (carpeta->front() == '/' || carpeta->front() == '\\')) carpeta->erase(0, 1);
    // Without a quoted directory in the server's answer the base stays empty: the folders are then
    // taken relative to the login directory.
    if (!base.empty() && base.back() != separador) base += separador;
}

std::string_view NombreDeLinea(std::string_view linea) {
    while (!linea.empty() && (linea.back() == ' ' || linea.back() == '\t' || linea.back() == '\r')) linea.remove_suffix(1);
    if (const auto blanco = linea.find_last_of(" \t"); blanco != std::string_view::npos) linea.remove_prefix(blanco + 1);
    // A line "10 tablas/b.trf\r" loses its "\r", then "10 ", then "tablas/", which leaves "b.trf".
    if (const auto corte = linea.find_last_of("/\\"); corte != std::string_view::npos) linea.remove_prefix(corte + 1);
    return linea;
}
