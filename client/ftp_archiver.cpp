// The FTP script's archive operations over a zip archiver configured as the main window's
// ZipArchiver1.
#include "archiver/archiver.h"
#include "client/ftp_session.h"
#include "client/zip_archiver1.h"

namespace {

constexpr std::uint16_t kAtributosBusqueda = 10431;
constexpr std::uint16_t kAtributosItems = 47;

class ArchivadorZip final : public ArchivadorFtp {
public:
    // The zip component is configured by ConfigurarComoZipArchiver1 once, when it is built, so
    // every archiver made here starts with the same settings.
    ArchivadorZip() { ConfigurarComoZipArchiver1(zip_); }
    void Abrir(std::string_view archivo, int modo, std::string_view base) override {
        // The name is set before opening because OpenArchive takes only the mode, not a file name.
        zip_.FileName = std::string(archivo);
        zip_.OpenArchive(modo);
        zip_.BaseDir = std::string(base);
    }
    std::vector<std::string> Nombres() override {
        std::vector<std::string> nombres;
        archiver::TZAArchiveItem item;
        // FindFirst returning false ends the loop at once, so an archive with no matching items
        // gives an empty list.
        for (bool hay = zip_.FindFirst("*.*", item, kAtributosItems); hay; hay = zip_.FindNext(item))
            nombres.push_back(item.FileName);
        return nombres;
    }
    // Testing, extracting, adding and updating all pass the same search attribute value and an
    // empty third argument.
    void Probar(std::string_view mascara) override { zip_.TestFiles(std::string(mascara), kAtributosBusqueda, ""); }
    void Extraer(std::string_view mascara) override {
        zip_.ExtractFiles(std::string(mascara), kAtributosBusqueda, "");
    }
    void Agregar(std::string_view mascara) override { zip_.AddFiles(std::string(mascara), kAtributosBusqueda, ""); }
    void Actualizar(std::string_view mascara) override {
        zip_.UpdateFiles(std::string(mascara), kAtributosBusqueda, "");
    }
    void Cerrar() override { zip_.CloseArchive(); }

private:
    archiver::TZipArchiver zip_;
};

}  // namespace

// Each call makes a new archiver with its own zip component.
std::shared_ptr<ArchivadorFtp> CrearArchivadorZip() { return std::make_shared<ArchivadorZip>(); }
