// Windows-1252 texts at the GUI boundary.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "platform/text.h"

// Converts the Windows-1252 bytes to UTF-8 first, since fromStdString reads its input as UTF-8.
inline QString Q(std::string_view cp1252) { return QString::fromStdString(platform::cp1252_to_utf8(cp1252)); }
// Takes the QString's UTF-8 form and converts it back to Windows-1252.
inline std::string W(const QString& text) { return platform::utf8_to_cp1252(text.toStdString()); }
