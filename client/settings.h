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
