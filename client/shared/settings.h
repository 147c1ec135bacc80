// The settings file "quillamo.ini" and its value encoding, and the legacy file "quillamo.tcp".
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/profile.h"

// Each character as its three-digit decimal code: "9600" -> "057054048048".
std::string CodificarValor(std::string_view value);
// The reverse; a group that is not a number raises EConvertError.
std::string DecodificarValor(std::string_view stored);

// One key of the settings file: its section, its name and the stored form of its default.
struct ClaveConfiguracion {
    std::string_view seccion;
    std::string_view clave;
    std::string_view defecto;
};
// The seventeen keys in the order of loading and saving.
std::span<const ClaveConfiguracion> ClavesConfiguracion();
// A key's value as loading takes it: the stored text (the key's default when it is missing),
// decoded and trimmed. A stored group that is not a number raises EConvertError.
std::string LeerClaveConfiguracion(const platform::TIniFile& ini, const ClaveConfiguracion& clave);
// Stores a value under its key in the ini value encoding; EIniFileException when it cannot.
void GrabarClaveConfiguracion(platform::TIniFile& ini, const ClaveConfiguracion& clave, std::string_view valor);

// The port speeds the settings window offers: the only ones it saves.
inline constexpr std::array<std::string_view, 14> kVelocidadesPuerto{
    "110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};

// Fills Configuracion (and the dialer's phone book) from the settings file or a legacy file.
void LeerConfiguracion();

// The settings file of the working directory.
std::string ArchivoConfiguracion();

// What this run may do with the settings file. Nothing writes it unless it is Usable: a file that
// could not be read and written is left untouched (and the start refused), and when reading it
// stopped at a value, writing it back would replace every value after that one with the program's
// defaults.
enum class EstadoConfiguracion { Usable, Inutilizable, LecturaIncompleta };
EstadoConfiguracion EstadoArchivoConfiguracion();

// Looked at before the settings are read: empty when the settings file can be read and written, or
// does not exist yet (a first run makes it). Otherwise the file is Inutilizable for the run and the
// result is the line that refuses the start: the file, the system's reason and the fix.
std::string ComprobarArchivoConfiguracion();

// Whether `quien` (the save of the settings window, the end of session) may write the settings file
// now: not after the start was refused. When reading it stopped at a value, the log says that
// `quien` leaves it as it is, and why.
bool ConfiguracionGrabable(std::string_view quien);

// A legacy file imported in this run stays in place until every value it held has reached the
// settings file, so that a save that stops at a rejected value loses nothing: the next start
// imports it again. Whether one waits for that save; and the save's end, which deletes it.
bool LegadoPendiente();
void LegadoGuardado();
// The session log's line when a save stops while a legacy file waits (Windows-1252).
inline constexpr std::string_view kLegadoConservado =
    "*Se conserva quillamo.tcp: la configuraci\xF3n no se grab\xF3 completa*";
