// The FTP session's failures in the session log: what the component said, which for a command the
// server refused is the server's own reply (its code and text).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace ftp {
class TNMFTP;
}

// One log line "Error FTP: " + the error's text.
void LogErrorFtp(const std::exception& e);

// Changes the server's folder to `carpeta`. When the server refuses it, a log line names the folder
// asked for and the key of the login file that holds it (`clave`, "dirtablas" for instance), after
// the refusal's own line; the error goes on to the caller.
void CambiarCarpetaFtp(ftp::TNMFTP& ftp, const std::string& carpeta, std::string_view clave);
