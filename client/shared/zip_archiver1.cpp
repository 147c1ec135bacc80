/*
 * Assigns a TZipArchiver's properties the main window's design-time values. It only assigns
 * properties, so calling it again on the same component restores those values.
 */
#include "client/shared/zip_archiver1.h"

#include "archiver/archiver.h"

void ConfigurarComoZipArchiver1(archiver::TZipArchiver& zip) {
    zip.Name = "ZipArchiver1";  // the prefix of its messages
    zip.SetCompressionLevel(archiver::TZACompressionLevel::clFastest);
    zip.SetCompressionMode(1);
    zip.SetSpanningMode(archiver::TZASpanningMode::smNone);
    zip.SpanningOptions.AdvancedNaming = true;
    zip.SpanningOptions.VolumeSize = archiver::TZAVolumeSize::vsAutoDetect;
    zip.Options.StorePath = archiver::TZAStorePathMode::spNoPath;
    zip.Options.ShareMode = archiver::TZAFileShareMode::smShareCompat;
    zip.Options.FlushBuffers = true;
    zip.Options.OEMFileNames = true;
    zip.SetInMemory(false);
    zip.SetZip64Mode(archiver::TZip64Mode::zmDisabled);
    zip.ExtractCorruptedFiles = false;
}
