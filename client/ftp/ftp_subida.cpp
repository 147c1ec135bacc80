#include "client/ftp/ftp_subida.h"

#include "client/ftp/ftp_errors.h"
#include "ftp/ftp.h"

namespace {

// The server refused to rename a staged upload that it holds whole, the connection standing.
bool RenombreRechazado(const ftp::TNMFTP& ftp, const ftp::EFtpError& e) {
    return ftp.Connected() && e.ReplyCode() != 0 && (e.Command() == "RNFR" || e.Command() == "RNTO");
}

}  // namespace

void SubirArchivo(ftp::TNMFTP& ftp, const std::string& local, const std::string& remoto) {
    const std::string escalon = remoto + ".tmp";
    try {
        ftp.Upload(local, remoto, escalon);
        return;
    } catch (const ftp::EFtpError& e) {
        if (!RenombreRechazado(ftp, e)) throw;
        LogErrorFtp(e);
    }
    ftp.Upload(local, remoto);
    try {
        ftp.Delete(escalon);
    } catch (const ftp::EFtpError& e) {
        if (!ftp.Connected()) throw;
        LogErrorFtp(e);
    }
}
