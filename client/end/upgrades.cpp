// Applying upgrade archives, the newest tables and a new program file at the end of a session.
#include "client/end/upgrades.h"

#include <fstream>
#include <utility>

#include "client/shared/zip_adapter.h"
#include "platform/app.h"
#include "platform/findfile.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace platform::literals;

namespace {

// An archive that another process holds is not damaged: it waits for the next session.
constexpr std::string_view kEnUso = "Actualización pendiente, archivo en uso: "_w;

bool SoloDigitos(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

std::int64_t ValorDigitos(std::string_view digitos) {
    std::int64_t v = 0;
    for (char c : digitos) v = v * 10 + (c - '0');
    return v;
}

// Names of the files (not folders) that a search of `mascara` finds, in the order found.
std::vector<std::string> BuscarArchivos(const std::string& mascara) {
    std::vector<std::string> nombres;
    for (platform::DirectorySearch s(mascara, platform::faAnyFile); s.found(); s.next()) {
        if ((s->Attr & platform::faDirectory) == 0) nombres.push_back(s->Name);
    }
    return nombres;
}

// Writes `contenido` as the whole file; false (and no file left) when it cannot be written fully.
bool EscribirArchivo(std::string_view nombre, std::string_view contenido) {
    auto host = platform::host_path(nombre);
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        if (out) out.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
        if (out) out.close();
        if (out) return true;
    }
    platform::delete_file(nombre);
    return false;
}

// The whole archive unpacked under `base`; closed also when extracting fails.
void ExtraerTodo(TArchivador& zip, const std::string& archivo, std::string_view base) {
    ArchivoAbierto a(zip, archivo, 0, base);
    a->Extraer("*.*");
    a.Cerrar();
}

void AplicarUpgrades(const TEntornoFin& e) {
    TArchivador& zip = ArchivadorActual();
    const std::string carpeta = e.Directorio + "upgrade\\";
    std::vector<std::string> nombres = BuscarArchivos(carpeta + "*.*");
    std::vector<TEntradaUpgrade> tabla = TablaUpgrades(nombres);
    OrdenarUpgrades(tabla);
    const std::int64_t umbral = UmbralUpgrades(e.Hoy);

    for (const TEntradaUpgrade& entrada : tabla) {
        if (entrada.Clave > umbral) continue;
        const std::string archivo = carpeta + entrada.Nombre;
        if (platform::file_exists(archivo + ".ok")) continue;
        try {
            e.Log(std::string("Actualización de archivos: "_w) + FechaDeNombre(entrada.Nombre));
            if (zip.Valido(archivo)) {
                ExtraerTodo(zip, archivo, "");
                EscribirArchivo(archivo + ".ok", "\r\n");
            } else {
                e.Log(std::string("Actualización erronea archivo corrupto: "_w) + FechaDeNombre(entrada.Nombre));
                zip.Cerrar();
                platform::delete_file(archivo);
                e.Pausa(std::chrono::milliseconds(3000));
            }
        } catch (const EArchivoEnUso&) {
            // Held by another process: kept as it is, without its ".ok" file, for the next session.
            e.Log(std::string(kEnUso) + FechaDeNombre(entrada.Nombre));
        } catch (...) {
            // Without its ".ok" file the archive is tried again at the next end of session.
        }
    }
}

void AplicarTablas(const TEntornoFin& e) {
    const std::int32_t hoy = FechaClave(e.Hoy);
    const std::pair<const char*, std::string_view> pasadas[] = {
        {"*.tab", "Actualización de tablas: "_w},
        {"*.cos", "Actualización de tablas de costo: "_w},
    };
    for (const auto& [mascara, texto] : pasadas) {
        std::vector<std::string> nombres = BuscarArchivos(e.Directorio + "tablas\\" + mascara);
        std::optional<std::string> elegido = ElegirTabla(nombres, hoy);
        if (!elegido) continue;
        e.Log(std::string(texto) + FechaDeNombre(*elegido));
        try {
            ExtraerTodo(ArchivadorActual(), e.Directorio + "tablas\\" + *elegido, "vigente");
        } catch (const EArchivoEnUso&) {
            // Held by another process: extracted again at the next end of session.
            e.Log(std::string(kEnUso) + FechaDeNombre(*elegido));
        } catch (...) {
            // A damaged table archive must not keep the session from ending.
            e.Log(std::string("Actualización erronea archivo corrupto: "_w) + FechaDeNombre(*elegido));
        }
    }
}

// Set once "Borrar.bat" has been started by this process.
bool g_batch_iniciado = false;

void Autoreemplazo(const TEntornoFin& e) {
    if (!platform::file_exists("Quillamo.new")) return;
    // One batch per run: a second one started while the first waits would delete the new program
    // file right after the first has renamed it into place. And a batch file cut short could
    // delete the program without putting the new one there: it is only started when complete.
    if (!g_batch_iniciado && EscribirArchivo("Borrar.bat", TextoBorrarBat(e.Programa)))
        g_batch_iniciado = e.IniciarBatch("Borrar.bat") > 31;
    platform::request_termination();
}

}  // namespace

