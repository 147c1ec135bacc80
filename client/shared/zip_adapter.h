// The session's archive operations: one interface over the main window's archiver (ZipArchiver1),
// used by the FTP script, the modem session's file commands and the end of session. One adapter is
// installed for the whole program (tests install their own); `ArchivoAbierto` closes an open
// archive on every way out of a step.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace archiver {
class TZipArchiver;
}

// An archive that another process holds: the check or the opening was refused, but the archive
// may be sound. It is left where it is and tried again later, never taken for a damaged one.
class EArchivoEnUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every mask operation uses the search attributes of all files and no exclusion mask. Failures
// throw (EArchivoEnUso for an archive that another process holds).
class TArchivador {
public:
    virtual ~TArchivador() = default;
    // AllowMissingEndRecord := true, FileName := archivo, IsValidArchiveFile. False for a file that
    // is not a readable archive; a file that cannot be opened throws.
    virtual bool Valido(std::string_view archivo) = 0;
    // FileName := archivo; OpenArchive(modo); BaseDir := base.
    virtual void Abrir(std::string_view archivo, int modo, std::string_view base) = 0;
    // Item names of FindFirst("*.*") / FindNext over the listing attributes, in directory order.
    virtual std::vector<std::string> Nombres() = 0;
    virtual void Probar(std::string_view mascara) = 0;      // TestFiles
    virtual void Extraer(std::string_view mascara) = 0;     // ExtractFiles
    virtual void Agregar(std::string_view mascara) = 0;     // AddFiles
    virtual void Actualizar(std::string_view mascara) = 0;  // UpdateFiles
    virtual void Cerrar() = 0;                              // CloseArchive
    // From now on an add takes only the files that `admitir` accepts, each by its full name and by
    // the host file it is read from as the system opens it (every link followed); an empty
    // function takes every file again. An archiver that reads no files may ignore it.
    using Filtro = std::function<bool(const std::string& nombre, const std::filesystem::path& abierto)>;
    virtual void Admitir(Filtro admitir) { (void)admitir; }
};

// The operations on a zip archiver: its own, configured as ZipArchiver1, or one the caller owns.
class TArchivadorZip final : public TArchivador {
public:
    TArchivadorZip();
    explicit TArchivadorZip(archiver::TZipArchiver& zip);
    ~TArchivadorZip() override;
    TArchivadorZip(const TArchivadorZip&) = delete;
    TArchivadorZip& operator=(const TArchivadorZip&) = delete;

    bool Valido(std::string_view archivo) override;
    void Abrir(std::string_view archivo, int modo, std::string_view base) override;
    std::vector<std::string> Nombres() override;
    void Probar(std::string_view mascara) override;
    void Extraer(std::string_view mascara) override;
    void Agregar(std::string_view mascara) override;
    void Actualizar(std::string_view mascara) override;
    void Cerrar() override;
    void Admitir(Filtro admitir) override;

private:
    std::unique_ptr<archiver::TZipArchiver> propio_;
    archiver::TZipArchiver& zip_;
};

void InstalarArchivador(std::shared_ptr<TArchivador> archivador);  // nullptr: a TArchivadorZip of its own
// The installed archiver, or a TArchivadorZip made at the first call when none was installed.
TArchivador& ArchivadorActual();

// An archive opened for one step: closed by Cerrar, or on leaving scope (a failing close is then
// ignored, so that the step's own exception goes on).
class ArchivoAbierto {
public:
    ArchivoAbierto(TArchivador& zip, std::string_view archivo, int modo, std::string_view base) : zip_(zip) {
        zip_.Abrir(archivo, modo, base);
    }
    ~ArchivoAbierto() {
        if (abierto_) {
            try {
                zip_.Cerrar();
            } catch (...) {
            }
        }
    }
    ArchivoAbierto(const ArchivoAbierto&) = delete;
    ArchivoAbierto& operator=(const ArchivoAbierto&) = delete;

    TArchivador* operator->() { return &zip_; }
    void Cerrar() {
        abierto_ = false;
        zip_.Cerrar();
    }

private:
    TArchivador& zip_;
    bool abierto_ = true;
};
