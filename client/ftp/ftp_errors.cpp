#include "client/ftp/ftp_errors.h"

#include <string>

#include "client/shared/session_sink.h"
#include "ftp/ftp.h"

void LogErrorFtp(const std::exception& e) { SalidaSesion().Log(std::string("Error FTP: ") + e.what()); }

void CambiarCarpetaFtp(ftp::TNMFTP& ftp, const std::string& carpeta, std::string_view clave) {
    try {
        ftp.ChangeDir(carpeta);
    } catch (const ftp::EFtpError& e) {
        // Only the server's refusal concerns the folder; a lost connection says its own cause.
        if (e.ReplyCode() != 0)
            SalidaSesion().Log("Carpeta pedida: " + carpeta + " (" + std::string(clave) + " en FTP.TCP)");
        throw;
    }
}
