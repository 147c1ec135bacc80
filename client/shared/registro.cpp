#include "client/shared/registro.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"

namespace registro {
namespace {

bool g_iniciado = false;
std::vector<std::string> g_pendientes;  // stamped, waiting for the first line

std::string Sellado(std::string_view texto) {
    const platform::LocalTime t = platform::local_now();
    char sello[32];
    std::snprintf(sello, sizeof sello, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return sello + std::string(texto);
}

void Escribir(const std::vector<std::string>& lineas) {
    const char* archivo = std::getenv("QUILLAMO_LOG");
    if (!archivo || !*archivo || lineas.empty()) return;
    std::ofstream out(archivo, std::ios::app | std::ios::binary);
    for (const auto& l : lineas) out << platform::cp1252_to_utf8(l) << '\n';
}

}  // namespace

void Linea(std::string_view texto) {
    const char* archivo = std::getenv("QUILLAMO_LOG");
    if (!archivo || !*archivo) return;
    if (!g_iniciado) {
        g_pendientes.push_back(Sellado(texto));
        return;
    }
    Escribir({Sellado(texto)});
}

void Inicio(std::string_view texto) {
    if (g_iniciado) return;
    g_iniciado = true;
    std::vector<std::string> lineas{Sellado(std::string("[run] ") + std::string(texto))};
    lineas.insert(lineas.end(), g_pendientes.begin(), g_pendientes.end());
    g_pendientes.clear();
    Escribir(lineas);
}

void Reiniciar() {
    g_iniciado = false;
    g_pendientes.clear();
}

}  // namespace registro
