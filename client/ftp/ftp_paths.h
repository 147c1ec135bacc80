// Names on the FTP server: the office code that begins every remote name, and the remote folders
// as the server's directory at login sets them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Office code: the number in decimal, left-padded with "0" to 4 digits.
std::string FormarCodigoOficina(std::int32_t numero);

// Path rules after login: the separator is "\" when the server's directory holds one, else "/";
// the folder names take that separator and lose one leading separator; the base gets a
// trailing separator.
void AjustarRutasFtp(std::string& base, char& separador, std::string& tablas, std::string& trafico,
                     std::string& upgrade);

// The file name a line of the server's name list stands for, whatever the list's form: its last
// word (a long-form line ends with the name), after the last "/" or backslash (a name given with its
// folder). Names with blanks are not read whole; the names the office looks for have none.
std::string_view NombreDeLinea(std::string_view linea);
