#include "client/ftp/ftp_errors.h"

#include <string>

#include "client/shared/session_sink.h"
#include "ftp/ftp.h"

void LogErrorFtp(const std::exception& e) { SalidaSesion().Log(std::string("Error FTP: ") + e.what()); }

void CambiarCarpetaFtp(ftp::TNMFTP& ftp, const std::string& carpeta, std::string_view clave) {
    try {
        ftp.ChangeDir(carpeta);
    } catch (const ftp::EFtpError& e) {
        // Only a refusal of this command concerns the folder; a lost connection, or a server that
        // ends the connection with its reply (a 421), says its own cause.
        if (e.ReplyCode() != 0 && ftp.Connected())
            SalidaSesion().Log("Carpeta pedida: " + carpeta + " (" + std::string(clave) + " en FTP.TCP)");
        throw;
    }
}
