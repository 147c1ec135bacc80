// Upgrade synchronisation of the FTP session: the local folder "upgrade" is brought in line with
// the archives the central offers to this office ("UPG.TXT", or the folder's name list).
#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <span>
#include <utility>

#include "client/ftp/ftp_errors.h"
#include "client/ftp/ftp_pause.h"
#include "client/ftp/ftp_paths.h"
#include "client/ftp/ftp_upgrades.h"
#include "client/shared/run_state.h"
#include "client/shared/session_sink.h"
#include "ftp/ftp.h"
#include "platform/findfile.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kLargoNombre = 12;
constexpr std::size_t kUltimaRanura = 50;
constexpr std::size_t kMaxEntradas = 50000;

bool Recordado(const std::string& nombre) {
    for (std::size_t i = 1; i <= kUltimaRanura && !UA::Estado.ListaUpgrade[i].empty(); ++i)
        if (UA::Estado.ListaUpgrade[i] == nombre) return true;
    return false;
}

}  // namespace

std::vector<std::string> EntradasUpgrade(std::string_view archivo) {
    // The file comes from the server: it is read in blocks and only the part of each line that
    // counts is kept, so a file with an endless line, or more lines than any list holds, costs
    // bounded memory. Lines past kMaxEntradas are not read (no more than 49 are remembered).
    std::vector<std::string> entradas;
    std::ifstream in(platform::host_path(archivo), std::ios::binary);
    std::string entrada;
    bool en_linea = false;  // characters since the last line end
    bool tras_cr = false;   // the last character was a CR (of a CR LF, or a lone one)
    std::array<char, 64 * 1024> bloque{};
    while (in && entradas.size() < kMaxEntradas) {
        in.read(bloque.data(), static_cast<std::streamsize>(bloque.size()));
        for (const char c : std::span<const char>(bloque.data(), static_cast<std::size_t>(in.gcount()))) {
            if (c == '\n' && tras_cr) {
                tras_cr = false;
                continue;
            }
            tras_cr = c == '\r';
            if (c == '\r' || c == '\n') {
                entradas.push_back(std::exchange(entrada, {}));
                en_linea = false;
                if (entradas.size() == kMaxEntradas) break;
                continue;
            }
            en_linea = true;
            if (entrada.size() < kLargoNombre) entrada += c;
        }
    }
    if (en_linea && entradas.size() < kMaxEntradas) entradas.push_back(std::move(entrada));
    return entradas;
}

bool UpgradeOfrecido(std::string_view entrada, std::string_view codigo) {
    if (entrada.size() != kLargoNombre) return false;
    // A name with path characters would land outside "upgrade": never an archive name.
    if (entrada.find_first_of("\\/:") != std::string_view::npos) return false;
    const std::string_view fin = entrada.substr(8, 4);
    return platform::upper_1252(fin) == ".UPG" || fin == codigo;
}

void SincronizarUpgrades(ftp::TNMFTP& ftp, std::int32_t valor) {
    if (valor == 0) return;

    // Into the upgrade folder, with an empty list and no list file left from before.
    UA::Estado.ListadoFtp = std::make_unique<std::vector<std::string>>();
    CambiarCarpetaFtp(ftp, UA::Estado.CarpetaBase + UA::Estado.CarpetaUpgrade, "dirupgrade");
    platform::delete_file("UPG.TXT");

    // The list of offered archives: the file UPG.TXT, else the folder's listing.
    bool bajado = true;
    // A refused list or listing has a fallback; a lost connection ends the script with its cause.
    try {
        ftp.Download("UPG.TXT", "UPG.TXT");
    } catch (const std::exception& e) {
        bajado = false;
        if (!ftp.Connected()) throw;
        LogErrorFtp(e);
    }
    bool hay_lista = true;
    if (!bajado) {
        ftp.Mode(1);
        UA::Estado.ListadoFtp = std::make_unique<std::vector<std::string>>();
        // A second's pause before the listing, after one question for the current folder; the
        // server hears nothing more from the office while the pause lasts.
        ftp.CurrentDir();
        EsperarProcesando(std::chrono::seconds(1));
        try {
            ftp.Nlist();
            // Each line as the name it stands for: a list in long form, or with the folder in
            // front of each name, still names the archives.
            for (std::string& linea : *UA::Estado.ListadoFtp) linea = std::string(NombreDeLinea(linea));
        } catch (const std::exception& e) {
            hay_lista = false;
            if (!ftp.Connected()) throw;
            LogErrorFtp(e);
        }
    }
    if (bajado) {
        if (platform::file_exists("upg.txt")) {
            for (std::string& entrada : EntradasUpgrade("upg.txt"))
                UA::Estado.ListadoFtp->push_back(std::move(entrada));
        } else {
            hay_lista = false;
        }
    }

    // Remember and fetch the archives offered to this office. Without a list none is remembered.
    UA::Estado.ListaUpgrade[1].clear();
    if (hay_lista) {
        std::size_t ranura = 1;
        const std::vector<std::string> entradas = *UA::Estado.ListadoFtp;
        for (const std::string& entrada : entradas) {
            if (!UpgradeOfrecido(entrada, UA::Estado.CodigoOficina)) continue;
            UA::Estado.ListaUpgrade[ranura] = platform::upper_1252(entrada);
            if (ranura < kUltimaRanura) ++ranura;
            UA::Estado.ListaUpgrade[ranura].clear();
            if (!platform::file_exists("upgrade\\" + entrada)) {
                UA::Estado.TipoEnvio = 4;
                SalidaSesion().Log("Bajando Upgrade: " + entrada);
                ftp.Mode(3);
                ftp.Download(entrada, "upgrade\\" + entrada);
            }
        }
    }
    UA::Estado.ListadoFtp.reset();

    // Archives no longer offered: every 12-character file not remembered, so all of them when no
    // list could be had (applied ones keep their ".ok" files, the others are fetched again later).
    for (platform::DirectorySearch s("upgrade\\*.*", platform::faAnyFile); s.found(); s.next()) {
        if (s->Name.size() != kLargoNombre || (s->Attr & platform::faDirectory)) continue;
        if (!Recordado(platform::upper_1252(s->Name))) platform::delete_file("upgrade\\" + s->Name);
    }
}
