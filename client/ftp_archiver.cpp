// The FTP script's archive operations over the main window's zip archiver.
#include <stdexcept>

#include "client/ftp_session.h"

std::shared_ptr<ArchivadorFtp> CrearArchivadorZip() {
    throw std::runtime_error("zip archiver not available");
}