std::optional<std::int64_t> ClaveUpgrade(std::string_view n) {
    if (n.size() != 12) return std::nullopt;
    std::string fecha = std::string(n.substr(4, 4)) + std::string(n.substr(2, 2)) + std::string(n.substr(0, 2));
    std::string clave = platform::ascii_upper(n.substr(8, 4)) == ".UPG" ? fecha : fecha + std::string(n.substr(8, 4));
    if (!SoloDigitos(clave)) return std::nullopt;
    return ValorDigitos(clave);
}

std::int32_t FechaClave(const platform::LocalTime& hoy) { return hoy.year * 10000 + hoy.month * 100 + hoy.day; }

std::int64_t UmbralUpgrades(const platform::LocalTime& hoy) {
    return static_cast<std::int64_t>(FechaClave(hoy)) * 10000 + 9999;
}

std::vector<TEntradaUpgrade> TablaUpgrades(std::span<const std::string> nombres) {
    std::vector<TEntradaUpgrade> tabla;
    for (const std::string& nombre : nombres) {
        if (tabla.size() == kMaxUpgrades) break;
        if (auto clave = ClaveUpgrade(nombre)) tabla.push_back({nombre, *clave});
    }
    return tabla;
}

void OrdenarUpgrades(std::span<TEntradaUpgrade> tabla) {
    for (std::size_t p = 1; p < tabla.size(); ++p) {
        std::size_t destino = p;
        for (std::size_t i = 0; i < p; ++i) {
            if (tabla[i].Clave > tabla[p].Clave) {
                destino = i;
                break;
            }
        }
        if (destino == p) continue;
        TEntradaUpgrade movida = std::move(tabla[p]);
        for (std::size_t i = p; i > destino; --i) tabla[i] = std::move(tabla[i - 1]);
        tabla[destino] = std::move(movida);
    }
}

std::int32_t ClaveTabla(std::string_view nombre) {
    std::string d;
    for (char c : nombre)
        if (c >= '0' && c <= '9') d += c;
    if (d.size() < 8) return 0;
    return static_cast<std::int32_t>(ValorDigitos(d.substr(4, 4) + d.substr(2, 2) + d.substr(0, 2)));
}

std::optional<std::string> ElegirTabla(std::span<const std::string> nombres, std::int32_t hoy) {
    std::int32_t mejor = 0;
    std::optional<std::string> elegido;
    for (const std::string& nombre : nombres) {
        std::int32_t clave = ClaveTabla(nombre);
        if (clave > mejor && clave <= hoy) {
            mejor = clave;
            elegido = nombre;
        }
    }
    return elegido;
}

std::string FechaDeNombre(std::string_view n) {
    auto parte = [&](std::size_t desde, std::size_t largo) {
        return desde < n.size() ? std::string(n.substr(desde, largo)) : std::string();
    };
    return parte(0, 2) + "/" + parte(2, 2) + "/" + parte(4, 4);
}

std::string TextoBorrarBat(std::string_view programa) {
    const std::string p(programa);
    return ":BorrarExe\r\n"
           "del \"" + p + "\"\r\n"
           "if exist " + p + " goto BorrarExe\r\n"
           "rename quillamo.new quillamo.exe\r\n"
           "del \"Borrar.bat\"\r\n";
}

void OlvidarBatchIniciado() { g_batch_iniciado = false; }

void AplicarRecibidoEn(const TEntornoFin& e) {
    AplicarUpgrades(e);
    if (e.ExtensionTablas == "tab") AplicarTablas(e);
    Autoreemplazo(e);
}
