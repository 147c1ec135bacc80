// The settings file "quillamo.ini" and its value encoding, and the legacy file "quillamo.tcp".
#pragma once

#include <string>
#include <string_view>

// Each character as its three-digit decimal code: "9600" -> "057054048048".
std::string CodificarValor(std::string_view value);
// The reverse; a group that is not a number raises EConvertError.
std::string DecodificarValor(std::string_view stored);

// Fills Configuracion (and the dialer's phone book) from the settings file or a legacy file.
void LeerConfiguracion();

// The settings file of the working directory.
std::string ArchivoConfiguracion();

// A legacy file imported in this run stays in place until every value it held has reached the
// settings file, so that a save that stops at a rejected value loses nothing: the next start
// imports it again. Whether one waits for that save; and the save's end, which deletes it.
bool LegadoPendiente();
void LegadoGuardado();
// The session log's line when a save stops while a legacy file waits (Windows-1252).
inline constexpr std::string_view kLegadoConservado =
    "*Se conserva quillamo.tcp: la configuraci\xF3n no se grab\xF3 completa*";
