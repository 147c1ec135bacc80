#include "client/ftp/ftp_errors.h"

#include <string>

#include "client/shared/session_sink.h"

void LogErrorFtp(const std::exception& e) { SalidaSesion().Log(std::string("Error FTP: ") + e.what()); }
