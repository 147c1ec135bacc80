/*
 * Adapts a TZipArchiver to the TArchivador interface. The default constructor owns an archiver
 * configured as ZipArchiver1, while the other constructor borrows the caller's. Valido and Abrir
 * turn the archiver's file-in-use error into EArchivoEnUso. One shared archiver is created lazily
 * for the program unless another is installed.
 */
#include "client/shared/zip_adapter.h"

#include "archiver/archiver.h"
#include "client/shared/zip_archiver1.h"

namespace {
std::shared_ptr<TArchivador> g_archivador;
}

// propio_ is declared before zip_, so it is built first and *propio_ is valid when zip_ binds to
// it; reordering the members would break this.
TArchivadorZip::TArchivadorZip() : propio_(std::make_unique<archiver::TZipArchiver>()), zip_(*propio_) {
    ConfigurarComoZipArchiver1(zip_);
}
TArchivadorZip::TArchivadorZip(archiver::TZipArchiver& zip) : zip_(zip) {}
TArchivadorZip::~TArchivadorZip() = default;

bool TArchivadorZip::Valido(std::string_view archivo) {
    zip_.AllowMissingEndRecord = true;
    zip_.FileName = std::string(archivo);
    try {
        return zip_.IsValidArchiveFile();
    } catch (const archiver::EZAFileInUse& e) {
        throw EArchivoEnUso(e.what());
    }
}

void TArchivadorZip::Abrir(std::string_view archivo, int modo, std::string_view base) {
    zip_.FileName = std::string(archivo);
    try {
        zip_.OpenArchive(modo);
    } catch (const archiver::EZAFileInUse& e) {
        throw EArchivoEnUso(e.what());
    }
    // BaseDir is set only after a successful open; a throwing open leaves the previous one.
    zip_.BaseDir = std::string(base);
}

std::vector<std::string> TArchivadorZip::Nombres() {
    std::vector<std::string> nombres;
    archiver::TZAArchiveItem item;
    for (bool hay = zip_.FindFirst("*.*", item, archiver::kAttrListing); hay; hay = zip_.FindNext(item))
        nombres.push_back(item.FileName);
    return nombres;
}

void TArchivadorZip::Probar(std::string_view mascara) {
    zip_.TestFiles(std::string(mascara), archiver::kAttrAllFiles, "");
}
void TArchivadorZip::Extraer(std::string_view mascara) {
    zip_.ExtractFiles(std::string(mascara), archiver::kAttrAllFiles, "");
}
void TArchivadorZip::Agregar(std::string_view mascara) {
    zip_.AddFiles(std::string(mascara), archiver::kAttrAllFiles, "");
}
void TArchivadorZip::Actualizar(std::string_view mascara) {
    zip_.UpdateFiles(std::string(mascara), archiver::kAttrAllFiles, "");
}
void TArchivadorZip::Cerrar() { zip_.CloseArchive(); }
void TArchivadorZip::Admitir(Filtro admitir) { zip_.SourceFilter = std::move(admitir); }

void InstalarArchivador(std::shared_ptr<TArchivador> archivador) { g_archivador = std::move(archivador); }

TArchivador& ArchivadorActual() {
    // Also covers InstalarArchivador(nullptr): the next call makes a fresh default.
    if (!g_archivador) g_archivador = std::make_shared<TArchivadorZip>();
    return *g_archivador;
}
