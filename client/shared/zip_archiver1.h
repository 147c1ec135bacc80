// The main window's archiver ZipArchiver1: every archive operation of the session runs on a
// component with its design-time settings.
#pragma once

namespace archiver {
class TZipArchiver;
}

// Name "ZipArchiver1", fastest compression, mode 1, no spanning, advanced naming, no stored paths,
// compatible sharing, flushed writes, OEM names, not in memory, ZIP64 off, corrupt files not kept.
void ConfigurarComoZipArchiver1(archiver::TZipArchiver& zip);
