// What the end of a session applies: the upgrade archives of "upgrade" (unpacked into the working
// directory), the newest tariff and cost tables of "tablas" (unpacked into "vigente") and a new
// program file "Quillamo.new" (put in place by "Borrar.bat" once the program has ended).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

// One entry of the upgrade table: a 12-character archive name and its ordering key.
struct TEntradaUpgrade {
    std::string Nombre;
    std::int64_t Clave = 0;
};

constexpr std::size_t kMaxUpgrades = 20;

// Ordering key of an upgrade archive name: "ddmmyyyy.UPG" (all offices, extension in any case)
// gives yyyymmdd; "ddmmyyyy" + office code gives yyyymmdd followed by the four code characters.
// Nothing when the name is not 12 characters long or its key characters are not all digits.
std::optional<std::int64_t> ClaveUpgrade(std::string_view nombre);

// yyyymmdd of the day, times 10000, plus 9999: archives whose key is not above it are due.
std::int64_t UmbralUpgrades(const platform::LocalTime& hoy);
// yyyymmdd of the day.
std::int32_t FechaClave(const platform::LocalTime& hoy);

// The upgrade table from the names of a directory search, in the order found: the first 20 names
// that have a key.
std::vector<TEntradaUpgrade> TablaUpgrades(std::span<const std::string> nombres);

// Insertion sort by key, ascending; entries with equal keys keep their order.
void OrdenarUpgrades(std::span<TEntradaUpgrade> tabla);

// Key of a table archive name: its decimal digits in order; with at least 8 of them, the number
// made of digits 5-8, 3-4 and 1-2 (yyyymmdd); else 0.
std::int32_t ClaveTabla(std::string_view nombre);

// The table archive to extract: the newest date not after `hoy` (yyyymmdd), the first found
// among equal dates; nothing when no name qualifies.
std::optional<std::string> ElegirTabla(std::span<const std::string> nombres, std::int32_t hoy);

// "dd/mm/yyyy" from the first eight characters of an archive name.
std::string FechaDeNombre(std::string_view nombre);

// The five lines of "Borrar.bat" for the program file `programa`, each ended by CR LF.
std::string TextoBorrarBat(std::string_view programa);

// Everything the apply step reads from the program besides its archiver (the installed one);
// tests give their own.
struct TEntornoFin {
    std::function<void(std::string_view)> Log;                  // a line of the session log
    std::function<void(std::chrono::milliseconds)> Pausa;       // a pause without message pumping
    std::function<std::uint32_t(std::string_view)> IniciarBatch;  // WinExec(file, SW_HIDE)
    std::string Directorio;       // DirectorioTrabajo, ending in "\"
    std::string Programa;         // the running program file (ParamStr(0))
    std::string ExtensionTablas;  // "tab" or "tbl"
    platform::LocalTime Hoy;
};

// Upgrades, tables and the self-replacement, in that order (the office program is not running).
// "Borrar.bat" is written and started at most once per process, however often this runs.
void AplicarRecibidoEn(const TEntornoFin& entorno);
void OlvidarBatchIniciado();  // tests: as in a new process
