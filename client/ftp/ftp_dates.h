// Dates in the FTP session's file names: the stamp of an uploaded file and the day numbers of the
// administrative window ("ddmmyyyy.daw" day files).
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

// "ddmmyyyyhhmmss" of a local time.
std::string SelloArchivo(const platform::LocalTime& t);
// Day number (day 0 = 30 December 1899) of a local date, and back as "ddmmyyyy".
std::int64_t NumeroDia(const platform::LocalTime& t);
std::string FechaDia(std::int64_t dia);
