// The modem session's archive operations over a zip archiver with the main window's
// ZipArchiver1 settings: "recibo.zip" checked and unpacked, "envio.zip" created.
#include "archiver/archiver.h"
#include "client/zip_archiver1.h"
#include "client/xmodem.h"

namespace {

class ArchivadorModemZip final : public ArchivadorModem {
public:
    // Each instance takes the main window's ZipArchiver1 settings once, at construction.
    ArchivadorModemZip() { ConfigurarComoZipArchiver1(zip_); }
    bool ReciboValido() override {
        // The check always targets "recibo.zip". The missing-end-record setting stays on for later
        // calls on this archiver.
        zip_.AllowMissingEndRecord = true;
        zip_.FileName = "recibo.zip";
        return zip_.IsValidArchiveFile();
    }
    // FileName is not set here, so this relies on ReciboValido having pointed it at "recibo.zip"
    // first.
    void ExtraerRecibo() override {
        zip_.OpenArchive(0);
        zip_.BaseDir = "";
        zip_.ExtractFiles("*.*", archiver::kAttrAllFiles, "");
    }
    void CrearEnvio(const std::vector<std::string>& mascaras) override {
        zip_.FileName = "envio.zip";
        zip_.OpenArchive(-1);
        zip_.BaseDir = "";
        // The archive is closed when the function leaves, also when AddFiles throws.
        struct Cierre {
            archiver::TZipArchiver& zip;
            ~Cierre() { zip.CloseArchive(); }
        } cierre{zip_};
        for (const auto& m : mascaras) zip_.AddFiles(m, archiver::kAttrAllFiles, "");
    }
    void CerrarArchivo() override { zip_.CloseArchive(); }

private:
    archiver::TZipArchiver zip_;
};

}  // namespace

// Every call builds a separate, freshly configured archiver.
std::shared_ptr<ArchivadorModem> CrearArchivadorModemZip() { return std::make_shared<ArchivadorModemZip>(); }
