// The FTP session's failures in the session log: what the component said, which for a command the
// server refused is the server's own reply (its code and text).
#pragma once

#include <exception>

// One log line "Error FTP: " + the error's text.
void LogErrorFtp(const std::exception& e);
